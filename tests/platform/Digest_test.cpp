// The system's SHA-256, by which the journal compares request bodies.

#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace fb {
namespace {

// Cases: empty input, three bytes, an embedded NUL that must be hashed, not taken as an end, and a
// million bytes spanning many blocks.
TEST(Sha256, KnownDigests) {
  const struct {
    std::string Bytes;
    const char* Digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sha256Hex(c.Bytes), c.Digest) << c.Bytes.size() << " bytes";
}

}  // namespace
}  // namespace fb
