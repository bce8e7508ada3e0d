/*
 * Reports an unknown machine for any library and for this program, and an empty executable suffix.
 */
#include "platform/ExecutableImage.h"

namespace fb {

TImageMachine LibraryImageMachine(const std::string&) {
  return TImageMachine::Unknown;
}

TImageMachine ProgramImageMachine() {
  return TImageMachine::Unknown;
}

std::string_view ExecutableSuffix() {
  return {};
}

}  // namespace fb
