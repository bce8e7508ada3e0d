// The whole request path from raw bytes: the HTTP parser with the listener's limits, the request
// object, the request-to-answer function (the access gate, the web dispatcher with the web module
// and every handler), and the answer's bytes. The handlers' files go to a temporary folder that is
// the current folder; a request naming a file outside it (an absolute name, or one with "..") or a
// library by path is skipped, so that the fuzzer cannot touch the rest of the machine.

#include "dispatch/RequestPipeline.h"
#include "fiscal/Media.h"
#include "fiscal/MediaHandlers.h"
#include "http/HttpMessages.h"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

constexpr size_t kMaxHeadBytes = 64 * 1024;
// Smaller than the listener's 64 MiB: the fuzzer's inputs are far below either.
constexpr size_t kMaxBodyBytes = 1024 * 1024;

bool StaysInside(std::u16string_view AName) {
  return AName.empty() || (AName.front() != u'/' && AName.find(u"..") == std::u16string_view::npos);
}

// Reads the body the way the handlers do and checks every name they would hand to the system.
bool TouchesOnlyTheTemporaryFolder(const std::string& ABody) {
  const fb::TJson doc = fb::JsonParse(ABody);
  if (!doc)
    return true;
  if (fb::JsonReadText(doc, fb::kDll).find(u'/') != std::u16string::npos)
    return false;
  bool inside = true;
  for (const auto list : {fb::kMediaRequests, fb::kMediaResponses, fb::kMediaCleanup}) {
    const fb::TJson items = fb::JsonReadDocument(doc, list);
    if (!items)
      continue;
    items->Walk([&](const fb::TJson& AItem) {
      if (!StaysInside(fb::JsonReadText(AItem, fb::kMediaName)))
        inside = false;
    });
  }
  return inside;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::random_device random;
  const fs::path folder =
      fs::temp_directory_path() / ("fb-request-fuzz-" + std::to_string(random()));
  fs::create_directories(folder);
  fs::current_path(folder);
  fb::RegisterHandlers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fb::THttpRequestParser parser;
  parser.header_limit(kMaxHeadBytes);
  parser.body_limit(kMaxBodyBytes);
  parser.eager(true);
  boost::system::error_code error;
  parser.put(boost::asio::buffer(AData, ASize), error);
  if (error || !parser.is_done())
    return 0;  // the listener would close the connection or wait for more

  const bool headOnly = parser.get().method() == http::verb::head;
  const fb::TWebRequest request = fb::ToWebRequest(parser.release());
  if (!TouchesOnlyTheTemporaryFolder(request.Content()))
    return 0;
  // One pipeline for every input, as the service has one for every request.
  static fb::TRequestPipeline pipeline({.Gate = std::make_shared<fb::TAccessGate>()});
  const std::optional<fb::TWebResponse> response = pipeline.Answer(request);
  if (!response)
    return 0;  // closed without an answer
  // One request at a time never takes every place for a request.
  if (response->StatusCode() == 500 && response->Content().starts_with("Maximum number"))
    std::abort();
  const std::string head = fb::FormatAnswerHead(*response);
  if (!head.starts_with("HTTP/1.1 ") || !head.ends_with("\r\n\r\n"))
    std::abort();
  if (fb::AnswerHasBody(*response, headOnly) &&
      head.find("Content-Length: " + std::to_string(response->Content().size()) + "\r\n") ==
          std::string::npos)
    std::abort();
  return 0;
}
