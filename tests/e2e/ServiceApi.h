// What the end-to-end tests share about the program's outside: its request paths, its console
// texts, and the JSON of the jobs they send.

#pragma once

#include "json/Json.h"
#include "platform/Unicode.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::test {

inline constexpr const char* kVersionPath = "/VIRAD/api/version";
inline constexpr const char* kRequestPath = "/VIRAD/api/fiscPrinterRequest";
inline constexpr const char* kResponsePath = "/VIRAD/api/fiscPrinterResponse";
inline constexpr const char* kCleanupPath = "/VIRAD/api/fiscPrinterCleanup";
inline constexpr const char* kJobsPath = "/VIRAD/api/jobs/";

using THeaders = std::vector<std::pair<std::string, std::string>>;

/// The headers of a JSON request with the credentials "a:b".
inline const THeaders kJsonPost = {{"Authorization", "Basic YTpi"},
                                   {"Content-Type", "application/json"}};

/// The console's help text, as the program writes it at start and on "help".
inline const std::string kHelp =
    "Enter a Command: \r\n"
    "   - \"start\" to start the server\r\n"
    "   - \"stop\" to stop the server\r\n"
    "   - \"set port\" to change the default port\r\n"
    "   - \"status\" for Server status\r\n"
    "   - \"help\" to show commands\r\n"
    "   - \"exit\" to close the application\r\n";
inline const std::string kStopped = "- Stopping Server\r\n- Server Stopped\r\n";

inline std::string Starting(int APort) {
  return "- Starting HTTP Server on port " + std::to_string(APort) + "\r\n";
}

/// A JSON string with the text.
inline std::string Quoted(const std::u16string& AText) {
  return JsonWrite(*TJsonValue::NewString(AText));
}
inline std::string Quoted(const std::string& AUtf8) {
  return Quoted(Utf8ToUtf16(AUtf8));
}

/// A JSON string made from UTF-8 or UTF-16 text: what the print request builders take.
class TJsonText {
 public:
  TJsonText(const std::u16string& AText) : FJson(Quoted(AText)) {}
  TJsonText(const char16_t* AText) : FJson(Quoted(std::u16string(AText))) {}
  TJsonText(const std::string& AUtf8) : FJson(Quoted(AUtf8)) {}
  TJsonText(std::string_view AUtf8) : FJson(Quoted(std::string(AUtf8))) {}
  TJsonText(const char* AUtf8) : FJson(Quoted(std::string(AUtf8))) {}
  const std::string& Json() const { return FJson; }

 private:
  std::string FJson;
};

/// One media item of a print request: a medium's name (a file, or a COM port) and its content.
inline std::string MediaItem(const TJsonText& AName, const TJsonText& AContent) {
  return R"({"mediaName":)" + AName.Json() + R"(,"mediaContent":)" + AContent.Json() + "}";
}

/// The body of a print request of these media items (MediaItem), "mediaRequests" alone.
inline std::string PrintRequest(const std::vector<std::string>& AItems) {
  std::string body = R"({"mediaRequests":[)";
  for (size_t i = 0; i < AItems.size(); ++i)
    body += (i ? "," : "") + AItems[i];
  return body + "]}";
}

/// The same with the printer library ADll ("" for none) as "dll", before the items.
inline std::string PrintRequest(const TJsonText& ADll, const std::vector<std::string>& AItems) {
  return R"({"dll":)" + ADll.Json() + "," + PrintRequest(AItems).substr(1);
}

/// The elements of the array AName in the object ADoc; none when it has no such array.
inline std::vector<TJson> Items(const TJson& ADoc, std::u16string_view AName) {
  std::vector<TJson> items;
  if (const TJson list = JsonReadArray(ADoc, AName))
    list->Walk([&](const TJson& AItem) { items.push_back(AItem); });
  return items;
}

}  // namespace fb::test
