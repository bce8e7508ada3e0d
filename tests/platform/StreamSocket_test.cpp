// A connected stream socket over real loopback connections: its local port, gathered writes and
// reads with deadlines, the end of the stream, and a wait interrupted from another thread.

#include "platform/StreamSocket.h"
#include "platform/ListeningSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace fb {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A listener on the loopback address of one protocol, a client connected to it and the accepted
// end as a stream socket.
class TLoopbackConnection {
 public:
  /// False when the system has no such loopback address (IPv6 may be missing).
  bool Open(const asio::ip::tcp& AProtocol) {
    const asio::ip::address loopback = AProtocol == asio::ip::tcp::v4()
                                           ? asio::ip::address(asio::ip::address_v4::loopback())
                                           : asio::ip::address(asio::ip::address_v6::loopback());
    try {
      FListener.emplace(asio::ip::tcp::endpoint(loopback, 0));
    } catch (const boost::system::system_error&) {
      return false;
    }
    FClient.connect({loopback, FListener->Port()});
    boost::system::error_code error;
    FServer = FListener->Accept(std::chrono::seconds(10), error);
    EXPECT_FALSE(error) << error.message();
    return !error;
  }

  uint16_t ListenerPort() const { return FListener->Port(); }
  TStreamSocket& Server() { return FServer; }
  asio::ip::tcp::socket& Client() { return FClient; }

 private:
  asio::io_context FContext;
  std::optional<TListeningSocket> FListener;
  asio::ip::tcp::socket FClient{FContext};
  TStreamSocket FServer;
};

TClock::time_point Deadline(std::chrono::milliseconds ATime) {
  return TClock::now() + ATime;
}

// Runs ACheck(connection, v4) on an IPv4 and, where there is one, an IPv6 loopback connection.
template <class TCheck>
void OnEachLoopback(TCheck ACheck) {
  for (const auto& protocol : {asio::ip::tcp::v4(), asio::ip::tcp::v6()}) {
    const bool v4 = protocol == asio::ip::tcp::v4();
    TLoopbackConnection connection;
    if (!connection.Open(protocol)) {
      EXPECT_FALSE(v4) << "no IPv4 loopback";
      continue;  // no IPv6 here
    }
    ACheck(connection, v4);
  }
}

TEST(TStreamSocketTest, LocalPortIsTheOneConnectedTo) {
  OnEachLoopback([](TLoopbackConnection& connection, bool v4) {
    EXPECT_TRUE(connection.Server().IsOpen());
    EXPECT_EQ(connection.Server().LocalPort(), connection.ListenerPort()) << (v4 ? "IPv4" : "IPv6");
    connection.Server().Close();
    EXPECT_FALSE(connection.Server().IsOpen());
    EXPECT_EQ(connection.Server().LocalPort(), 0) << "a closed socket has no port";
  });
  EXPECT_EQ(TStreamSocket().LocalPort(), 0);
}

// The peer's address as the log and the request show it: an IPv4 address in dotted form, an IPv6
// one in brackets, each with the peer's port.
TEST(TStreamSocketTest, PeerAddressIsTheAcceptedAddressAndPort) {
  OnEachLoopback([](TLoopbackConnection& connection, bool v4) {
    const std::string port = std::to_string(connection.Client().local_endpoint().port());
    EXPECT_EQ(connection.Server().PeerAddress(), (v4 ? "127.0.0.1:" : "[::1]:") + port);
    EXPECT_EQ(connection.Server().PeerIp(), connection.Client().local_endpoint().address());
  });
  // Addresses whose parts have one, two and three digits, and the ends of the port's range.
  const std::pair<asio::ip::tcp::endpoint, std::string_view> cases[] = {
      {{asio::ip::make_address("10.0.12.255"), 1}, "10.0.12.255:1"},
      {{asio::ip::make_address("0.0.0.0"), 65535}, "0.0.0.0:65535"},
      {{asio::ip::make_address("192.168.100.9"), 8080}, "192.168.100.9:8080"},
      {{asio::ip::make_address("fe80::1"), 443}, "[fe80::1]:443"},
  };
  for (const auto& [peer, text] : cases)
    EXPECT_EQ(TStreamSocket(TStreamSocket::THandle(-1), peer).PeerAddress(), text);
}

