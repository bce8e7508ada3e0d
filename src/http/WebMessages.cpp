/*
 * Finds request headers and edits response headers, matching names without regard to ASCII case.
 */
#include "http/WebRequest.h"
#include "http/WebResponse.h"
#include "platform/Text.h"

#include <algorithm>

namespace fb {

std::string TWebRequest::GetFieldByName(std::string_view AName) const {
  // The first match wins; a missing header yields the same empty string as one present but empty.
  for (const auto& [name, value] : FHeaders) {
    if (SameTextAscii(name, AName))
      return value;
  }
  return {};
}

std::string TWebRequest::ContentType() const {
  const std::string value = GetFieldByName("Content-Type");
  // Split at ";" and keep every parameter but "charset".
  std::string result;
  size_t start = 0;
  bool first = true;
  // The <= also visits the part after the last ";". For example, "text/plain; charset=utf-8; q=1"
  // splits into three parts, drops the second, and gives "text/plain; q=1". An empty header gives
  // "".
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos)
      end = value.size();
    const std::string_view part = std::string_view(value).substr(start, end - start);
    const std::string_view name = TrimControl(part.substr(0, part.find('=')));
    // The first part, the media type, is always kept.
    if (first || !SameTextAscii(name, "charset")) {
      if (!first)
        result += ';';
      result += part;
    }
    first = false;
    start = end + 1;
  }
  return result;
}

void TWebResponse::SetCustomHeader(std::string_view AName, std::string_view AValue) {
  auto it = std::find_if(FCustomHeaders.begin(), FCustomHeaders.end(),
                         [&](const auto& AHeader) { return SameTextAscii(AHeader.first, AName); });
  // An empty value removes the header; otherwise only its first match is replaced.
  if (AValue.empty()) {
    if (it != FCustomHeaders.end())
      FCustomHeaders.erase(it);
  } else if (it != FCustomHeaders.end()) {
    it->second = AValue;
  } else {
    FCustomHeaders.emplace_back(AName, AValue);
  }
}

}  // namespace fb
