#include "platform/StreamSocket.h"

#include <utility>

namespace fb {

TStreamSocket::TStreamSocket(THandle AHandle, asio::ip::tcp::endpoint APeer) noexcept
    : FHandle(AHandle), FPeer(APeer) {}

TStreamSocket::TStreamSocket(TStreamSocket&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, kInvalid)), FPeer(AOther.FPeer) {}

TStreamSocket& TStreamSocket::operator=(TStreamSocket&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FHandle = std::exchange(AOther.FHandle, kInvalid);
    FPeer = AOther.FPeer;
  }
  return *this;
}

TStreamSocket::~TStreamSocket() {
  Close();
}

std::string TStreamSocket::PeerAddress() const {
  const auto address = FPeer.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(FPeer.port());
}

void TStreamSocket::Close() noexcept {
  if (FHandle != kInvalid)
    detail::CloseSocketHandle(std::exchange(FHandle, kInvalid));
}

}  // namespace fb
