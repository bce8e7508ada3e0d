#include "platform/ProfileReader.h"

#include "platform/SysError.h"
#include "platform/win32/WideText.h"

namespace fb {

namespace {

// 2047 characters and the end mark, as every caller of the system reader gets.
constexpr DWORD kValueBufferSize = 2048;

// The file held open for reading while the system reader runs, sharing all but deletion: meanwhile
// no one can put another file in its place, so the value read comes from the file held.
class TReadHold {
 public:
  explicit TReadHold(const std::wstring& AFileName)
      : FHandle(CreateFileW(AFileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
        FError(FHandle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS) {}
  TReadHold(const TReadHold&) = delete;
  TReadHold& operator=(const TReadHold&) = delete;
  ~TReadHold() {
    if (FHandle != INVALID_HANDLE_VALUE)
      CloseHandle(FHandle);
  }
  /// The stamp of the file held; nothing when it could not be opened.
  std::optional<TFileStamp> Stamp() const {
    if (FHandle == INVALID_HANDLE_VALUE)
      return std::nullopt;
    return FileStampOfHandle(reinterpret_cast<intptr_t>(FHandle));
  }
  /// Why a file that exists could not be opened (a folder gives "Access is denied"); empty when
  /// it was opened or is missing.
  std::string Failure() const {
    if (FError == ERROR_SUCCESS || FError == ERROR_FILE_NOT_FOUND || FError == ERROR_PATH_NOT_FOUND)
      return {};
    return SysErrorMessage(int(FError));
  }

 private:
  HANDLE FHandle;
  DWORD FError;
};

}  // namespace

TProfileReading ReadProfileStringFromFile(const std::string& AFileName, std::string_view ASection,
                                          std::string_view AKey, std::string_view ADefault) {
  wchar_t buffer[kValueBufferSize] = {};
  const std::wstring fileName = win32::Wide(AFileName);
  const std::wstring section = win32::Wide(ASection);
  const std::wstring key = win32::Wide(AKey);
  const std::wstring defaultValue = win32::Wide(ADefault);
  const TReadHold hold(fileName);
  const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(),
                                                buffer, kValueBufferSize, fileName.c_str());
  return {win32::Narrow(std::wstring_view(buffer, length)), hold.Stamp(), hold.Failure()};
}

}  // namespace fb
