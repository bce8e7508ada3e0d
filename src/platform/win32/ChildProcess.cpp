#include "platform/ChildProcess.h"

#include "platform/SysError.h"
#include "platform/win32/WideText.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace fb {

namespace {

[[noreturn]] void RaiseSystemError(const std::string& AWhat) {
  throw EChildProcessError(AWhat + ": " + SysErrorMessage(int(GetLastError())));
}

// A handle closed when the object goes.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE AHandle) : FHandle(AHandle == INVALID_HANDLE_VALUE ? nullptr : AHandle) {}
  THandle(THandle&& AOther) noexcept : FHandle(std::exchange(AOther.FHandle, nullptr)) {}
  THandle& operator=(THandle&& AOther) noexcept {
    if (this != &AOther) {
      Close();
      FHandle = std::exchange(AOther.FHandle, nullptr);
    }
    return *this;
  }
  ~THandle() { Close(); }
  HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }
  void Close() noexcept {
    if (FHandle != nullptr)
      CloseHandle(std::exchange(FHandle, nullptr));
  }

 private:
  HANDLE FHandle = nullptr;
};

// Milliseconds until ADeadline for a wait, rounded up so that it never ends early.
DWORD WaitTimeout(TDeadline ADeadline) {
  const auto left = ADeadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<int64_t>(ms, 60 * 60 * 1000));
}

