// How printer libraries run: the options, one medium at a time per port, and the printer hosts
// that a stop of the listener ends.

#pragma once

#include "platform/ChildProcess.h"
#include "platform/Errors.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fb {

/// What went wrong with a printer library's host or port, in words for the medium's message
/// ("ended by signal 11", "did not answer within 30 s").
FB_DECLARE_ERROR(EPrinterHostFailure, EError);
/// The printer host program could not be started (its file missing, or a program that the system
/// cannot run): nothing reached the library.
FB_DECLARE_ERROR(EPrinterHostNotStarted, EPrinterHostFailure);

/// How printer libraries run; read anew for every COM medium.
struct TPrinterOptions {
  /// Each medium's library in a printer host process of its own ("PrinterIsolation").
  bool Isolated = true;
  /// How long one call into a library, and a medium's wait for its port, may take
  /// ("PrinterCallTimeout").
  std::chrono::milliseconds CallTimeout{std::chrono::seconds(30)};
  /// The folder of the printer host programs (ending in a separator); empty: the running
  /// program's own, where they are installed.
  std::string HostFolder;
};

/// Sets where PrinterOptions comes from (the program reads the settings file); without a source
/// the defaults hold.
void SetPrinterOptionsSource(std::function<TPrinterOptions()> ASource);
/// The options as the source gives them now.
TPrinterOptions PrinterOptions();

class TPrinterHostProcess;

/// The process's ports and printer hosts. The media naming one port take turns in the order in
/// which they asked; different ports run side by side. When a medium ends, a host process is
/// started ahead for the next one, so that a medium does not wait for a process to start; each
/// process serves one medium only. When the listener stops, the hosts still running get a moment to
/// finish their call and are then ended, so that the stop never waits for a library that hangs.
class TPrinterHosts {
 public:
  /// A medium's turn at its port, given back when the object goes.
  class TPortTurn {
   public:
    TPortTurn(TPortTurn&& AOther) noexcept;
    TPortTurn& operator=(TPortTurn&&) = delete;
    TPortTurn(const TPortTurn&) = delete;
    ~TPortTurn();

   private:
    friend class TPrinterHosts;
    TPortTurn(TPrinterHosts& AOwner, int32_t APort, uint64_t ATicket);
    TPrinterHosts* FOwner;
    int32_t FPort;
    uint64_t FTicket;
  };

  TPrinterHosts() = default;
  /// Ends the processes started ahead.
  ~TPrinterHosts();
  TPrinterHosts(const TPrinterHosts&) = delete;
  TPrinterHosts& operator=(const TPrinterHosts&) = delete;

  /// Waits for APort's turn, after every medium that asked before; raises EPrinterHostFailure
  /// when the port stays busy for ATimeout or the listener stops meanwhile.
  TPortTurn WaitForPort(int32_t APort, std::chrono::milliseconds ATimeout);

  /// The media holding or waiting for APort now.
  /// For extension: no caller in this program; the tests watch the queue through it.
  size_t Queued(int32_t APort) const;

  /// A printer host process of AProgram for a medium about to begin: the one started ahead, if
  /// it is ready and runs in the current folder, else one started now. Raises
  /// EPrinterHostFailure while the listener stops, EChildProcessError when the program cannot
  /// be started.
  std::unique_ptr<TChildProcess> TakeProcess(const std::string& AProgram);
  /// The processes started ahead and ready now.
  /// For extension: no caller in this program; the tests watch the spare hosts through it.
  size_t Spares() const;

  /// Lists a host that has started; raises EPrinterHostFailure while the listener stops.
  void Add(TPrinterHostProcess& AHost);
  /// Takes a host off the list before its process goes, and has a process of its program started
  /// ahead for the next medium.
  void Remove(TPrinterHostProcess& AHost) noexcept;
  /// The hosts listed now.
  size_t Count() const;

  /// The listener stops: no port is handed out and no host starts any more; the hosts running
  /// may finish their call for AGrace, then every one left is ended. Returns when none is left
  /// running or a further AGrace has passed.
  void Stop(std::chrono::milliseconds AGrace);
  /// The listener starts: ports and hosts are available again.
  void Resume();

 private:
  // A process started ahead, and the folder it runs in.
  struct TSpare {
    std::string Program;
    std::string Folder;
    std::unique_ptr<TChildProcess> Process;
  };

  void GiveBack(int32_t APort, uint64_t ATicket) noexcept;
  // Has a process of AProgram started ahead, unless one is wanted already; FLock held.
  void WantSpare(const std::string& AProgram) noexcept;
  // The loop of the thread that starts the processes ahead.
  void StartSpares();
  // Ends the thread that starts processes ahead and the processes ready; FLock held by ALock.
  void EndSpares(std::unique_lock<std::mutex>& ALock);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopping = false;
  uint64_t FNextTicket = 0;
  // The media holding or waiting for each port, the holder first.
  std::map<int32_t, std::deque<uint64_t>> FPorts;
  std::vector<TPrinterHostProcess*> FHosts;
  std::vector<TSpare> FSpares;       // at most one per program
  std::vector<std::string> FWanted;  // the programs to start a process ahead for
  // A thread of its own, so that no medium waits for a start.
  std::thread FStarter;
  bool FStarterEnding = false;
};

/// The process's one list of ports and hosts.
TPrinterHosts& PrinterHosts();

}  // namespace fb
