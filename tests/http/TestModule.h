#pragma once

#include "http/HttpListener.h"
#include "http/Scheduler.h"
#include "http/WebDispatcher.h"
#include "http/WebModule.h"
#include "support/TestHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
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

/// A web module for the listener tests:
/// "/answer" builds its answer from the request headers X-Status, X-Type, X-Encoding, X-Body
/// and X-Custom (a "Name: value" header to add);
/// "/hold" waits at the gate, then answers "held";
/// "/raise" raises an error; every other path (the default action) answers with what the
/// listener handed over, one item a line.
class TTestModule : public TWebModule {
 public:
  explicit TTestModule(std::shared_ptr<TTestState> AState) : FState(std::move(AState)) {
    AddAction("answer", "/answer", TMethodType::Any,
              [this](const TWebActionItem&, const TWebRequest& ARequest, TWebResponse& AResponse,
                     bool&) { Answer(ARequest, AResponse); });
    AddAction("hold", "/hold", TMethodType::Any,
              [this](const TWebActionItem&, const TWebRequest&, TWebResponse& AResponse, bool&) {
                ++FState->Calls;
                FState->Gate.Enter();
                AResponse.SetContent("held");
              });
    AddAction("raise", "/raise", TMethodType::Any,
              [](const TWebActionItem&, const TWebRequest&, TWebResponse&, bool&) {
                throw EError("boom");
              });
    AddAction("echo", "/echo", TMethodType::Any,
              [this](const TWebActionItem&, const TWebRequest& ARequest, TWebResponse& AResponse,
                     bool&) { Echo(ARequest, AResponse); });
    SetDefaultAction(Actions().size() - 1);
  }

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

/// A listener on a free port with its own dispatcher and the test module.
class TListenerFixture : public ::testing::Test {
 protected:
  TListenerFixture() {
    FDispatcher.SetWebModuleClass(
        [state = FState] { return std::make_unique<TTestModule>(state); });
    FListener.SetDefaultPort(FPort);
  }
  ~TListenerFixture() override { FState->Gate.Open(); }

  /// Activates the listener with these limits.
  void Start(THttpLimits ALimits = {}) {
    FListener.SetLimits(ALimits);
    FListener.Activate();
  }

  std::shared_ptr<TTestState> FState = std::make_shared<TTestState>();
  TWebDispatcher FDispatcher;
  THttpListener FListener{FDispatcher};
  uint16_t FPort = FreePort();
};

}  // namespace fb::test
