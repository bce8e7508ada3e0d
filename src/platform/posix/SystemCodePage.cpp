#include "platform/CodePage.h"

namespace fb {

// Linux has no ANSI code page; Windows-1252 stands for it unless the settings name another.
int SystemAnsiCodePage() {
  return 1252;
}

}  // namespace fb
