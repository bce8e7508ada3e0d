#include "platform/ComponentModel.h"

namespace fb {

// Windows needs COM set up on each thread that may load a printer library; Linux has no such
// per-thread state, so the hooks stay in place for the Windows build and do nothing here.
void ComponentModelInitialize() noexcept {}

void ComponentModelUninitialize() noexcept {}

}  // namespace fb
