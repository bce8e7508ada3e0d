// A buffer whose end is the end of accessible memory: all of it can be used, nothing past it.

#include "platform/GuardedBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace fb {
namespace {

TEST(GuardedBuffer, IsZeroedAndUsableToItsLastByte) {
  for (const size_t size : {size_t{1}, size_t{256}, size_t{4096}, size_t{5000}}) {
    TGuardedBuffer buffer(size);
    EXPECT_EQ(buffer.Size(), size);
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + size, [](char c) { return c == 0; }));
    std::memset(buffer.Data(), 'x', size);
    EXPECT_EQ(buffer.Data()[size - 1], 'x');
    buffer.Clear();
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + size, [](char c) { return c == 0; }));
  }
}

TEST(GuardedBufferDeathTest, AWritePastTheEndFaultsAtOnce) {
  TGuardedBuffer buffer(256);
  // Through a volatile pointer, so that the write is neither dropped nor turned into a trap.
  char* volatile end = buffer.Data() + buffer.Size();
  EXPECT_DEATH(*static_cast<volatile char*>(end) = 1, "");
}

}  // namespace
}  // namespace fb
