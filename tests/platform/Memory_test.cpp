// Memory that threads have freed goes back to the system when asked, not only when the process
// ends: an idle service must not keep the memory of its busiest moment.

#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fb {
namespace {

// The process's resident memory in kB.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

TEST(Memory, WhatThreadsFreedGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps pools of its own";
#endif
  constexpr size_t kBlock = 4000;
  constexpr size_t kBlocks = 16384;  // 64 MB
  std::vector<std::unique_ptr<char[]>> kept;
  std::thread worker([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::make_unique<char[]>(kBlock));
      std::memset(blocks.back().get(), 1, kBlock);
    }
    // Every 16th block stays, so the freed ones are holes that the pool cannot give back by
    // shrinking from its end.
    for (size_t i = 0; i < kBlocks; i += 16)
      kept.push_back(std::move(blocks[i]));
  });
  worker.join();
  const long before = ResidentKb();
  ReleaseFreeMemory();
  const long after = ResidentKb();
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before - 32 * 1024) << before << " kB before, " << after << " kB after";
}

}  // namespace
}  // namespace fb
