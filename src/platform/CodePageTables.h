#pragma once

#include <cstddef>

namespace fb {

/// One code page's byte-to-character table (generated).
struct TCodePageTable {
  int Number;
  const char16_t* ToUnicode;
};

/// The tables of the supported code pages, in CodePageTables.cpp.
extern const TCodePageTable kCodePageTables[];
extern const size_t kCodePageTableCount;

}  // namespace fb
