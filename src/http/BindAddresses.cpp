// The addresses that the "Bind" setting names, resolved when the listener starts.

#include "http/BindAddresses.h"

#include "http/HttpOptions.h"
#include "platform/Text.h"

#include <algorithm>

namespace fb {

namespace {

// The addresses of one item of the list.
std::vector<asio::ip::address> AddressesOf(std::string_view AItem) {
  if (SameTextAscii(AItem, "localhost")) {
    std::vector<asio::ip::address> loopback = {asio::ip::address_v4::loopback()};
    if (SystemHasIpv6Loopback())
      loopback.emplace_back(asio::ip::address_v6::loopback());
    return loopback;
  }
  std::string_view literal = AItem;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(std::string(literal), error);
  if (!error)
    return {address};

  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  // Without the resolver's default "address configured" rule: a till whose network is down
  // still has the addresses its own names stand for.
  const auto results =
      resolver.resolve(std::string(AItem), "0", asio::ip::resolver_base::flags(), error);
  if (error || results.empty()) {
    throw ESocketError(
        Format("Could not listen on %s: not an address, and the name does not "
               "resolve (%s)",
               std::string(AItem), error ? error.message() : "no address"));
  }
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results)
    addresses.push_back(entry.endpoint().address());
  return addresses;
}

}  // namespace

std::vector<asio::ip::address> ResolveBindAddresses(std::string_view AList) {
  std::vector<asio::ip::address> addresses;
  for (const std::string_view item : ListItems(AList, ',')) {
    // A second socket on the same address and port would fail to bind.
    for (const auto& address : AddressesOf(item)) {
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
        addresses.push_back(address);
    }
  }
  return addresses;
}

bool SystemHasIpv6Loopback() {
  asio::io_context context;
  asio::ip::tcp::acceptor probe(context);
  boost::system::error_code error;
  probe.open(asio::ip::tcp::v6(), error);
  if (!error)
    probe.bind(asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), 0), error);
  return !error;
}

}  // namespace fb
