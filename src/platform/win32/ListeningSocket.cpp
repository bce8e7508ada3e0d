#include "platform/ListeningSocket.h"

#include <windows.h>
#include <winsock2.h>

#include <algorithm>

namespace fb {

namespace {

// The longest single wait for the connection event, in milliseconds.
constexpr long long kWaitSlice = 1000;

}  // namespace

// Shutting a listening socket down does not end a wait in accept here, and closing it under
// waiting threads would free a handle that they still use: so the socket is non-blocking and
// the threads wait for an event that a pending connection signals, or for the wake event. The
// connection event resets itself when it lets one waiting thread go; the thread that takes a
// connection sets it again, as the system may not while connections are left.
void TListeningSocket::PrepareWaits() {
  FConnectionEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  FWakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (FConnectionEvent == nullptr || FWakeEvent == nullptr ||
      ::WSAEventSelect(FAcceptor.native_handle(), FConnectionEvent, FD_ACCEPT) != 0) {
    const boost::system::error_code error(static_cast<int>(::GetLastError()),
                                          boost::system::system_category());
    ReleaseWaits();
    throw boost::system::system_error(error);
  }
}

void TListeningSocket::ReleaseWaits() noexcept {
  const auto release = [](void*& AEvent) {
    if (AEvent != nullptr)
      ::CloseHandle(AEvent);
    AEvent = nullptr;
  };
  release(FConnectionEvent);
  release(FWakeEvent);
}

TStreamSocket TListeningSocket::Accept(std::chrono::milliseconds AWait,
                                       boost::system::error_code& AError) noexcept {
  // At least a millisecond, so that a wait always waits.
  const auto deadline =
      std::chrono::steady_clock::now() + std::max(AWait, std::chrono::milliseconds(1));
  const SOCKET handle = FAcceptor.native_handle();
  for (;;) {
    if (FWoken.load()) {
      AError = asio::error::operation_aborted;
      return {};
    }
    asio::ip::tcp::endpoint peer;
    int length = static_cast<int>(peer.capacity());
    const SOCKET connection = ::accept(handle, peer.data(), &length);
    if (connection != INVALID_SOCKET) {
      // More connections may be pending, and the system need not signal them again (wine does
      // not): another waiting thread is let go to look.
      ::SetEvent(FConnectionEvent);
      // The accepted socket inherits the listening socket's event selection: it is dropped, and
      // the connection is served with non-blocking calls and waits of its own.
      ::WSAEventSelect(connection, nullptr, 0);
      u_long nonBlocking = 1;
      ::ioctlsocket(connection, FIONBIO, &nonBlocking);
      AError = {};
      peer.resize(static_cast<size_t>(length));
      return TStreamSocket(connection, peer);
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      AError = FWoken.load() ? boost::system::error_code(asio::error::operation_aborted)
                             : boost::system::error_code(::WSAGetLastError(),
                                                         boost::system::system_category());
      return {};
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      AError = asio::error::timed_out;
      return {};
    }
    // In slices, so that a connection whose signal was lost all the same waits a second at most.
    const HANDLE events[] = {FWakeEvent, FConnectionEvent};
    ::WaitForMultipleObjects(2, events, FALSE,
                             static_cast<DWORD>(std::min<long long>(left.count(), kWaitSlice)));
  }
}

void TListeningSocket::Wake() noexcept {
  FWoken.store(true);
  ::SetEvent(FWakeEvent);
}

}  // namespace fb
