// The calls into a printer maker's library: made in this process, or in a printer host.

#include "fiscal/PrinterLibraryCalls.h"

#include "fiscal/PrinterHostProcess.h"
#include "host/PrinterHostProtocol.h"
#include "printerlib/PrinterLibrary.h"

#include <array>
#include <optional>
#include <utility>

namespace fb {

namespace {

// Forwards each call to a TPrinterLibrary loaded into this same process, so a fault in the library
// is a fault here.
class TInProcessLibrary final : public TPrinterLibraryCalls {
 public:
  bool Load(const std::string& AFileName, std::string& AReason) override {
    return FLibrary.Load(AFileName, AReason);
  }
  bool HasExport(const char* AName) const override { return FLibrary.HasExport(AName); }
  int32_t InitComm(int32_t APort) override { return FLibrary.InitComm(APort); }
  // The response and status buffers are new on each call and live only for it; TWriteResult
  // carries out what is kept from them.
  TWriteResult WriteCommand(int32_t AHandle, uint32_t ACommand, const std::string& AData) override {
    std::array<char, kPrinterBufferSize> response;
    std::array<char, kPrinterBufferSize> status;
    return FLibrary.WriteCommand(AHandle, ACommand, AData, response, status);
  }
  void CloseComm(int32_t AHandle) override { FLibrary.CloseComm(AHandle); }
  void Unload() override { FLibrary.Unload(); }

 private:
  TPrinterLibrary FLibrary;
};

// Sends each call as one frame to a TPrinterHostProcess and decodes the reply's fields. Load must
// come first, because it starts the host that every other call reaches through FHost.
class THostedLibrary final : public TPrinterLibraryCalls {
 public:
  THostedLibrary(std::string AHostFolder, int32_t APort, std::chrono::milliseconds ACallTimeout)
      : FHostFolder(std::move(AHostFolder)), FPort(APort), FCallTimeout(ACallTimeout) {}

  bool Load(const std::string& AFileName, std::string& AReason) override {
    // Starts a new host process for this library and port. This is why a Load after Unload works
    // again.
    FHost.emplace(PrinterHostProgram(AFileName, FHostFolder), AFileName, FPort, FCallTimeout);
    bool loaded = false;
    // The reply's fields come in protocol order: the loaded flag byte, the exports bitmask byte,
    // then the loader's reason text.
    Call(TFrameWriter(TPrinterHostCall::Load).Text(AFileName), [&](TFrameReader& AReply) {
      loaded = AReply.Byte() != 0;
      // Keeps the exports bitmask so HasExport needs no round trip to the host.
      FExports = AReply.Byte();
      AReason = std::string(AReply.Text());
    });
    return loaded;
  }
  // Before Load, FExports is 0, so this answers false for every name.
  bool HasExport(const char* AName) const override { return (FExports & ExportBit(AName)) != 0; }
  int32_t InitComm(int32_t APort) override {
    int32_t handle = 0;
    // The port goes out as the bit pattern of a 32-bit number and the handle comes back signed. A
    // handle of -1 therefore travels as 0xFFFFFFFF and is read as -1 again.
    Call(TFrameWriter(TPrinterHostCall::InitComm).Number(static_cast<uint32_t>(APort)),
         [&](TFrameReader& AReply) { handle = AReply.SignedNumber(); });
    return handle;
  }
  TWriteResult WriteCommand(int32_t AHandle, uint32_t ACommand, const std::string& AData) override {
    TWriteResult result;
    // The fields are sent in the order the host reads them: handle, command code, then the data as
    // a length-prefixed text.
    Call(TFrameWriter(TPrinterHostCall::WriteCommand)
             .Number(static_cast<uint32_t>(AHandle))
             .Number(ACommand)
             .Text(AData),
         [&](TFrameReader& AReply) {
           // Status is the first byte of the library's status buffer, and the response is that
           // buffer's text up to its first zero byte.
           result.Status = static_cast<char>(AReply.Byte());
           result.Response = std::string(AReply.Text());
         });
    return result;
  }
  void CloseComm(int32_t AHandle) override {
    // The reply has no fields. The empty reader still lets Call check the reply's kind and that no
    // bytes are left over.
    Call(TFrameWriter(TPrinterHostCall::CloseComm).Number(static_cast<uint32_t>(AHandle)),
         [](TFrameReader&) {});
  }
  void Unload() override {
    // The Unload call goes first, while the host can still answer. Then the host is finished and
    // dropped, so no further call reaches it.
    Call(TFrameWriter(TPrinterHostCall::Unload), [](TFrameReader&) {});
    FHost->Finish();
    FHost.reset();
  }

 private:
  // Sends a call and reads its reply's fields with ARead; a reply that breaks the protocol ends
  // the host.
  template <class TRead>
  void Call(const TFrameWriter& ACall, TRead ARead) {
    // A host failure raised by this call passes straight through to the caller. Only protocol
    // errors in the reply are caught below.
    const std::string reply = FHost->Call(ACall.Frame());
    try {
      TFrameReader fields(reply);
      // A reply must repeat its call's kind. A 'W' call answered with 'I' raises here before any
      // field is read.
      fields.Expect(ACall.Call());
      ARead(fields);
      // Fails the frame if the reader left bytes unread.
      fields.End();
    } catch (const EPrinterHostProtocolError& AError) {
      FHost->Fail(std::string("answered out of protocol: ") + AError.what());
    }
  }

  std::string FHostFolder;
  int32_t FPort;
  std::chrono::milliseconds FCallTimeout;
  std::optional<TPrinterHostProcess> FHost;
  // The kExport* bits from the host's Load reply; 0 until a Load has answered.
  uint8_t FExports = 0;
};

}  // namespace

std::unique_ptr<TPrinterLibraryCalls> NewInProcessPrinterLibrary() {
  return std::make_unique<TInProcessLibrary>();
}

std::unique_ptr<TPrinterLibraryCalls> NewHostedPrinterLibrary(
    const std::string& AHostFolder, int32_t APort, std::chrono::milliseconds ACallTimeout) {
  return std::make_unique<THostedLibrary>(AHostFolder, APort, ACallTimeout);
}

}  // namespace fb
