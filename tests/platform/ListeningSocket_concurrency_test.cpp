// A listening socket that many threads wait on at once, over real loopback connections: each
// connection goes to one waiting thread, a wait ends at its time, and a wake ends every wait.

#include "platform/ListeningSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fb {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const asio::ip::tcp::endpoint kLoopback(asio::ip::address_v4::loopback(), 0);

TEST(TListeningSocketTest, AWaitWithoutConnectionEndsAtItsTime) {
  TListeningSocket listener(kLoopback);
  EXPECT_NE(listener.Port(), 0);
  const auto start = TClock::now();
  boost::system::error_code error;
  const TStreamSocket socket = listener.Accept(100ms, error);
  EXPECT_EQ(error, asio::error::timed_out) << error.message();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_GE(TClock::now() - start, 90ms);
}

TEST(TListeningSocketTest, EachConnectionGoesToOneOfTheWaitingThreads) {
  constexpr int kThreads = 6;
  constexpr int kClients = 40;
  TListeningSocket listener(kLoopback);
  std::mutex lock;
  std::map<char, int> taken;  // each client's byte, by how often it was read
  std::map<std::thread::id, int> perThread;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kThreads; ++i) {
    waiters.emplace_back([&] {
      for (;;) {
        boost::system::error_code error;
        TStreamSocket socket = listener.Accept(30s, error);
        if (error) {
          if (error == asio::error::operation_aborted)
            ++woken;
          return;
        }
        char byte = 0;
        socket.ReadSome(&byte, 1, TClock::now() + 10s, error);
        std::lock_guard guard(lock);
        ++taken[byte];
        ++perThread[std::this_thread::get_id()];
      }
    });
  }
  asio::io_context context;
  std::vector<asio::ip::tcp::socket> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(context);
    clients.back().connect({asio::ip::address_v4::loopback(), listener.Port()});
    const char byte = static_cast<char>('0' + i);
    asio::write(clients.back(), asio::buffer(&byte, 1));
  }
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard guard(lock);
      if (taken.size() == kClients)
        break;
    }
    std::this_thread::sleep_for(10ms);
  }
  listener.Wake();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(woken.load(), kThreads);
  ASSERT_EQ(taken.size(), static_cast<size_t>(kClients));
  for (const auto& [byte, count] : taken)
    EXPECT_EQ(count, 1) << "client " << byte;
}

TEST(TListeningSocketTest, WakeEndsEveryWaitAtOnceAndEveryLaterOne) {
  TListeningSocket listener(kLoopback);
  constexpr int kThreads = 4;
  std::vector<boost::system::error_code> errors(kThreads);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kThreads; ++i) {
    waiters.emplace_back([&, i] { listener.Accept(60s, errors[i]); });
  }
  std::this_thread::sleep_for(100ms);  // let them wait
  const auto start = TClock::now();
  listener.Wake();
  for (auto& waiter : waiters)
    waiter.join();
  // Far below the waits' own time, which would otherwise end them.
  EXPECT_LT(TClock::now() - start, 30s);
  for (const auto& error : errors)
    EXPECT_EQ(error, asio::error::operation_aborted) << error.message();
  boost::system::error_code later;
  EXPECT_FALSE(listener.Accept(60s, later).IsOpen());
  EXPECT_EQ(later, asio::error::operation_aborted);
}

TEST(TListeningSocketTest, AnIpv6SocketListensOnIpv6Only) {
  if (!SystemHasIpv6())
    GTEST_SKIP() << "no IPv6 here";
  const TListeningSocket v6(asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0));
  // The IPv4 port stays free, so that the listener can open both.
  const TListeningSocket v4(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), v6.Port()));
  EXPECT_EQ(v4.Port(), v6.Port());
  // A second listener on a port that is listened on is refused.
  EXPECT_THROW(TListeningSocket(asio::ip::tcp::endpoint(asio::ip::tcp::v4(), v4.Port())),
               boost::system::system_error);
}

}  // namespace
}  // namespace fb
