// How printer libraries run: the options, one medium at a time per port, and the printer hosts
// that a stop of the listener ends.

#include "fiscal/PrinterHosts.h"

#include "fiscal/PrinterHostProcess.h"
#include "platform/Paths.h"

#include <algorithm>
#include <utility>

namespace fb {

namespace {

std::mutex OptionsLock;
std::function<TPrinterOptions()> OptionsSource;

// The current folder; empty when it cannot be told (it has been deleted).
std::string CurrentFolderOrNothing() {
  try {
    return CurrentDirectory();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void SetPrinterOptionsSource(std::function<TPrinterOptions()> ASource) {
  const std::lock_guard lock(OptionsLock);
  OptionsSource = std::move(ASource);
}

TPrinterOptions PrinterOptions() {
  std::function<TPrinterOptions()> source;
  {
    const std::lock_guard lock(OptionsLock);
    source = OptionsSource;
  }
  return source ? source() : TPrinterOptions();
}

TPrinterHosts::TPortTurn::TPortTurn(TPrinterHosts& AOwner, int32_t APort, uint64_t ATicket)
    : FOwner(&AOwner), FPort(APort), FTicket(ATicket) {}

TPrinterHosts::TPortTurn::TPortTurn(TPortTurn&& AOther) noexcept
    : FOwner(std::exchange(AOther.FOwner, nullptr)), FPort(AOther.FPort), FTicket(AOther.FTicket) {}

TPrinterHosts::TPortTurn::~TPortTurn() {
  if (FOwner != nullptr)
    FOwner->GiveBack(FPort, FTicket);
}

TPrinterHosts::TPortTurn TPrinterHosts::WaitForPort(int32_t APort,
                                                    std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  std::unique_lock lock(FLock);
  if (FStopping)
    throw EPrinterHostFailure("the service stopped; nothing was sent");
  const uint64_t ticket = ++FNextTicket;
  auto& queue = FPorts[APort];
  queue.push_back(ticket);
  const bool turn = FChanged.wait_until(lock, deadline, [&] {
    const auto& waiting = FPorts[APort];
    return FStopping || waiting.front() == ticket;
  });
  if (turn && !FStopping)
    return TPortTurn(*this, APort, ticket);
  auto& waiting = FPorts[APort];
  waiting.erase(std::find(waiting.begin(), waiting.end(), ticket));
  if (waiting.empty())
    FPorts.erase(APort);
  // The next in line may be this one's successor.
  FChanged.notify_all();
  if (FStopping)
    throw EPrinterHostFailure("the service stopped; nothing was sent");
  throw EPrinterHostFailure(
      "the port was busy with another job for more than " +
      std::to_string(std::chrono::ceil<std::chrono::seconds>(ATimeout).count()) +
      " s; nothing was sent");
}

void TPrinterHosts::GiveBack(int32_t APort, uint64_t ATicket) noexcept {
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
  FChanged.notify_all();
}

TPrinterHosts::~TPrinterHosts() {
  std::unique_lock lock(FLock);
  EndSpares(lock);
}

std::unique_ptr<TChildProcess> TPrinterHosts::TakeProcess(const std::string& AProgram) {
  const std::string folder = CurrentFolderOrNothing();
  std::unique_ptr<TChildProcess> ready;
  std::unique_ptr<TChildProcess> stale;  // ended outside the lock
  {
    const std::lock_guard lock(FLock);
    if (FStopping)
      throw EPrinterHostFailure("the service stopped; nothing was sent");
    const auto spare = std::find_if(FSpares.begin(), FSpares.end(), [&](const TSpare& ASpare) {
      return ASpare.Program == AProgram;
    });
    if (spare != FSpares.end()) {
      // One started in another folder would run the library there.
      (spare->Folder == folder && !folder.empty() ? ready : stale) = std::move(spare->Process);
      FSpares.erase(spare);
    }
  }
  stale.reset();
  // One that has ended meanwhile (killed from outside) is of no use.
  if (ready && !ready->Wait(TDeadline()))
    return ready;
  ready.reset();
  return std::make_unique<TChildProcess>(AProgram, std::vector<std::string>(), nullptr);
}

void TPrinterHosts::WantSpare(const std::string& AProgram) noexcept {
  if (FStopping || std::find(FWanted.begin(), FWanted.end(), AProgram) != FWanted.end())
    return;
  try {
    FWanted.push_back(AProgram);
    if (!FStarter.joinable()) {
      FStarterEnding = false;
      FStarter = std::thread([this] { StartSpares(); });
    }
  } catch (const std::exception&) {
    // No process ahead: the next medium starts its own.
  }
}

void TPrinterHosts::StartSpares() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [&] { return FStarterEnding || (!FWanted.empty() && !FStopping); });
    if (FStarterEnding)
      return;
    const std::string program = FWanted.back();
    FWanted.pop_back();
    // The folder before and after the start: the process runs in it only if it did not change.
    const std::string folder = CurrentFolderOrNothing();
    const auto ready = [&](const TSpare& ASpare) {
      return ASpare.Program == program && ASpare.Folder == folder;
    };
    // One ready here already serves the next medium: a second would only be started to be ended.
    if (std::any_of(FSpares.begin(), FSpares.end(), ready))
      continue;
    lock.unlock();
    std::unique_ptr<TChildProcess> process;
    try {
      process = std::make_unique<TChildProcess>(program, std::vector<std::string>(), nullptr);
    } catch (const EChildProcessError&) {
      // The medium starts one itself and reports why it cannot.
    }
    const bool sameFolder = !folder.empty() && CurrentFolderOrNothing() == folder;
    lock.lock();
    if (process && sameFolder && !FStopping && !FStarterEnding &&
        !std::any_of(FSpares.begin(), FSpares.end(), ready)) {
      // It takes the place of one started in another folder, which no medium would take.
      const auto stale = std::find_if(FSpares.begin(), FSpares.end(), [&](const TSpare& ASpare) {
        return ASpare.Program == program;
      });
      if (stale == FSpares.end()) {
        FSpares.push_back({program, folder, std::move(process)});
      } else {
        stale->Folder = folder;
        std::swap(stale->Process, process);
      }
    }
    if (process) {
      // Ended outside the lock: the kill and the wait take a moment.
      lock.unlock();
      process.reset();
      lock.lock();
    }
  }
}

void TPrinterHosts::EndSpares(std::unique_lock<std::mutex>& ALock) {
  std::vector<TSpare> spares = std::move(FSpares);
  FSpares.clear();
  FWanted.clear();
  FStarterEnding = true;
  std::thread starter = std::move(FStarter);
  ALock.unlock();
  FChanged.notify_all();
  if (starter.joinable())
    starter.join();
  spares.clear();
  ALock.lock();
}

size_t TPrinterHosts::Spares() const {
  const std::lock_guard lock(FLock);
  return FSpares.size();
}

size_t TPrinterHosts::Queued(int32_t APort) const {
  const std::lock_guard lock(FLock);
  const auto port = FPorts.find(APort);
  return port == FPorts.end() ? 0 : port->second.size();
}

void TPrinterHosts::Add(TPrinterHostProcess& AHost) {
  const std::lock_guard lock(FLock);
  if (FStopping)
    throw EPrinterHostFailure("the service stopped; nothing was sent");
  FHosts.push_back(&AHost);
}

void TPrinterHosts::Remove(TPrinterHostProcess& AHost) noexcept {
  {
    const std::lock_guard lock(FLock);
    const auto found = std::find(FHosts.begin(), FHosts.end(), &AHost);
    if (found != FHosts.end())
      FHosts.erase(found);
    // Started once the medium is over, so that the start takes nothing from the medium.
    WantSpare(AHost.Program());
  }
  FChanged.notify_all();
}

size_t TPrinterHosts::Count() const {
  const std::lock_guard lock(FLock);
  return FHosts.size();
}

void TPrinterHosts::Stop(std::chrono::milliseconds AGrace) {
  std::unique_lock lock(FLock);
  FStopping = true;
  FChanged.notify_all();  // the media waiting for a port give up
  if (!FChanged.wait_for(lock, AGrace, [&] { return FHosts.empty(); })) {
    // Under the lock: a host is taken off the list before its process is reaped, so no process
    // id is signalled after it could have been reused.
    for (TPrinterHostProcess* host : FHosts)
      host->EndForStop();
    FChanged.wait_for(lock, AGrace, [&] { return FHosts.empty(); });
  }
  // Only now: a host at work may have asked for a process ahead as it ended.
  EndSpares(lock);
}

void TPrinterHosts::Resume() {
  const std::lock_guard lock(FLock);
  FStopping = false;
}

TPrinterHosts& PrinterHosts() {
  static TPrinterHosts hosts;
  return hosts;
}

}  // namespace fb
