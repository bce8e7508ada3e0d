#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "platform/CodePageTables.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

constexpr int kDefaultCodePage = 1252;
constexpr char kMissing = '?';

const TCodePageTable* FindTable(int ANumber) {
  const auto* end = kCodePageTables + kCodePageTableCount;
  const auto* found = std::find_if(kCodePageTables, end, [ANumber](const TCodePageTable& ATable) {
    return ATable.Number == ANumber;
  });
  return found == end ? nullptr : found;
}

// Set once at start-up; atomic so a late reader on another thread still sees a whole pointer.
std::atomic<const TCodePage*> GAnsiCodePage{nullptr};

}  // namespace

TCodePage::TCodePage(TKey, int ANumber, const char16_t* ATable)
    : FNumber(ANumber), FFromUnicode(std::make_unique<uint8_t[]>(0x10000)) {
  std::copy(ATable, ATable + 256, FToUnicode.begin());
  // Walk downwards so that, should two bytes share a character, the lower byte wins.
  for (int byte = 255; byte >= 0; --byte) {
    FFromUnicode[FToUnicode[byte]] = static_cast<uint8_t>(byte);
  }
}

bool TCodePage::IsSupported(int ANumber) {
  return FindTable(ANumber) != nullptr;
}

const TCodePage& TCodePage::Get(int ANumber) {
  // All pages are built together on first use; the reverse tables cost 64 KiB each.
  static const std::vector<std::unique_ptr<TCodePage>> pages = [] {
    std::vector<std::unique_ptr<TCodePage>> result;
    for (size_t i = 0; i < kCodePageTableCount; ++i) {
      result.push_back(std::make_unique<TCodePage>(TKey(), kCodePageTables[i].Number,
                                                   kCodePageTables[i].ToUnicode));
    }
    return result;
  }();
  const int wanted = IsSupported(ANumber) ? ANumber : kDefaultCodePage;
  for (const auto& page : pages) {
    if (page->FNumber == wanted)
      return *page;
  }
  return *pages.front();  // unreachable: 1252 is always in the tables
}

std::u16string TCodePage::Decode(std::string_view ABytes) const {
  // Decoded a piece at a time and appended: a result made at its full size first would be
  // zero-filled, one more pass over a large response file.
  std::u16string result;
  result.reserve(ABytes.size());
  std::array<char16_t, 4096> piece;
  for (size_t done = 0; done < ABytes.size();) {
    const size_t count = std::min(piece.size(), ABytes.size() - done);
    for (size_t i = 0; i < count; ++i)
      piece[i] = FToUnicode[static_cast<unsigned char>(ABytes[done + i])];
    result.append(piece.data(), count);
    done += count;
  }
  return result;
}

std::string TCodePage::Encode(std::u16string_view AText) const {
  // One byte per unit at most (a surrogate pair gives one), so one allocation does.
  std::string result(AText.size(), '\0');
  char* out = result.data();
  const uint8_t* reverse = FFromUnicode.get();
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (IsHighSurrogate(c)) {
      // A character outside the Basic Multilingual Plane is in no single-byte page.
      if (i + 1 < AText.size() && IsLowSurrogate(AText[i + 1]))
        ++i;
      *out++ = kMissing;
      continue;
    }
    const uint8_t byte = reverse[c];
    *out++ = (byte != 0 || c == 0) ? static_cast<char>(byte) : kMissing;
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

const TCodePage& AnsiCodePage() {
  const TCodePage* page = GAnsiCodePage.load(std::memory_order_acquire);
  return page ? *page : TCodePage::Get(kDefaultCodePage);
}

void SetAnsiCodePage(int ANumber) {
  GAnsiCodePage.store(&TCodePage::Get(ANumber), std::memory_order_release);
}

}  // namespace fb
