/*
 * Answers the system's ANSI code page, or 1252 when TCodePage does not support it.
 */
#include "platform/CodePage.h"

#include <windows.h>

namespace fb {

int SystemAnsiCodePage() {
  const int number = static_cast<int>(GetACP());
  return TCodePage::IsSupported(number) ? number : 1252;
}

}  // namespace fb
