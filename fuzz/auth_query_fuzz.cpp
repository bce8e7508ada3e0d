// The Authorization header and the query string: the access gate's scheme test and Basic
// parsing, the query split and the percent decoding of paths.

#include "access/AccessGate.h"
#include "dispatch/RequestHandler.h"
#include "http/HttpMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);

  std::string user = "unchanged";
  std::string password = "unchanged";
  if (fb::ParseBasicAuthorization(text, user, password)) {
    if (!text.starts_with("Basic ") || user.find(':') != std::string::npos)
      std::abort();
  } else if (user != "unchanged" || password != "unchanged") {
    std::abort();  // a failed parse leaves both outputs untouched
  }
  const fb::TWebRequest request("GET", "/", std::string(text),
                                {{"Authorization", std::string(text)}}, {});
  (void)fb::TAccessGate::SchemeAccepted(request);

  size_t length = 0;
  for (const std::string& item : fb::SplitQuery(text))
    length += item.size();
  if (length > text.size())
    std::abort();

  if (fb::PercentDecode(text).size() > text.size())
    std::abort();
  return 0;
}
