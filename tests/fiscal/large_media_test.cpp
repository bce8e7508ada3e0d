// Large file media through the print request endpoint, in-process: the content is encoded for
// its file a slice at a time and the body is read once; the file must hold exactly what encoding
// the whole text at once gives, whatever falls on a slice boundary and whatever the content type.

#include "dispatch/RequestPipeline.h"
#include "fiscal/MediaHandlers.h"
#include "platform/CodePage.h"
#include "platform/Unicode.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fb {
namespace {

// The writer's slice, in code units; the cases put characters on both sides of its boundaries.
constexpr size_t kSlice = 64 * 1024;

// Receipt-like text of ASize code units: ASCII lines with CR LF, "é", "€", a character that the
// code page lacks, and a surrogate pair (one character, one "?") at every APairAt.
std::u16string Content(size_t ASize, const std::vector<size_t>& APairAt) {
  static constexpr std::u16string_view kLine = u"0001 Caf\u00e9 2 x 4,50 \u20ac \u0416\r\n";
  std::u16string text;
  text.reserve(ASize);
  while (text.size() < ASize)
    text += kLine.substr(0, std::min(kLine.size(), ASize - text.size()));
  for (const size_t at : APairAt) {
    text[at] = 0xD83D;
    text[at + 1] = 0xDE00;
  }
  return text;
}

class LargeMediaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterHandlers(); }

  TWebResponse Post(const std::string& ABody, const std::string& AContentType) const {
    TWebRequest::THeaders headers = {{"Authorization", "Basic YTpi"},
                                     {"Content-Type", AContentType}};
    const TWebRequest request("POST", "/VIRAD/api/fiscPrinterRequest", "", std::move(headers),
                              ABody);
    TRequestPipeline pipeline({.Gate = std::make_shared<TAccessGate>()});
    const TWebResponse response = pipeline.Answer(request).value();
    return response;
  }

  test::TTempDir FDir;
  test::TCurrentFolder FCurrent{FDir.Path()};
};

TEST_F(LargeMediaTest, FilesHoldTheWholeTextEncodedAtOnce) {
  struct TCase {
    const char* Name;
    size_t Size;
    std::vector<size_t> PairAt;
    const char* ContentType;
  };
  const TCase cases[] = {
      {"pair across the first boundary", 3 * kSlice + 17, {kSlice - 1}, "application/json"},
      {"pair right after a boundary", 3 * kSlice + 17, {2 * kSlice}, "application/json"},
      {"pair ending the text", 2 * kSlice + 1, {2 * kSlice - 1}, "application/json"},
      {"exactly two slices", 2 * kSlice, {kSlice - 1, 2 * kSlice - 2}, "application/json"},
      {"body sent as plain text", 3 * kSlice + 17, {kSlice - 1}, "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string content = Content(c.Size, c.PairAt);
    const std::string body = R"({"dll":"","mediaRequests":[{"mediaName":"./big/receipt.txt",)"
                             R"("mediaContent":)" +
                             JsonWrite(*TJsonValue::NewString(content)) + "}]}";
    const TWebResponse response = Post(body, c.ContentType);
    ASSERT_EQ(response.StatusCode(), 200) << response.Content();
    EXPECT_EQ(response.Content(), R"({"fiscErrors":"","fiscWarnings":""})");

    const std::string written = test::ReadTextFile(FDir.Path() + "/big/receipt.txt");
    const std::string expected = AnsiCodePage().Encode(content);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the file differs from the text encoded at once";
    // Each pair is one "?" at its place: the bytes before it are one per code unit.
    for (size_t i = 0; i < c.PairAt.size(); ++i)
      EXPECT_EQ(written[c.PairAt[i] - i], '?');
  }
}

}  // namespace
}  // namespace fb
