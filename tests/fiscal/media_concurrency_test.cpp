// Print requests served at the same time, each on its own thread through the request pipeline, as
// the listener serves them: they share only the file system, the printer library and
// "COMContent.txt", at which their COM media take turns, so that none fails another.

#include "dispatch/RequestPipeline.h"
#include "fiscal/MediaHandlers.h"
#include "fiscal/PrinterHosts.h"
#include "platform/Unicode.h"
#include "support/TestCurrentFolder.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/TestPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace fb {
namespace {

TEST(FiscalConcurrency, SimultaneousPrintJobsEachReportOnTheirOwnMedia) {
  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  RegisterHandlers();
  // Each COM medium's library in a printer host of its own, from the build folder.
  SetPrinterOptionsSource([] {
    return TPrinterOptions{true, std::chrono::seconds(30), test::BinaryDir() + "/"};
  });
  const test::TTempDir folder;
  const test::TCurrentFolder current(folder.Path());
  const std::string library = test::TestPrinterLibrary("printer_record");

  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRequests; ++r) {
        const std::string name = "out" + std::to_string(t) + "/r" + std::to_string(r) + ".txt";
        const std::string body = R"({"dll":")" + library + R"(","mediaRequests":[)" +
                                 R"({"mediaName":"COM)" + std::to_string(t + 1) +
                                 R"(","mediaContent":"AB\r\nCD"},)" + R"({"mediaName":")" + name +
                                 R"(","mediaContent":"T)" + std::to_string(t) + "\"}]}";
        const TWebRequest request("POST", "/VIRAD/api/fiscPrinterRequest", "",
                                  {{"Authorization", "Basic YTpi"}}, body);
        TRequestPipeline pipeline({.Gate = std::make_shared<TAccessGate>()});
        const TWebResponse response = pipeline.Answer(request).value();
        const TJson answer = JsonParse(response.Content());
        const std::u16string errors = JsonReadText(answer, u"fiscErrors");
        if (response.StatusCode() != 200 || !errors.empty())
          failures[t].push_back(response.Content());
        if (test::ReadTextFile(folder / name) != "T" + std::to_string(t)) {
          failures[t].push_back("wrong content in " + name);
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (const auto& list : failures)
    EXPECT_TRUE(list.empty()) << list.front();

  // Every COM item sent both lines; every load was matched by an unload.
  const auto record = test::ReadPrinterRecord(folder.Path());
  size_t loads = 0;
  size_t unloads = 0;
  size_t inits = 0;
  size_t closes = 0;
  size_t writes = 0;
  for (const auto& line : record) {
    loads += line == test::LoadRecord();
    unloads += line == test::UnloadRecord();
    inits += line.starts_with("InitComm");
    closes += line.starts_with("CloseComm");
    writes += line.starts_with("WriteCommand");
  }
  EXPECT_EQ(inits, size_t{kThreads * kRequests});
  EXPECT_EQ(writes, 2 * inits);
  EXPECT_EQ(closes, inits);
  EXPECT_EQ(loads, unloads);
  EXPECT_GE(loads, 1u);
}

}  // namespace
}  // namespace fb