TEST(TStreamSocketTest, GatheredWritesAndReadsCrossTheConnection) {
  TLoopbackConnection connection;
  ASSERT_TRUE(connection.Open(asio::ip::tcp::v4()));
  const std::string first = "Hello, ", second = "world";
  const TConstBuffer pieces[] = {{first.data(), first.size()}, {"", 0}, {second.data(), 5}};
  boost::system::error_code error;
  const size_t written = connection.Server().WriteSome(pieces, 3, Deadline(5s), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(written, 12u);  // an idle loopback connection takes a dozen bytes at once
  std::string received(12, '\0');
  asio::read(connection.Client(), asio::buffer(received));
  EXPECT_EQ(received, "Hello, world");

  asio::write(connection.Client(), asio::buffer(std::string_view("answer")));
  std::string answer;
  char buffer[64];
  while (answer.size() < 6) {
    const size_t count = connection.Server().ReadSome(buffer, sizeof buffer, Deadline(5s), error);
    ASSERT_FALSE(error) << error.message();
    answer.append(buffer, count);
  }
  EXPECT_EQ(answer, "answer");
  EXPECT_EQ(connection.Server().Available(error), 0u);
  EXPECT_EQ(connection.Server().ReadSome(buffer, 0, Deadline(5s), error), 0u);
  EXPECT_FALSE(error) << "reading nothing is no error";
}

TEST(TStreamSocketTest, AReadEndsAtItsDeadlineAndAtTheEndOfTheStream) {
  TLoopbackConnection connection;
  ASSERT_TRUE(connection.Open(asio::ip::tcp::v4()));
  char buffer[16];
  boost::system::error_code error;
  EXPECT_EQ(connection.Server().ReadSome(buffer, sizeof buffer, Deadline(50ms), error), 0u);
  EXPECT_EQ(error, asio::error::timed_out);

  connection.Client().shutdown(asio::socket_base::shutdown_send);
  EXPECT_EQ(connection.Server().ReadSome(buffer, sizeof buffer, Deadline(5s), error), 0u);
  EXPECT_EQ(error, asio::error::eof);
}

// A server that has sent its answer ends its sending direction and then reads until the peer
// closes: that read must still wait for the peer.
TEST(TStreamSocketTest, AfterShutdownSendAReadStillWaitsForThePeer) {
  TLoopbackConnection connection;
  ASSERT_TRUE(connection.Open(asio::ip::tcp::v4()));
  connection.Server().ShutdownSend();
  char buffer[16];
  boost::system::error_code error;
  EXPECT_EQ(connection.Client().read_some(asio::buffer(buffer), error), 0u);
  EXPECT_EQ(error, asio::error::eof) << "the client sees the end of the answer";
  std::thread peer([&] {
    std::this_thread::sleep_for(300ms);  // longer than any slice a wait may be cut into
    asio::write(connection.Client(), asio::buffer(std::string_view("late")));
  });
  const size_t count = connection.Server().ReadSome(buffer, sizeof buffer, Deadline(10s), error);
  peer.join();
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(std::string(buffer, count), "late");
}

TEST(TStreamSocketTest, InterruptingWakesAWaitingRead) {
  TLoopbackConnection connection;
  ASSERT_TRUE(connection.Open(asio::ip::tcp::v4()));
  boost::system::error_code error;
  size_t count = 1;
  std::thread reader([&] {
    char buffer[16];
    count = connection.Server().ReadSome(buffer, sizeof buffer, Deadline(60s), error);
  });
  std::this_thread::sleep_for(50ms);
  InterruptSocket(connection.Server().Handle());
  reader.join();
  EXPECT_EQ(count, 0u);
  EXPECT_NE(error, asio::error::timed_out) << "the read waited for its deadline";
}

}  // namespace
}  // namespace fb
