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
  // No static table: a static of an inline function would keep a library from unloading.
  std::string result;
  for (const char c : ABytes) {
    const auto byte = static_cast<unsigned char>(c);
    result += "0123456789abcdef"[byte >> 4];
    result += "0123456789abcdef"[byte & 15];
  }
  return result;
}

/// A number in decimal. Not std::to_string: its digit table would keep a library from unloading.
inline std::string Decimal(int64_t AValue) {
  std::string digits;
  uint64_t rest = AValue < 0 ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
    rest /= 10;
  } while (rest != 0);
  return AValue < 0 ? "-" + digits : digits;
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
  return "InitComm port=" + Decimal(APort) + " handle=" + Decimal(AHandle);
}
/// WriteCommand received this handle, command code and data.
inline std::string WriteCommandRecord(int32_t AHandle, uint32_t ACommand, std::string_view AData) {
  return "WriteCommand handle=" + Decimal(AHandle) + " code=" + Decimal(ACommand) +
         " data=" + HexBytes(AData);
}
/// CloseComm received this handle.
inline std::string CloseCommRecord(int32_t AHandle) {
  return "CloseComm handle=" + Decimal(AHandle);
}

}  // namespace fb::test
