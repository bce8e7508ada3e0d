// The handler base every endpoint derives from, what the pipeline hands it about its request, and
// the answers handlers share.

#include "dispatch/RequestHandler.h"

namespace fb {

namespace {

// Every byte up to the space, control characters included, counts as blank. The unsigned cast
// keeps UTF-8 bytes above 127 from counting as blank.
bool IsQueryBlank(char AChar) {
  return static_cast<unsigned char>(AChar) <= ' ';
}

}  // namespace

// A JSON body already read is reused. Under any other content type, the raw content is parsed on
// each call.
TJson TRequestContext::Document() const {
  if (Body && Request.ContentType() == "application/json")
    return Body;
  return JsonParse(Request.Content());
}

void SetJsonAnswer(TWebResponse& AResponse, std::string AText) {
  AResponse.SetContent(std::move(AText));
  AResponse.SetContentEncoding("utf-8");
  AResponse.SetContentType("application/json");
}

void SetErrorMessageAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage) {
  AResponse.SetStatusCode(AStatusCode);
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"errorMessage", std::u16string(AMessage));
  AResponse.SetContent(JsonWrite(*answer));
}

void SetJsonErrorAnswer(TWebResponse& AResponse, int AStatusCode, std::u16string_view AMessage) {
  SetErrorMessageAnswer(AResponse, AStatusCode, AMessage);
  AResponse.SetContentEncoding("utf-8");
  AResponse.SetContentType("application/json");
}

std::vector<std::string> SplitQuery(std::string_view AQuery) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = AQuery.size();
  auto skipBlanks = [&] {
    while (i < n && IsQueryBlank(AQuery[i]))
      ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    // In a quoted item, "&" and blanks are plain text, and "a""b" gives a"b. A quote that is never
    // closed takes the rest of the query.
    if (AQuery[i] == '"') {
      ++i;
      while (i < n) {
        if (AQuery[i] == '"') {
          if (i + 1 < n && AQuery[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        // Text right after a closing quote starts a new item, so "a"b gives the items a and b.
        item += AQuery[i++];
      }
    } else {
      const size_t start = i;
      while (i < n && !IsQueryBlank(AQuery[i]) && AQuery[i] != '&')
        ++i;
      item.assign(AQuery.substr(start, i - start));
    }
    items.push_back(std::move(item));
    skipBlanks();
    // An "&" right after another one yields an empty item, so "a&&b" gives "a", "" and "b". An
    // empty query gives no items.
    if (i < n && AQuery[i] == '&') {
      if (i + 1 == n)
        items.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return items;
}

}  // namespace fb