// A job of its own for one child: what the child starts joins it too, and it ends with the job,
// which the system closes also when the service ends, however it ends.
THandle ChildJob() {
  THandle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

// A pipe whose server end the parent keeps (overlapped, so that waits on it can end) and whose
// client end the child inherits.
struct TPipePair {
  THandle Server;
  THandle Client;
};

TPipePair CreatePipePair(DWORD AServerAccess, DWORD AClientAccess, const char* AWhat) {
  static std::atomic<unsigned> counter{0};
  wchar_t name[96];
  swprintf(name, 96, L"\\\\.\\pipe\\fiscal-bridge-%lu-%u", GetCurrentProcessId(), ++counter);
  TPipePair pair;
  pair.Server = THandle(
      CreateNamedPipeW(name, AServerAccess | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 64 * 1024, 64 * 1024, 0, nullptr));
  if (!pair.Server)
    RaiseSystemError(std::string("Could not create the ") + AWhat);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pair.Client = THandle(CreateFileW(name, AClientAccess, 0, &inheritable, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pair.Client)
    RaiseSystemError(std::string("Could not open the ") + AWhat);
  return pair;
}

// An argument quoted for the command line as the C runtime splits it.
std::wstring Quoted(const std::wstring& AArgument) {
  if (!AArgument.empty() && AArgument.find_first_of(L" \t\"") == std::wstring::npos)
    return AArgument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : AArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// One overlapped transfer on a pipe end, with the buffer it reads into.
struct TTransfer {
  OVERLAPPED Overlapped{};
  THandle Event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool Pending = false;
  std::array<char, 16 * 1024> Buffer{};

  // Begins reading from APipe; false when the pipe has ended.
  bool StartRead(HANDLE APipe) {
    ResetEvent(Event.Get());
    Overlapped = OVERLAPPED{};
    Overlapped.hEvent = Event.Get();
    if (ReadFile(APipe, Buffer.data(), DWORD(Buffer.size()), nullptr, &Overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      Pending = true;
      return true;
    }
    return false;
  }
  // The bytes of a finished transfer in ACount; false when the pipe has ended.
  bool Finish(HANDLE APipe, DWORD& ACount) {
    Pending = false;
    ACount = 0;
    return GetOverlappedResult(APipe, &Overlapped, &ACount, FALSE) != FALSE;
  }
  // Cancels a transfer still under way and waits until the system has let go of the buffer.
  void Cancel(HANDLE APipe) noexcept {
    if (!Pending)
      return;
    CancelIoEx(APipe, &Overlapped);
    DWORD count = 0;
    GetOverlappedResult(APipe, &Overlapped, &count, TRUE);
    Pending = false;
  }
};

}  // namespace

std::string DescribeChildEnd(const TChildEnd& AEnd) {
  if (AEnd.Abnormal) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(AEnd.Code));
    return std::string("ended by exception ") + code;
  }
  return "exited with code " + std::to_string(AEnd.Code);
}

struct TChildProcess::TImpl {
  TOutputSink Output;
  THandle Process;
  // Declared before the pipes: it goes, and ends what is left in it, after they are closed.
  THandle Job;
  DWORD Id = 0;
  THandle Channel;
  THandle OutputPipe;
  TTransfer ChannelRead;
  TTransfer ChannelWrite;
  TTransfer OutputRead;
  bool OutputEnded = false;
  std::atomic<bool> Ended{false};

  ~TImpl() {
    ChannelRead.Cancel(Channel.Get());
    ChannelWrite.Cancel(Channel.Get());
    OutputRead.Cancel(OutputPipe.Get());
  }

  // Keeps a read of the output under way; false once the output has ended.
  bool OutputReading() {
    if (OutputEnded)
      return false;
    if (!OutputRead.Pending && !OutputRead.StartRead(OutputPipe.Get()))
      OutputEnded = true;
    return !OutputEnded;
  }

  void PassOnOutput() {
    DWORD count = 0;
    if (!OutputRead.Finish(OutputPipe.Get(), count)) {
      OutputEnded = true;
      return;
    }
    if (Output && count > 0)
      Output(std::string_view(OutputRead.Buffer.data(), count));
  }

  // Waits for AEvent, passing on output meanwhile; false at the deadline.
  bool WaitFor(HANDLE AEvent, TDeadline ADeadline) {
    for (;;) {
      HANDLE events[2] = {AEvent, nullptr};
      DWORD count = 1;
      if (OutputReading())
        events[count++] = OutputRead.Event.Get();
      const DWORD woken = WaitForMultipleObjects(count, events, FALSE, WaitTimeout(ADeadline));
      if (woken == WAIT_OBJECT_0)
        return true;
      if (woken == WAIT_OBJECT_0 + 1) {
        PassOnOutput();
        continue;
      }
      if (woken == WAIT_TIMEOUT || std::chrono::steady_clock::now() >= ADeadline)
        return false;
      return true;  // a failed wait: the call that follows reports it
    }
  }
};

TChildProcess::TChildProcess(const std::string& AProgram,
                             const std::vector<std::string>& AArguments, TOutputSink AOutput)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Output = std::move(AOutput);
  TPipePair channel =
      CreatePipePair(PIPE_ACCESS_DUPLEX, GENERIC_READ | GENERIC_WRITE, "channel of a child");
  TPipePair output = CreatePipePair(PIPE_ACCESS_INBOUND, GENERIC_WRITE, "output pipe");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const THandle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nothing)
    RaiseSystemError("Could not open NUL");

  // Only these three handles reach the child, whatever else is inheritable at this moment.
  std::array<HANDLE, 3> inherited = {channel.Client.Get(), output.Client.Get(), nothing.Get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> listMemory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
    RaiseSystemError("Could not prepare the start of " + AProgram);
  const struct TListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST List;
    ~TListEnd() { DeleteProcThreadAttributeList(List); }
  } listEnd{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    RaiseSystemError("Could not prepare the start of " + AProgram);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.Get();
  startup.StartupInfo.hStdOutput = output.Client.Get();
  startup.StartupInfo.hStdError = output.Client.Get();
  startup.lpAttributeList = list;

  const std::wstring program = win32::Wide(AProgram);
  std::wstring commandLine = Quoted(program);
  for (const auto& argument : AArguments)
    commandLine += L" " + Quoted(win32::Wide(argument));
  commandLine += L" " + std::to_wstring(reinterpret_cast<uintptr_t>(channel.Client.Get())) + L" " +
                 std::to_wstring(GetCurrentProcessId());

  PROCESS_INFORMATION started{};
  // No console: a Ctrl+C or a closed console window reaches only the service, which ends its
  // children itself. Suspended until it is in the job, so that no moment of it runs outside.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &started)) {
    RaiseSystemError("Could not start " + AProgram);
  }
  FImpl->Process = THandle(started.hProcess);
  const THandle thread(started.hThread);
  FImpl->Id = started.dwProcessId;
  FImpl->Job = ChildJob();
  if (!FImpl->Job || !AssignProcessToJobObject(FImpl->Job.Get(), started.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(started.hProcess, ERROR_ACCESS_DENIED);
    WaitForSingleObject(started.hProcess, INFINITE);
    throw EChildProcessError("Could not tie " + AProgram +
                             " to the service: " + SysErrorMessage(int(error)));
  }
  ResumeThread(thread.Get());
  FImpl->Channel = std::move(channel.Server);
  FImpl->OutputPipe = std::move(output.Server);
}

TChildProcess::~TChildProcess() {
  if (!FImpl->Ended) {
    Kill();
    WaitForSingleObject(FImpl->Process.Get(), INFINITE);
  }
}

