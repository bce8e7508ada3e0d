/*
 * Answers the computer's name as UTF-8, or an empty text when GetComputerNameW fails.
 */
#include "platform/SystemInfo.h"

#include "platform/win32/WideText.h"

namespace fb {

std::string ComputerName() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size))
    return {};
  // On success size counts the characters written, without the terminating zero.
  return win32::Narrow(std::wstring_view(buffer, size));
}

}  // namespace fb
