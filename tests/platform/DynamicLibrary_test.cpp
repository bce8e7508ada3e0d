/*
 * Tests TDynamicLibrary against the system math library libm.so.6: loading by a search name,
 * looking up an export and calling it, unloading, failed loads, and moving ownership. A last test
 * compares ComputerName with the first line of the kernel's hostname file.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/SystemInfo.h"

namespace fb {
namespace {

using TCos = double (*)(double);

TEST(TDynamicLibraryTest, NamesThatDoNotLoad) {
  // An empty name, a name the search cannot find and an absolute path that does not exist: each
  // makes Load return false, leaves nothing loaded and makes Symbol return null.
  for (const std::string name : {"", "libfb-no-such-library.so", "/nonexistent/libm.so.6"}) {
    TDynamicLibrary library;
    EXPECT_FALSE(library.Load(name)) << name;
    EXPECT_FALSE(library.Loaded()) << name;
    EXPECT_EQ(library.Symbol("cos"), nullptr) << name;
  }
}

TEST(TDynamicLibraryTest, LoadsBySearchNameAndFindsExports) {
  TDynamicLibrary library;
  ASSERT_TRUE(library.Load("libm.so.6"));
  EXPECT_TRUE(library.Loaded());
  const auto cosine = reinterpret_cast<TCos>(library.Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library.Symbol("no_such_export"), nullptr);
  library.Unload();
  EXPECT_FALSE(library.Loaded());
  EXPECT_EQ(library.Symbol("cos"), nullptr);
}

// The moved-from object reports nothing loaded. A failed Load on a loaded object does not keep the
// previous library: afterwards Loaded is false.
TEST(TDynamicLibraryTest, OwnershipMovesAndAFailedLoadDropsTheOldLibrary) {
  TDynamicLibrary first;
  ASSERT_TRUE(first.Load("libm.so.6"));
  TDynamicLibrary second(std::move(first));
  EXPECT_FALSE(first.Loaded());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_NE(second.Symbol("cos"), nullptr);
  first = std::move(second);
  EXPECT_NE(first.Symbol("cos"), nullptr);
  EXPECT_FALSE(first.Load(""));
  EXPECT_FALSE(first.Loaded());
}

TEST(TSystemInfoTest, ComputerNameIsTheHostName) {
  // Linux exposes the host name here; an empty first line would make the comparison meaningless,
  // hence the assert.
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string expected;
  std::getline(in, expected);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ComputerName(), expected);
}

}  // namespace
}  // namespace fb
