#pragma once

// The record that the test printer libraries keep of every call they receive, one line per call,
// in "printer-record.txt" in the current folder. Header only: the libraries and the tests share it.

#include <cstdint>
#include <string>
#include <string_view>

namespace fb::test {

inline constexpr const char* kPrinterRecordFileName = "printer-record.txt";

/// The bytes as two hex digits each, so a record line shows every byte exactly.
inline std::string HexBytes(std::string_view ABytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string result;
  for (const char c : ABytes) {
    const auto byte = static_cast<unsigned char>(c);
    result += kDigits[byte >> 4];
    result += kDigits[byte & 15];
  }
  return result;
}

/// The library was loaded.
inline std::string LoadRecord() {
  return "Load";
}
/// The library was unloaded.
inline std::string UnloadRecord() {
  return "Unload";
}
/// InitComm(APort) answered AHandle.
inline std::string InitCommRecord(int32_t APort, int32_t AHandle) {
  return "InitComm port=" + std::to_string(APort) + " handle=" + std::to_string(AHandle);
}
/// WriteCommand received this handle, command code and data.
inline std::string WriteCommandRecord(int32_t AHandle, uint32_t ACommand, std::string_view AData) {
  return "WriteCommand handle=" + std::to_string(AHandle) + " code=" + std::to_string(ACommand) +
         " data=" + HexBytes(AData);
}
/// CloseComm received this handle.
inline std::string CloseCommRecord(int32_t AHandle) {
  return "CloseComm handle=" + std::to_string(AHandle);
}

}  // namespace fb::test
