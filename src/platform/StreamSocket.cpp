#include "platform/StreamSocket.h"

#include "platform/Text.h"

#include <utility>

namespace fb {

TStreamSocket::TStreamSocket(THandle AHandle, asio::ip::tcp::endpoint APeer) noexcept
    : FHandle(AHandle), FPeer(std::move(APeer)) {}

TStreamSocket::TStreamSocket(TStreamSocket&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, kInvalid)), FPeer(std::move(AOther.FPeer)) {}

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
  // Made for every connection: an IPv4 address is written here, without the system's
  // formatting calls.
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::string text;
    text.reserve(21);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0)
        text += '.';
      AppendZeroPadded(text, bytes[i], 1);
    }
    text += ':';
    AppendZeroPadded(text, FPeer.port(), 1);
    return text;
  }
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(FPeer.port());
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
