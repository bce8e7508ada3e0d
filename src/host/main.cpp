// fiscal-printer-host: runs one printer library for the service, so that a library that crashes,
// ends the process or hangs takes only this process with it. The service starts one for each COM
// medium and ends it after the medium; it speaks to it over the channel in its arguments. Every
// process the library starts ends with the host: as the host ends, when the service goes, and
// when the service kills the host.

#include "host/PrinterHostProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/ComponentModel.h"
#include "platform/GuardedBuffer.h"
#include "printerlib/PrinterLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace fb;

// A fault in the library must end this process with its own signal, as the service reports it;
// the sanitizers of a test build would otherwise catch it and exit with a code of their own. The
// names are the sanitizer runtimes' own hooks.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:"
         "detect_leaks=0";
}
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0";
}

namespace {

/// The library and the buffers it writes into, and the answer to each call.
class TPrinterHost {
 public:
  TPrinterHost() : FResponse(kPrinterBufferSize), FStatus(kPrinterBufferSize) {}

  /// The reply to one call's payload; AEnd becomes true after Unload.
  std::string Answer(std::string_view APayload, bool& AEnd) {
    TFrameReader call(APayload);
    TFrameWriter reply(call.Call());
    switch (call.Call()) {
      case TPrinterHostCall::Load: {
        const std::string name(call.Text());
        call.End();
        std::string reason;
        const bool loaded = FLibrary.Load(name, reason);
        reply.Byte(loaded ? 1 : 0).Byte(loaded ? FLibrary.Exports() : 0).Text(reason);
        break;
      }
      case TPrinterHostCall::InitComm: {
        const int32_t port = call.SignedNumber();
        call.End();
        reply.Number(static_cast<uint32_t>(FLibrary.InitComm(port)));
        break;
      }
      case TPrinterHostCall::WriteCommand: {
        const int32_t handle = call.SignedNumber();
        const uint32_t code = call.Number();
        const std::string data(call.Text());
        call.End();
        const TWriteResult result =
            FLibrary.WriteCommand(handle, code, data, Buffer(FResponse), Buffer(FStatus));
        reply.Byte(static_cast<uint8_t>(result.Status)).Text(result.Response);
        break;
      }
      case TPrinterHostCall::CloseComm: {
        const int32_t handle = call.SignedNumber();
        call.End();
        FLibrary.CloseComm(handle);
        break;
      }
      case TPrinterHostCall::Unload:
        call.End();
        FLibrary.Unload();
        AEnd = true;
        break;
      default:
        throw EPrinterHostProtocolError("a call of unknown kind " +
                                        std::to_string(int(call.Call())));
    }
    return reply.Frame();
  }

 private:
  static TPrinterBuffer Buffer(const TGuardedBuffer& ABuffer) {
    return TPrinterBuffer(ABuffer.Data(), kPrinterBufferSize);
  }

  TPrinterLibrary FLibrary;
  // A library that writes past its 256 bytes faults at once, and is reported as the fault it is.
  TGuardedBuffer FResponse;
  TGuardedBuffer FStatus;
};

/// Reads one frame's payload; false when the channel has ended.
bool ReadPayload(TParentChannel& AChannel, std::string& APayload) {
  char header[4];
  if (!AChannel.Read(header, sizeof header))
    return false;
  const uint32_t length = FramePayloadLength(header);
  if (length == 0 || length > kMaxPrinterHostPayload)
    throw EPrinterHostProtocolError("a frame of " + std::to_string(length) + " bytes");
  APayload.resize(length);
  return AChannel.Read(APayload.data(), length);
}

}  // namespace

int main(int argc, char* argv[]) {
  EndAtOnceOnFault();
  try {
    bool end = false;
    {
      // The library is loaded and called on this thread only, which is prepared for COM as the
      // service's workers are (a vendor's library may use COM objects); released after the
      // library is gone.
      const TComponentModelScope com;
      TParentChannel channel(std::vector<std::string>(argv, argv + argc));
      TPrinterHost host;
      std::string payload;
      while (!end && ReadPayload(channel, payload)) {
        if (!channel.Write(host.Answer(payload, end))) {
          EndChildren();
          return 1;
        }
      }
      EndChildren();
    }
    if (end) {
      // The library is gone with its own clean-up; what is left to tear down is this process's,
      // and the service waits for it to end. Only what the library left in the output buffers
      // is kept.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return 0;
  } catch (const std::exception& AError) {
    EndChildren();
    // Goes to the service's log, like anything else the host writes.
    std::cerr << "fiscal-printer-host: " << AError.what() << std::endl;
    return 2;
  }
}
