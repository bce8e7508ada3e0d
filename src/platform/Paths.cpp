/*
 * Splits paths at the last character of a given separator set: changing an extension, taking the
 * folder part and testing for any separator, each by one backward search.
 */
#include "platform/Paths.h"

namespace fb {

namespace {

// Position of the last separator in APath, or npos.
size_t LastSeparator(std::string_view APath, const TPathSeparators& ASeps) {
  return APath.find_last_of(ASeps.Chars);
}

}  // namespace

std::string ChangeFileExt(std::string_view APath, std::string_view AExt,
                          const TPathSeparators& ASeps) {
  const size_t dot = APath.find_last_of('.');
  const size_t separator = LastSeparator(APath, ASeps);
  // A dot counts only after the last separator: with "/" as separators, "a.b/c" has no extension,
  // so ChangeFileExt("a.b/c", ".x") gives "a.b/c.x".
  const bool hasExt =
      dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
  std::string result(hasExt ? APath.substr(0, dot) : APath);
  result += AExt;
  return result;
}

std::string ExtractFilePath(std::string_view APath, const TPathSeparators& ASeps) {
  const size_t separator = LastSeparator(APath, ASeps);
  // The separator itself is kept, so "dir/file" gives "dir/".
  return separator == std::string_view::npos ? std::string()
                                             : std::string(APath.substr(0, separator + 1));
}

bool HasSeparator(std::string_view APath, const TPathSeparators& ASeps) {
  return LastSeparator(APath, ASeps) != std::string_view::npos;
}

}  // namespace fb
