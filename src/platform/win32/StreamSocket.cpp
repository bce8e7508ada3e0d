#include "platform/StreamSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <climits>

namespace fb {

namespace {

boost::system::error_code LastError() {
  return {::WSAGetLastError(), boost::system::system_category()};
}

// WSAPoll does not wake when another thread shuts the socket down (InterruptSocket), nor does it
// report the socket ready afterwards: so waits go in slices this long, and after each one
// CannotReceive tells whether the socket was shut down.
constexpr std::chrono::milliseconds kWaitSlice{100};

// True when the socket was shut down for receiving (as InterruptSocket does, unlike ShutdownSend),
// or has failed: a receive of nothing fails then, and otherwise goes through or would block.
bool CannotReceive(SOCKET AHandle) {
  return ::recv(AHandle, nullptr, 0, 0) == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK;
}

// Waits until the socket is ready for AEvents (or has failed or hung up: the next call tells),
// or until ADeadline; false with AError set when it is not ready in time or was shut down.
bool WaitReady(SOCKET AHandle, SHORT AEvents, TStreamSocket::TDeadline ADeadline,
               boost::system::error_code& AError) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      AError = asio::error::timed_out;
      return false;
    }
    WSAPOLLFD entry{AHandle, AEvents, 0};
    const int ready = ::WSAPoll(&entry, 1, static_cast<INT>(std::min(left, kWaitSlice).count()));
    if (ready > 0)
      return true;
    if (ready < 0 || CannotReceive(AHandle)) {
      AError = LastError();
      return false;
    }
  }
}

// Makes a non-blocking call until it goes through: ACall makes it and gives true when it did
// (false with the error in WSAGetLastError); while the socket is not ready, waits for AEvents
// until ADeadline. False with AError set when the call failed or the socket was not ready in time.
template <class TCall>
bool CallWhenReady(SOCKET AHandle, SHORT AEvents, TStreamSocket::TDeadline ADeadline,
                   boost::system::error_code& AError, TCall ACall) {
  for (;;) {
    if (ACall())
      return true;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      AError = LastError();
      return false;
    }
    if (!WaitReady(AHandle, AEvents, ADeadline, AError))
      return false;
  }
}

}  // namespace

size_t TStreamSocket::ReadSome(void* AData, size_t ASize, TDeadline ADeadline,
                               boost::system::error_code& AError) noexcept {
  AError = {};
  if (ASize == 0)
    return 0;
  const int size = static_cast<int>(std::min<size_t>(ASize, INT_MAX));
  int count = 0;
  if (!CallWhenReady(FHandle, POLLRDNORM, ADeadline, AError, [&] {
        count = ::recv(FHandle, static_cast<char*>(AData), size, 0);
        return count >= 0;
      })) {
    return 0;
  }
  if (count == 0)
    AError = asio::error::eof;
  return static_cast<size_t>(count);
}

size_t TStreamSocket::WriteSome(const TConstBuffer* ABuffers, size_t ACount, TDeadline ADeadline,
                                boost::system::error_code& AError) noexcept {
  AError = {};
  std::array<WSABUF, 16> pieces{};
  DWORD used = 0;
  for (size_t i = 0; i < ACount && used < pieces.size(); ++i) {
    if (ABuffers[i].Size > 0) {
      pieces[used].buf = static_cast<char*>(const_cast<void*>(ABuffers[i].Data));
      pieces[used].len = static_cast<ULONG>(std::min<size_t>(ABuffers[i].Size, ULONG_MAX));
      ++used;
    }
  }
  if (used == 0)
    return 0;
  DWORD sent = 0;
  if (!CallWhenReady(FHandle, POLLWRNORM, ADeadline, AError, [&] {
        return ::WSASend(FHandle, pieces.data(), used, &sent, 0, nullptr, nullptr) == 0;
      })) {
    return 0;
  }
  return sent;
}

size_t TStreamSocket::Available(boost::system::error_code& AError) const noexcept {
  u_long count = 0;
  if (::ioctlsocket(FHandle, FIONREAD, &count) != 0) {
    AError = LastError();
    return 0;
  }
  AError = {};
  return count;
}

void TStreamSocket::ShutdownSend() noexcept {
  ::shutdown(FHandle, SD_SEND);
}

void InterruptSocket(TStreamSocket::THandle AHandle) noexcept {
  ::shutdown(AHandle, SD_BOTH);
}

namespace detail {
void CloseSocketHandle(TStreamSocket::THandle AHandle) noexcept {
  ::closesocket(AHandle);
}
}  // namespace detail

}  // namespace fb
