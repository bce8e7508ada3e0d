#include "platform/Files.h"

#include <utility>

namespace fb {

TExclusiveFile::TExclusiveFile(TExclusiveFile&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, -1)) {}

TExclusiveFile& TExclusiveFile::operator=(TExclusiveFile&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FHandle = std::exchange(AOther.FHandle, -1);
  }
  return *this;
}

TExclusiveFile::~TExclusiveFile() {
  Close();
}

}  // namespace fb
