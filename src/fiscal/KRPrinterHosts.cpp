// How printer libraries run: the options, one medium at a time per port, and the printer hosts
// that a stop of the listener ends.

#include "fiscal/KRPrinterHosts.h"

#include "fiscal/KRPrinterHost.h"

#include <algorithm>
#include <utility>

namespace fb {

namespace {

// Guards OptionsSource only; the printer hosts have their own lock.
std::mutex OptionsLock;
std::function<TKRPrinterOptions()> OptionsSource;

}  // namespace

void SetPrinterOptionsSource(std::function<TKRPrinterOptions()> ASource) {
  const std::lock_guard lock(OptionsLock);
  OptionsSource = std::move(ASource);
}

TKRPrinterOptions PrinterOptions() {
  // The source is copied under the lock and called outside it, so a slow source does not hold up
  // SetPrinterOptionsSource; without a source the defaults are answered.
  std::function<TKRPrinterOptions()> source;
  {
    const std::lock_guard lock(OptionsLock);
    source = OptionsSource;
  }
  return source ? source() : TKRPrinterOptions();
}

TKRPrinterHosts::TPortTurn::TPortTurn(TKRPrinterHosts& AOwner, int32_t APort, uint64_t ATicket)
    : FOwner(&AOwner), FPort(APort), FTicket(ATicket) {}

// The moved-from turn loses its owner, so only one of the two gives the port back.
TKRPrinterHosts::TPortTurn::TPortTurn(TPortTurn&& AOther) noexcept
    : FOwner(std::exchange(AOther.FOwner, nullptr)), FPort(AOther.FPort), FTicket(AOther.FTicket) {}

TKRPrinterHosts::TPortTurn::~TPortTurn() {
  if (FOwner != nullptr)
    FOwner->GiveBack(FPort, FTicket);
}

TKRPrinterHosts::TPortTurn TKRPrinterHosts::WaitForPort(int32_t APort,
                                                        std::chrono::milliseconds ATimeout) {
  // The deadline is taken before the lock, so time spent waiting for the lock counts against
  // ATimeout.
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  std::unique_lock lock(FLock);
  if (FStopping)
    throw EKRPrinterHostFailure("the service stopped; nothing was sent");
  // Tickets rise with every request, so each port's queue serves callers in arrival order; the
  // front ticket holds the port until its turn is destroyed.
  const uint64_t ticket = ++FNextTicket;
  auto& queue = FPorts[APort];
  queue.push_back(ticket);
  // Rechecked on every notify_all; stopping wins over a turn, so a caller that reaches the front
  // during Stop still raises.
  const bool turn = FChanged.wait_until(lock, deadline, [&] {
    const auto& waiting = FPorts[APort];
    return FStopping || waiting.front() == ticket;
  });
  if (turn && !FStopping)
    return TPortTurn(*this, APort, ticket);
  // On a timeout or a stop the ticket leaves the queue, and an emptied queue leaves the map so
  // Queued answers 0.
  auto& waiting = FPorts[APort];
  waiting.erase(std::find(waiting.begin(), waiting.end(), ticket));
  if (waiting.empty())
    FPorts.erase(APort);
  // The next in line may be this one's successor.
  FChanged.notify_all();
  if (FStopping)
    throw EKRPrinterHostFailure("the service stopped; nothing was sent");
  // The timeout is shown in whole seconds rounded up: 1500 ms reads "2 s".
  throw EKRPrinterHostFailure(
      "the port was busy with another job for more than " +
      std::to_string(std::chrono::ceil<std::chrono::seconds>(ATimeout).count()) +
      " s; nothing was sent");
}

void TKRPrinterHosts::GiveBack(int32_t APort, uint64_t ATicket) noexcept {
  {
    const std::lock_guard lock(FLock);
    const auto port = FPorts.find(APort);
    if (port != FPorts.end()) {
      auto& queue = port->second;
      queue.erase(std::find(queue.begin(), queue.end(), ATicket));
      if (queue.empty())
        FPorts.erase(port);
    }
  }
  // Notified after unlocking; the ticket now at the front of the queue gets its turn.
  FChanged.notify_all();
}

// Counts the holder of the port as well as those waiting for it.
size_t TKRPrinterHosts::Queued(int32_t APort) const {
  const std::lock_guard lock(FLock);
  const auto port = FPorts.find(APort);
  return port == FPorts.end() ? 0 : port->second.size();
}

void TKRPrinterHosts::Add(TKRPrinterHost& AHost) {
  const std::lock_guard lock(FLock);
  // A host added after Stop would escape the grace wait, so it is refused until Resume.
  if (FStopping)
    throw EKRPrinterHostFailure("the service stopped; nothing was sent");
  FHosts.push_back(&AHost);
}

void TKRPrinterHosts::Remove(TKRPrinterHost& AHost) noexcept {
  {
    const std::lock_guard lock(FLock);
    const auto found = std::find(FHosts.begin(), FHosts.end(), &AHost);
    if (found != FHosts.end())
      FHosts.erase(found);
  }
  // Stop waits on this notification to see the list empty.
  FChanged.notify_all();
}

size_t TKRPrinterHosts::Count() const {
  const std::lock_guard lock(FLock);
  return FHosts.size();
}

// Waits up to AGrace for the hosts to leave, then ends the remaining ones and waits up to AGrace
// again, so a stop can take twice AGrace; FStopping stays set until Resume.
void TKRPrinterHosts::Stop(std::chrono::milliseconds AGrace) {
  std::unique_lock lock(FLock);
  FStopping = true;
  FChanged.notify_all();  // the media waiting for a port give up
  if (!FChanged.wait_for(lock, AGrace, [&] { return FHosts.empty(); })) {
    // Under the lock: a host is taken off the list before its process is reaped, so no process
    // id is signalled after it could have been reused.
    for (TKRPrinterHost* host : FHosts)
      host->EndForStop();
    FChanged.wait_for(lock, AGrace, [&] { return FHosts.empty(); });
  }
}

void TKRPrinterHosts::Resume() {
  const std::lock_guard lock(FLock);
  FStopping = false;
}

// One registry for the whole program, built on the first call; the language makes that
// construction thread-safe.
TKRPrinterHosts& PrinterHosts() {
  static TKRPrinterHosts hosts;
  return hosts;
}

}  // namespace fb
