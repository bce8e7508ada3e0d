// The rules the media endpoints share: media names, port numbers, command lines, message lists.

#include "fiscal/Media.h"
#include "fiscal/MediaSettings.h"
#include "fiscal/MessageTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fb {
namespace {

TEST(NormalizeMessageList, FollowsTheRules) {
  struct TCase {
    std::u16string List;
    std::u16string Normalized;
  };
  const TCase cases[] = {
      {u"", u""},
      {u"\r\n\r\n\r\n", u""},                              // three empty messages
      {u"A\r\n\r\n\r\n\r\nB\r\n", u"A\r\n\r\nB"},          // one blank line stays
      {u"  X  \r\n", u"X"},                                // blanks around one message
      {u"A\r\nB\r\nC\r\n", u"A\r\nB\r\nC"},                // no trailing break
      {u"A\r\n\r\n\r\nB", u"A\r\n\r\nB"},                  // three in a row become two
      {u"A\r\n\r\n\r\n\r\n\r\n\r\nB", u"A\r\n\r\n\r\nB"},  // one pass, not repeated
      {u"\r\n\r\nA\r\n\r\nB\r\n\r\n", u"A\r\nB"},
      {u"A\n\nB\r\r", u"A\n\nB"},    // only CR LF pairs are thinned
      {u"\t\x01 A B \x1f", u"A B"},  // every code up to 32 is trimmed
      {u"\x21"
       u"A\x7f",
       u"\x21"
       u"A\x7f"},  // 33 and 127 are not
  };
  for (const auto& c : cases) {
    std::u16string list = c.List;
    NormalizeMessageList(list);
    EXPECT_EQ(list, c.Normalized);
  }
}

TEST(MessageList, CollectsMessagesEachFollowedByALineBreak) {
  TMessageList list;
  list.Add(u"A");
  list.Add(u"");
  list.Add(u"");
  list.Add(u"B");
  EXPECT_EQ(list.Text(), u"A\r\n\r\n\r\nB\r\n");
  EXPECT_EQ(list.Normalized(), u"A\r\n\r\nB");
  EXPECT_EQ(TMessageList().Normalized(), u"");
}

TEST(MediaName, COMMediaAndPortNumbers) {
  struct TCase {
    std::u16string Name;
    bool IsCOM;
    int32_t Port;
  };
  const TCase cases[] = {
      {u"COM1", true, 1},
      {u"com5", true, 5},
      {u"Com9", true, 9},
      {u"COM12", true, 1},
      {u"COM", true, 0},
      {u"COMx", true, 0},
      {u"COM7B", true, 7},
      {u"COM0", true, 0},
      {u"COM-1", true, 0},
      {u"COM\uff11", true, 0},  // a full-width digit is no digit
      {u"combined.txt", true, 0},
      {u"Commands/receipt.txt", true, 0},
      {u"CO", false, 0},
      {u"", false, 0},
      {u"C:\\combined.txt", false, 0},
      {u"/tmp/COM1", false, 0},
      {u" COM1", false, 0},
      {u"\u0421OM1", false, 0},  // Cyrillic Es looks like C
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCOMMedium(c.Name), c.IsCOM) << std::string(c.Name.begin(), c.Name.end());
    if (c.IsCOM) {
      EXPECT_EQ(COMPortNumber(c.Name), c.Port) << std::string(c.Name.begin(), c.Name.end());
    }
  }
}

TEST(SplitCommandLines, EveryBreakFormEndsALine) {
  using TLines = std::vector<std::u16string_view>;
  struct TCase {
    std::u16string Content;
    TLines Lines;
  };
  const TCase cases[] = {
      {u"", {}},
      {u"A", {u"A"}},
      {u"A\r\nB", {u"A", u"B"}},
      {u"A\r\nB\r\n", {u"A", u"B"}},  // a break at the end adds no line
      {u"A\rB\nC", {u"A", u"B", u"C"}},
      {u"A\n\rB", {u"A", u"", u"B"}},  // LF then CR is two breaks
      {u"A\r\n\r\nB", {u"A", u"", u"B"}},
      {u"\r\n", {u""}},
      {u"\n\n", {u"", u""}},
      {u"A\r", {u"A"}},
      {std::u16string(u"A\r\nB\0C\r\nD", 9), {u"A", u"B"}},  // a zero ends the content
      {std::u16string(u"\0A", 2), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLines(c.Content), c.Lines);
  }
}

