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

uint16_t TStreamSocket::LocalPort() const noexcept {
  asio::ip::tcp::endpoint address;  // room for an IPv4 or IPv6 address
  std::size_t length = address.capacity();
  boost::system::error_code error;
  // Asio's call passes the length as the type each system's getsockname takes.
  if (asio::detail::socket_ops::getsockname(FHandle, address.data(), &length, error) != 0)
    return 0;
  const int family = address.data()->sa_family;
  return family == AF_INET || family == AF_INET6 ? address.port() : 0;
}

void TStreamSocket::Close() noexcept {
  if (FHandle != kInvalid)
    detail::CloseSocketHandle(std::exchange(FHandle, kInvalid));
}

}  // namespace fb
