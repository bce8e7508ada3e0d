#pragma once

#include "http/HttpListener.h"
#include "http/Scheduler.h"
#include "http/WebApplication.h"
#include "platform/Errors.h"
#include "support/TestHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fb::test {

/// Holds requests inside the module until the test opens it.
class TGate {
 public:
  /// Called by a request: counts it, then waits until the gate opens.
  void Enter() {
    std::unique_lock lock(FLock);
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
  }
  /// Waits until ACount requests are inside; false after ATimeout.
  bool WaitEntered(int ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, ATimeout, [&] { return FEntered >= ACount; });
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FEntered = 0;
  bool FOpen = false;
};

/// What the test modules of one test share.
struct TTestState {
  TGate Gate;
  std::atomic<int> Calls{0};
};

/// The application of the listener tests, by path:
/// "/answer" builds its answer from the request headers X-Status, X-Type, X-Encoding, X-Body
/// and X-Custom (a "Name: value" header to add);
/// "/hold" waits at the gate, then answers "held";
/// "/raise" raises an error; "/close" asks for the connection to close without an answer;
/// every other path answers with what the listener handed over, one item a line.
/// The listener hooks run OnStart and OnStop when they are set.
class TTestApplication : public TWebApplication {
 public:
  explicit TTestApplication(std::shared_ptr<TTestState> AState) : FState(std::move(AState)) {}

  std::optional<TWebResponse> Answer(const TWebRequest& ARequest) override {
    TWebResponse response;
    const std::string& path = ARequest.PathInfo();
    if (path == "/answer") {
      Answer(ARequest, response);
    } else if (path == "/hold") {
      ++FState->Calls;
      FState->Gate.Enter();
      response.SetContent("held");
    } else if (path == "/raise") {
      throw EError("boom");
    } else if (path == "/close") {
      ++FState->Calls;
      return std::nullopt;
    } else {
      Echo(ARequest, response);
    }
    return response;
  }
  void ListenerStarting() override {
    if (OnStart)
      OnStart();
  }
  void ListenerStopping() override {
    if (OnStop)
      OnStop();
  }

  std::function<void()> OnStart;
  std::function<void()> OnStop;

 private:
  void Echo(const TWebRequest& ARequest, TWebResponse& AResponse) {
    ++FState->Calls;
    std::string text = "method=" + ARequest.Method() + "\npath=" + ARequest.PathInfo() +
                       "\nquery=" + ARequest.Query() + "\nbody=" + ARequest.Content() + "\n";
    for (const auto& [name, value] : ARequest.Headers())
      text += name + ": " + value + "\n";
    AResponse.SetContent(text);
    AResponse.SetContentType("text/plain");
  }

  void Answer(const TWebRequest& ARequest, TWebResponse& AResponse) {
    ++FState->Calls;
    if (const auto status = ARequest.GetFieldByName("X-Status"); !status.empty()) {
      AResponse.SetStatusCode(std::stoi(status));
    }
    AResponse.SetContentType(ARequest.GetFieldByName("X-Type"));
    AResponse.SetContentEncoding(ARequest.GetFieldByName("X-Encoding"));
    AResponse.SetContent(ARequest.GetFieldByName("X-Body"));
    const auto custom = ARequest.GetFieldByName("X-Custom");
    if (const auto colon = custom.find(':'); colon != std::string::npos) {
      AResponse.SetCustomHeader(custom.substr(0, colon), custom.substr(colon + 2));
    }
  }

  std::shared_ptr<TTestState> FState;
};

/// Records on which worker thread each begin and end hook ran.
class TRecordingScheduler : public TSchedulerOfThread {
 public:
  void InitComponent() override {
    TSchedulerOfThread::InitComponent();
    SetThreadClass([this] { return std::make_unique<THooks>(*this); });
  }
  /// The hooks of each worker thread in their order, "B" for begin and "A" for end.
  std::map<std::thread::id, std::string> PerThread() {
    std::lock_guard lock(FLock);
    return FPerThread;
  }

 private:
  class THooks : public TThreadWithTask {
   public:
    explicit THooks(TRecordingScheduler& AOwner) : FOwner(AOwner) {}
    void BeforeExecute() override { FOwner.Add('B'); }
    void AfterExecute() override { FOwner.Add('A'); }

   private:
    TRecordingScheduler& FOwner;
  };
  void Add(char AWhat) {
    std::lock_guard lock(FLock);
    FPerThread[std::this_thread::get_id()] += AWhat;
  }

  std::mutex FLock;
  std::map<std::thread::id, std::string> FPerThread;
};

/// A listener on a free port with the test application.
class TListenerFixture : public ::testing::Test {
 protected:
  TListenerFixture() { FListener.SetDefaultPort(FPort); }
  ~TListenerFixture() override { FState->Gate.Open(); }

  /// Activates the listener with these limits.
  void Start(THttpLimits ALimits = {}) {
    FListener.SetLimits(ALimits);
    FListener.Activate();
  }

  std::shared_ptr<TTestState> FState = std::make_shared<TTestState>();
  TTestApplication FApplication{FState};
  THttpListener FListener{FApplication};
  uint16_t FPort = FreePort();
};

}  // namespace fb::test
