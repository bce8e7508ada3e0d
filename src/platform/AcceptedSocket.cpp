/*
 * Owns an accepted socket handle until it is given to an asio socket or closed. A move takes the
 * handle and leaves kInvalid behind. Assignment closes the current handle first. MoveTo gives up
 * ownership only after assign succeeds.
 */
#include "platform/AcceptedSocket.h"

#include <utility>

namespace fb {

TAcceptedSocket::TAcceptedSocket(asio::ip::tcp AProtocol, THandle AHandle) noexcept
    : FProtocol(AProtocol), FHandle(AHandle) {}

TAcceptedSocket::TAcceptedSocket(TAcceptedSocket&& AOther) noexcept
    : FProtocol(AOther.FProtocol), FHandle(std::exchange(AOther.FHandle, kInvalid)) {}

TAcceptedSocket& TAcceptedSocket::operator=(TAcceptedSocket&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FProtocol = AOther.FProtocol;
    FHandle = std::exchange(AOther.FHandle, kInvalid);
  }
  return *this;
}

TAcceptedSocket::~TAcceptedSocket() {
  Close();
}

void TAcceptedSocket::MoveTo(asio::ip::tcp::socket& ASocket) {
  boost::system::error_code error;
  ASocket.assign(FProtocol, FHandle, error);
  if (error)
    throw boost::system::system_error(error);  // the handle stays ours and closes with us
  FHandle = kInvalid;
}

// The handle is swapped for kInvalid before closing, so a second Close or the destructor finds
// nothing to close.
void TAcceptedSocket::Close() noexcept {
  if (FHandle != kInvalid)
    CloseSocketHandle(std::exchange(FHandle, kInvalid));
}

}  // namespace fb
