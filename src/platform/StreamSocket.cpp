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

std::string detail::EndpointText(const asio::ip::tcp::endpoint& AEndpoint) {
  const auto address = AEndpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(AEndpoint.port());
}

void TStreamSocket::Close() noexcept {
  if (FHandle != kInvalid)
    detail::CloseSocketHandle(std::exchange(FHandle, kInvalid));
}

}  // namespace fb