TEST(FormatText, FillsThePlaceholderWithTheTextAsItIs) {
  EXPECT_EQ(FormatText(kFileDoesNotExist, u""), u"File  does not exists");
  EXPECT_EQ(FormatText(kErrorDeletingFile, u"a/\u00e9\u20ac.txt"),
            u"Error deleting file a/\u00e9\u20ac.txt");
  // A lone surrogate of a media name comes back unchanged.
  EXPECT_EQ(FormatText(kFileDoesNotExist, u"x\xd800y"), u"File x\xd800y does not exists");
  EXPECT_EQ(FormatText(kCOMPortNotInitialized, u"3"),
            u"COM port 3 not initialized (invalid handle)");
  EXPECT_EQ(FormatText("100%% of %s, not %s", u"a"), u"100% of a, not %s");
}

TEST(MediaFilePath, RefusesANameWithAZeroCharacter) {
  EXPECT_EQ(MediaFilePath(u"out/\u00e9.txt"), "out/\xc3\xa9.txt");
  try {
    MediaFilePath(std::u16string(u"a.txt\0.bak", 10));
    FAIL() << "a name with a zero inside was taken";
  } catch (const EMediaError& AError) {
    EXPECT_STREQ(AError.what(),
                 "Name \"a.txt#0#.bak\" holds a character with code 0 and is refused");
    EXPECT_STREQ(AError.ClassName(), "EMediaError");
  }
}

TEST(SettingList, SplitsAtSemicolonsAndDropsBlanks) {
  const struct {
    const char* List;
    std::vector<std::string> Entries;
  } cases[] = {
      {"", {}},
      {" ; ;", {}},
      {"/srv/jobs", {"/srv/jobs"}},
      {" /srv/jobs ;C:\\Jobs\\In; relative dir ;", {"/srv/jobs", "C:\\Jobs\\In", "relative dir"}},
      {"a,b;c", {"a,b", "c"}},  // a comma belongs to the name
  };
  for (const auto& c : cases)
    EXPECT_EQ(SettingList(c.List), c.Entries) << c.List;
}

TEST(MediaSettings, BlankListsLetEverythingThrough) {
  EXPECT_EQ(ReadMediaSettings().MaxAnswerBytes, 268435456u);  // no reader: the defaults
  EXPECT_TRUE(InMediaFolders("/anything/at/all", ""));
  EXPECT_TRUE(InMediaFolders("/anything/at/all", "  "));
  EXPECT_FALSE(InMediaFolders("/anything/at/all", ";"));  // a list that holds no folder
  const TPrinterLibraryCheck open = CheckPrinterLibrary(u"any library", " ");
  EXPECT_TRUE(open.Listed);
  EXPECT_EQ(open.LoadName, u"any library");
  EXPECT_FALSE(CheckPrinterLibrary(u"any library", ";").Listed);
}

TEST(AnswerEnvelope, HoldsBothListsNormalized) {
  TMessageList errors;
  errors.Add(u"");
  errors.Add(u"E1");
  TMessageList warnings;
  warnings.Add(u" W ");
  const TJson answer = TJsonValue::NewObject();
  SetAnswerEnvelope(*answer, errors, warnings);
  EXPECT_EQ(answer->Count(), 2u);
  EXPECT_EQ(JsonReadText(answer, u"fiscErrors"), u"E1");
  EXPECT_EQ(JsonReadText(answer, u"fiscWarnings"), u"W");
}

}  // namespace
}  // namespace fb
