// The web module's routing rules: whole paths, path families ending in "/*", and the hook that
// sees each answer once it is complete.

#include "http/WebModule.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace fb {
namespace {

TEST(WebModulePaths, WholePathsAndFamiliesMatchWithoutRegardToCase) {
  const struct {
    const char* Request;
    const char* Action;
    bool Matches;
  } cases[] = {
      {"/VIRAD/api/version", "/VIRAD/api/version", true},
      {"/virad/API/Version", "/VIRAD/api/version", true},
      {"/VIRAD/api/version/", "/VIRAD/api/version", false},
      {"/", "/", true},
      {"", "/", true},
      {"/VIRAD/api/jobs/sale-1", "/VIRAD/api/jobs/*", true},
      {"/virad/api/JOBS/Sale-1", "/VIRAD/api/jobs/*", true},
      {"/VIRAD/api/jobs/", "/VIRAD/api/jobs/*", true},
      {"/VIRAD/api/jobs/a/b", "/VIRAD/api/jobs/*", true},
      {"/VIRAD/api/jobs", "/VIRAD/api/jobs/*", false},
      {"/VIRAD/api/jobsx", "/VIRAD/api/jobs/*", false},
      {"/VIRAD/api/jobs/*", "/VIRAD/api/jobs/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathMatches(c.Request, c.Action), c.Matches) << c.Request << " " << c.Action;
}

// A module whose family action names the rest of the path, and which keeps what its hook saw.
class TFamilyModule : public TWebModule {
 public:
  TFamilyModule() {
    AddAction("jobs", "/jobs/*", TMethodType::Get,
              [](const TWebActionItem&, const TWebRequest& ARequest, TWebResponse& AResponse,
                 bool&) { AResponse.SetContent("job " + ARequest.PathInfo().substr(6)); });
    AddAction("raise", "/raise", TMethodType::Any,
              [](const TWebActionItem&, const TWebRequest&, TWebResponse&, bool&) {
                throw std::runtime_error("broken");
              });
    AddAction("fallback", "/", TMethodType::Any,
              [](const TWebActionItem&, const TWebRequest&, TWebResponse& AResponse, bool&) {
                AResponse.SetStatusCode(400);
                AResponse.SetContent("fallback");
              });
    // Index 2 is the third action added, "fallback". Requests no action takes, such as a POST to
    // the Get-only "jobs" action, end there with status 400.
    SetDefaultAction(2);
  }
  std::vector<std::string> Seen;

 protected:
  void AfterDispatch(const TWebRequest& ARequest, TWebResponse& AResponse) override {
    // Records path, final status and up to 20 characters of the body, so the test can check the
    // hook runs after the fallback and after an error page replaced the answer.
    Seen.push_back(ARequest.PathInfo() + " " + std::to_string(AResponse.StatusCode()) + " " +
                   AResponse.Content().substr(0, 20));
  }
};

TEST(WebModulePaths, AFamilyActionTakesEveryMemberAndTheHookSeesEveryFinalAnswer) {
  TFamilyModule module;
  const auto dispatch = [&](const char* AMethod, const char* APath) {
    TWebResponse response;
    module.DispatchRequest(TWebRequest(AMethod, APath, "", {}, ""), response);
    return response.Content();
  };
  EXPECT_EQ(dispatch("GET", "/jobs/k-1"), "job k-1");
  EXPECT_EQ(dispatch("POST", "/jobs/k-1"), "fallback");
  // The exception from "raise" becomes a 500 answer with an HTML error page. The hook still sees
  // it, and the third recorded entry holds the first 20 characters of that page.
  EXPECT_NE(dispatch("GET", "/raise").find("Internal Application Error"), std::string::npos);
  EXPECT_EQ(module.Seen,
            (std::vector<std::string>{"/jobs/k-1 200 job k-1", "/jobs/k-1 400 fallback",
                                      "/raise 500 <html><body><h1>Inte"}));
}

}  // namespace
}  // namespace fb
