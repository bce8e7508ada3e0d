#include "platform/StreamSocket.h"

#include <utility>

namespace fb {

TStreamSocket::TStreamSocket(THandle AHandle) noexcept : FHandle(AHandle) {}

TStreamSocket::TStreamSocket(TStreamSocket&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, kInvalid)) {}

TStreamSocket& TStreamSocket::operator=(TStreamSocket&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FHandle = std::exchange(AOther.FHandle, kInvalid);
  }
  return *this;
}

TStreamSocket::~TStreamSocket() {
  Close();
}

void TStreamSocket::Close() noexcept {
  if (FHandle != kInvalid)
    detail::CloseSocketHandle(std::exchange(FHandle, kInvalid));
}

}  // namespace fb
