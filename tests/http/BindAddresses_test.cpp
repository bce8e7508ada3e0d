// The "Bind" list: addresses, host names and "localhost", resolved when the listener starts.

#include "http/BindAddresses.h"
#include "http/HttpListener.h"
#include "http/TestApplication.h"
#include "platform/Asio.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fb::test {
namespace {

// The text forms let a case compare the resolved addresses, in order, with a list of strings.
std::vector<std::string> Texts(const std::vector<asio::ip::address>& AAddresses) {
  std::vector<std::string> texts;
  for (const auto& address : AAddresses)
    texts.push_back(address.to_string());
  return texts;
}

TEST(BindAddresses, ListsResolveInOrderWithoutRepeats) {
  const bool v6 = SystemHasIpv6Loopback();
  const std::vector<std::string> loopback =
      v6 ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{"127.0.0.1"};
  struct TCase {
    const char* List;
    std::vector<std::string> Addresses;
  };
  const TCase cases[] = {
      {"", {}},
      {" , ,", {}},
      {"127.0.0.1", {"127.0.0.1"}},
      {" 127.0.0.1 ", {"127.0.0.1"}},
      {"::1", {"::1"}},
      {"[::1]", {"::1"}},
      {"0.0.0.0", {"0.0.0.0"}},
      {"localhost", loopback},
      {"LocalHost", loopback},
      {"127.0.0.1,localhost", loopback},
      {"::1, 127.0.0.1, ::1", {"::1", "127.0.0.1"}},
      {"localhost,127.0.0.2", v6 ? std::vector<std::string>{"127.0.0.1", "::1", "127.0.0.2"}
                                 : std::vector<std::string>{"127.0.0.1", "127.0.0.2"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.List);
    EXPECT_EQ(Texts(ResolveBindAddresses(test.List)), test.Addresses);
  }
}

TEST(BindAddresses, TheComputersOwnNameIsResolvedByTheSystem) {
  // The zeroed buffer and the size one short of it keep a terminating NUL even if gethostname
  // truncates the name.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::vector<asio::ip::address> addresses = ResolveBindAddresses(name);
  EXPECT_FALSE(addresses.empty()) << name;
  // The same name twice gives each address once.
  EXPECT_EQ(ResolveBindAddresses(std::string(name) + "," + name), addresses);
}

TEST(BindAddresses, AnItemThatNamesNothingFailsNamingIt) {
  struct TCase {
    const char* List;
    const char* Named;
  };
  // ".invalid" never resolves (RFC 6761).
  const TCase cases[] = {
      {"no-such-till.invalid", "no-such-till.invalid"},
      {"127.0.0.1, no-such-till.invalid", "no-such-till.invalid"},
      {"[no-such-till.invalid]", "[no-such-till.invalid]"},
      {"localhost;127.0.0.1", "localhost;127.0.0.1"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.List);
    try {
      ResolveBindAddresses(test.List);
      ADD_FAILURE() << "no error";
    } catch (const ESocketError& AError) {
      // rfind from position 0 can match only at the start, so this checks that the message begins
      // with the text; more may follow it.
      EXPECT_EQ(std::string(AError.what())
                    .rfind(std::string("Could not listen on ") + test.Named +
                               ": not an address, and the name does not "
                               "resolve",
                           0),
                0u)
          << AError.what();
    }
  }
}

using BindListenerTest = TListenerFixture;

TEST_F(BindListenerTest, LocalhostListensOnBothLoopbacksAndNothingElse) {
  FListener.SetBindAddress("localhost");
  Start();
  EXPECT_TRUE(Connects("127.0.0.1", FPort));
  if (SystemHasIpv6Loopback()) {
    EXPECT_TRUE(Connects("::1", FPort));
  }
  // Another loopback address is no address of the list.
  EXPECT_FALSE(Connects("127.0.0.2", FPort));
  EXPECT_EQ(Request(FPort, "GET", "/echo").Status, 200);
}

/// The ports that this process listens on at the IPv4 address AHexAddress as /proc shows it
/// (127.0.0.2 is "0200007F").
std::vector<int> ListeningPorts(const std::string& AHexAddress) {
  std::ifstream table("/proc/self/net/tcp");
  std::vector<int> ports;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.substr(0, local.find(':')) == AHexAddress)
      ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return ports;
}

// Port 0 lets the system choose; the test expects both addresses to show exactly one port, and the
// same one.
TEST_F(BindListenerTest, PortZeroPutsEveryAddressOnTheSameChosenPort) {
  FListener.SetDefaultPort(0);
  FListener.SetBindAddress("127.0.0.2, 127.0.0.3");
  Start();
  const std::vector<int> second = ListeningPorts("0200007F");
  const std::vector<int> third = ListeningPorts("0300007F");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(third, second);
  // After Deactivate the chosen port no longer listens.
  FListener.Deactivate();
  EXPECT_TRUE(ListeningPorts("0200007F").empty());
}

// The start fails on the name that does not resolve, and nothing is left listening, not even on
// the address that did resolve.
TEST_F(BindListenerTest, ANameThatDoesNotResolveLeavesEverythingClosed) {
  FListener.SetBindAddress("127.0.0.1,no-such-till.invalid");
  EXPECT_THROW(Start(), ESocketError);
  EXPECT_FALSE(FListener.Active());
  EXPECT_FALSE(Connects("127.0.0.1", FPort));
  // Resolved anew at the next start.
  FListener.SetBindAddress("127.0.0.1");
  // This start resolves the new list afresh and listens normally.
  Start();
  EXPECT_TRUE(Connects("127.0.0.1", FPort));
}

}  // namespace
}  // namespace fb::test
