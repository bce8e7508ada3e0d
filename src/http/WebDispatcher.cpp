/*
 * Runs requests through a pool of web modules guarded by one lock. Acquire hands out an idle
 * module or builds one from the factory, counting it busy until Release puts it back on the idle
 * list, and HandleRequest pairs the two around one dispatch. The listener hooks are copied under
 * the lock and run outside it. AnswerRequest turns an error that escapes the pool into a 500
 * answer.
 */
#include "http/WebDispatcher.h"

#include "http/AccessGate.h"
#include "platform/ScopeExit.h"

namespace fb {

void TWebDispatcher::SetWebModuleClass(TModuleFactory AFactory) {
  std::lock_guard lock(FLock);
  FFactory = std::move(AFactory);
}

size_t TWebDispatcher::InstanceCount() const {
  std::lock_guard lock(FLock);
  return FCreated;
}

std::unique_ptr<TWebModule> TWebDispatcher::Acquire() {
  TModuleFactory factory;
  {
    std::lock_guard lock(FLock);
    // FBusy counts modules handed out and not yet released: with the default of 32, the 33rd
    // concurrent request raises at once instead of waiting.
    if (FBusy >= FMaxConnections) {
      throw EWebBrokerException(
          "Maximum number of concurrent connections exceeded.  Please try again later");
    }
    // The most recently released module is reused first.
    if (!FIdle.empty()) {
      auto module = std::move(FIdle.back());
      FIdle.pop_back();
      ++FBusy;
      return module;
    }
    if (!FFactory)
      throw EWebBrokerException("No web module available");
    // The copy lets the factory run outside the lock even if SetWebModuleClass replaces it
    // meanwhile.
    factory = FFactory;
    ++FBusy;
    ++FCreated;
  }
  // Building a module reads the handler registry; that needs no lock, so do it outside.
  try {
    return factory();
  } catch (...) {
    // A failed build undoes both counts, so it neither holds a busy slot nor counts as an
    // instance.
    std::lock_guard lock(FLock);
    --FBusy;
    --FCreated;
    throw;
  }
}

void TWebDispatcher::Release(std::unique_ptr<TWebModule> AModule) {
  std::lock_guard lock(FLock);
  --FBusy;
  FIdle.push_back(std::move(AModule));
}

void TWebDispatcher::HandleRequest(const TWebRequest& ARequest, TWebResponse& AResponse) {
  auto module = Acquire();
  // Release runs even when the dispatch raises, so each acquired module goes back to the idle
  // list.
  const TScopeExit giveBack([&] { Release(std::move(module)); });
  module->DispatchRequest(ARequest, AResponse);
}

void TWebDispatcher::SetListenerHooks(std::function<void()> AOnStart,
                                      std::function<void()> AOnStop) {
  std::lock_guard lock(FLock);
  FOnListenerStart = std::move(AOnStart);
  FOnListenerStop = std::move(AOnStop);
}

void TWebDispatcher::ListenerStarting() {
  std::function<void()> hook;
  {
    std::lock_guard lock(FLock);
    // Running a copy outside the lock lets the hook call back into the dispatcher without blocking
    // on the non-recursive mutex.
    hook = FOnListenerStart;
  }
  if (hook)
    hook();
}

void TWebDispatcher::ListenerStopping() {
  std::function<void()> hook;
  {
    std::lock_guard lock(FLock);
    hook = FOnListenerStop;
  }
  if (hook)
    hook();
}

void TWebDispatcher::SetLoggedPath(std::function<std::string(std::string_view APath)> ARule) {
  FLoggedPath = std::move(ARule);
}

std::string TWebDispatcher::LoggedPath(std::string_view APath) const {
  // Read without the lock: set before the listener's threads exist.
  return FLoggedPath ? FLoggedPath(APath) : std::string(APath);
}

TWebDispatcher& WebDispatcher() {
  static TWebDispatcher dispatcher;
  return dispatcher;
}

std::optional<TWebResponse> AnswerRequest(TWebDispatcher& ADispatcher,
                                          const TWebRequest& ARequest) {
  // A rejected scheme gets no answer at all: the connection closes.
  if (!TAccessGate::SchemeAccepted(ARequest))
    return std::nullopt;
  TWebResponse response;
  try {
    ADispatcher.HandleRequest(ARequest, response);
  } catch (const EWebBrokerException& AError) {
    // No module took the request: the server's own short answer, without CORS headers.
    response = TWebResponse();
    response.SetStatusCode(500);
    response.SetContent(AError.what());
    response.SetContentType("text/html; charset=ISO-8859-1");
    LogInternalError(ARequest, AError.what());
  } catch (const std::exception& AError) {
    // Starting from a fresh response drops any headers the failed module had already set.
    response = TWebResponse();
    SetInternalErrorAnswer(response, ARequest, AError.what());
  }
  return response;
}

}  // namespace fb