bool TChildProcess::Send(std::string_view ABytes, TDeadline ADeadline) {
  TTransfer& write = FImpl->ChannelWrite;
  while (!ABytes.empty()) {
    ResetEvent(write.Event.Get());
    write.Overlapped = OVERLAPPED{};
    write.Overlapped.hEvent = write.Event.Get();
    const DWORD size = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1 << 20));
    if (!WriteFile(FImpl->Channel.Get(), ABytes.data(), size, nullptr, &write.Overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    write.Pending = true;
    if (!FImpl->WaitFor(write.Event.Get(), ADeadline)) {
      write.Cancel(FImpl->Channel.Get());
      return false;
    }
    DWORD count = 0;
    if (!write.Finish(FImpl->Channel.Get(), count))
      return false;
    ABytes.remove_prefix(count);
  }
  return true;
}

TChildProcess::TReceived TChildProcess::Receive(std::string& AInto, TDeadline ADeadline) {
  TTransfer& read = FImpl->ChannelRead;
  for (;;) {
    // A read left under way by a wait that timed out is still the one to finish.
    if (!read.Pending && !read.StartRead(FImpl->Channel.Get()))
      return TReceived::Closed;
    if (!FImpl->WaitFor(read.Event.Get(), ADeadline))
      return TReceived::TimedOut;
    DWORD count = 0;
    if (!read.Finish(FImpl->Channel.Get(), count))
      return TReceived::Closed;
    if (count > 0) {
      AInto.append(read.Buffer.data(), count);
      return TReceived::Data;
    }
  }
}

void TChildProcess::Kill() noexcept {
  if (!FImpl->Ended)
    TerminateJobObject(FImpl->Job.Get(), ERROR_PROCESS_ABORTED);
}

std::optional<TChildEnd> TChildProcess::Wait(TDeadline ADeadline) {
  if (!FImpl->Ended && !FImpl->WaitFor(FImpl->Process.Get(), ADeadline))
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(FImpl->Process.Get(), &code);
  FImpl->Ended = true;
  // What the child started ends with it.
  TerminateJobObject(FImpl->Job.Get(), ERROR_PROCESS_ABORTED);
  // Only what is there already: a process the child started may hold the pipe open.
  while (FImpl->OutputReading() &&
         WaitForSingleObject(FImpl->OutputRead.Event.Get(), 0) == WAIT_OBJECT_0)
    FImpl->PassOnOutput();
  // Exception codes have the two high bits set (0xC0000005 for an access violation).
  return TChildEnd{code >= 0xC0000000u, code};
}

void TChildProcess::SetOutput(TOutputSink AOutput) {
  FImpl->Output = std::move(AOutput);
}

int64_t TChildProcess::Id() const {
  return FImpl->Id;
}

// The parent's job object ends this process, and what it started, with the parent.
struct TParentChannel::TWatch {};

TParentChannel::TParentChannel(const std::vector<std::string>& AArguments) {
  uintptr_t handle = 0;
  const size_t count = AArguments.size();
  if (count < 3 || std::sscanf(AArguments[count - 2].c_str(), "%zu", &handle) != 1 || handle == 0) {
    throw EChildProcessError("No channel to a parent in the arguments");
  }
  // The parent's job ends this process with the parent; nothing to do here.
  FHandle = static_cast<std::intptr_t>(handle);
  FArguments.assign(AArguments.begin() + 1, AArguments.end() - 2);
}

TParentChannel::~TParentChannel() {
  CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

bool TParentChannel::Read(char* AData, size_t ASize) {
  while (ASize > 0) {
    DWORD count = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(ASize, 1 << 20));
    if (!ReadFile(reinterpret_cast<HANDLE>(FHandle), AData, size, &count, nullptr) || count == 0)
      return false;
    AData += count;
    ASize -= count;
  }
  return true;
}

bool TParentChannel::Write(std::string_view ABytes) {
  while (!ABytes.empty()) {
    DWORD count = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(ABytes.size(), 1 << 20));
    if (!WriteFile(reinterpret_cast<HANDLE>(FHandle), ABytes.data(), size, &count, nullptr) ||
        count == 0) {
      return false;
    }
    ABytes.remove_prefix(count);
  }
  return true;
}

namespace {

LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* AException) {
  TerminateProcess(GetCurrentProcess(), AException->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void AdoptOrphans() {
  // The job object of each child holds what the child starts, and ends it as the child's
  // object goes.
}

void EndChildren() noexcept {
  // The parent's job object ends them once the parent is done with this process.
}

void EndAtOnceOnFault() noexcept {
  // No dialog box waits for a user who is not there; the process ends with the exception's code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithExceptionCode);
}

}  // namespace fb
