#pragma once

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12, so every Asio user
// includes this header instead of Boost's own.
#include <utility>

#include <boost/asio.hpp>

namespace fb {

namespace asio = boost::asio;

}  // namespace fb
