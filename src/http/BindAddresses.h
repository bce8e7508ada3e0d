#pragma once

// The addresses that the "Bind" setting names, resolved when the listener starts.

#include "platform/Asio.h"

#include <string_view>
#include <vector>

namespace fb {

/// The addresses that a Bind list names, in its order and without repeats: comma-separated IPv4
/// and IPv6 addresses (an IPv6 address may stand in brackets) and host names, each name resolved
/// now by the system. "localhost" (any case) is always the loopback: 127.0.0.1 and, where the
/// system has it, ::1; it is never asked of the resolver, which might answer otherwise. Empty
/// when the list names nothing: then every address is listened on. Raises ESocketError naming the
/// first item that is neither an address nor a name that resolves.
std::vector<asio::ip::address> ResolveBindAddresses(std::string_view AList);

/// True when a socket can be bound to the IPv6 loopback ::1 (not so where IPv6 is switched off).
bool SystemHasIpv6Loopback();

}  // namespace fb
