#include "platform/SysError.h"

#include "platform/win32/WideText.h"

namespace fb {

std::string SysErrorMessage(int AErrorCode) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(AErrorCode), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr)
    return "System Error.  Code: " + std::to_string(AErrorCode) + ".";
  std::wstring_view message(text, length);
  // The system's texts end in ".\r\n"; the message goes into a sentence of its own.
  while (!message.empty() && (message.back() <= L' ' || message.back() == L'.'))
    message.remove_suffix(1);
  std::string result = win32::Narrow(message);
  LocalFree(text);
  return result;
}

}  // namespace fb
