// The fiscal printer's endpoints: print jobs, response files, cleanup and the computer's name.

#include "fiscal/KRVovedOvirAzozizeDEHandlers.h"

#include "fiscal/KRDLLCOMPortPrinter.h"
#include "fiscal/KRGetVersionHandler.h"
#include "fiscal/KRMedia.h"
#include "fiscal/KRVovedOvirAzozizeDEConsts.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace fb {

namespace {

// The copy of a COM medium's command lines, rewritten by every COM medium in the current folder.
constexpr const char* kCommandCopyFileName = "COMContent.txt";

// Text is encoded for a file this many code units at a time.
constexpr size_t kEncodeSlice = 64 * 1024;

// Writes text to a file in the ANSI code page, without byte-order mark, held without sharing.
// Encoded a slice at a time, so that a large medium is not held a second time in the code page.
void WriteAnsiFile(const std::string& APath, std::u16string_view AText) {
  TExclusiveFile file = TExclusiveFile::Create(APath);
  const TCodePage& codePage = AnsiCodePage();
  while (!AText.empty()) {
    size_t size = std::min(kEncodeSlice, AText.size());
    // A surrogate pair stays in one slice: the code page encodes it as one character.
    if (size < AText.size() && IsHighSurrogate(AText[size - 1]))
      ++size;
    file.WriteAll(codePage.Encode(AText.substr(0, size)));
    AText.remove_prefix(size);
  }
  file.Close();
}

// A member's text as JsonReadText gives it, without copying a string member: a medium's content
// can be large, and the request document keeps it anyway.
class TMemberText {
 public:
  TMemberText(const TJson& ADoc, std::u16string_view AName)
      : FValue(JsonReadDocument(ADoc, AName)) {
    if (!IsString())
      FText = JsonReadText(ADoc, AName);
  }
  std::u16string_view View() const {
    return IsString() ? std::u16string_view(FValue->AsString()) : std::u16string_view(FText);
  }

 private:
  bool IsString() const { return FValue && FValue->Kind() == TJsonKind::String; }

  TJson FValue;
  std::u16string FText;
};

// Writes the command lines, as received, each followed by CR LF.
void WriteCommandCopy(const std::vector<std::u16string_view>& ALines) {
  size_t size = 0;
  for (const auto line : ALines)
    size += line.size() + 2;
  std::u16string text;
  text.reserve(size);
  for (const auto line : ALines) {
    text += line;
    text += u"\r\n";
  }
  WriteAnsiFile(kCommandCopyFileName, text);
}

// Sends a COM medium's lines through the request's printer library until one is not accepted.
// ARunning ends false when the content has no lines, a line was refused, or the medium stopped
// because its library failed or its port stayed busy (raised with its message).
void WriteCOMMedium(const TJson& ARequest, const TJson& AItem, std::u16string_view AName,
                    bool& ARunning) {
  const TMemberText content(AItem, kMediaContent);
  TKRDLLCOMPortPrinter printer;
  const std::u16string dllName = JsonReadText(ARequest, kDll);
  try {
    printer.AssignDLLAndCOMPort(dllName, COMPortNumber(AName));
    // From here on the printer object releases port and library on every way out.
    const auto lines = SplitCommandLines(content.View());
    WriteCommandCopy(lines);
    ARunning = !lines.empty();
    for (const auto line : lines) {
      if (!ARunning)
        break;
      ARunning = printer.SendCommand(AnsiCodePage().Encode(line)).front() == '1';
    }
    printer.ReleaseDLLAndCOMPort();
  } catch (const EKRPrinterStopped&) {
    ARunning = false;
    throw;
  }
}

// Writes a file medium's content to its file, creating the folders on its path.
void WriteFileMedium(const TJson& AItem, std::u16string_view AName, TKRMessageList& AErrors) {
  const TMemberText content(AItem, kMediaContent);
  const std::string path = MediaFilePath(AName);
  const std::string folder = ExtractFilePath(path);
  if (folder.empty())
    throw EMediaError(std::string(SUnableToCreateDirectory));
  if (!ForceDirectories(folder)) {
    AErrors.Add(FormatText(SCannotCreateDirectory, Utf8ToUtf16(folder)));
    return;
  }
  WriteAnsiFile(path, content.View());
  // A written file leaves an empty message: a blank line that normalising thins out.
  AErrors.Add(FileExists(path) ? std::u16string() : FormatText(SCannotCreateFile, AName));
}

// The request's document. Execute has read a body sent as JSON already (PrepareRequest), and a
// large print job is not read twice; a body sent under another content type is read here.
TJson RequestDocument(const TzbWebServiceHandler& AHandler, const TWebRequest& ARequest) {
  if (AHandler.Request() && ARequest.ContentType() == "application/json")
    return AHandler.Request();
  return JsonParse(ARequest.Content());
}

TJson NewResponseItem(std::u16string_view AName, std::u16string AContent,
                      std::u16string_view ADescription) {
  const TJson item = TJsonValue::NewObject();
  item->SetString(kMediaName, std::u16string(AName));
  item->SetString(kMediaContent, std::move(AContent));
  item->SetString(kErrorDescription, std::u16string(ADescription));
  return item;
}

}  // namespace

bool TKRFiscPrinterRequestWebServiceHandler::HandleRequest(const TWebRequest& ARequest,
                                                           TWebResponse& AResponse) {
  const TJson request = RequestDocument(*this, ARequest);
  const TJson answer = TJsonValue::NewObject();
  TKRMessageList errors;
  bool running = true;
  JsonWalkMember(request, kMediaRequests, [&](const TJson& AItem) {
    try {
      const std::u16string name = JsonReadText(AItem, kMediaName);
      if (IsCOMMedium(name)) {
        WriteCOMMedium(request, AItem, name, running);
      } else {
        WriteFileMedium(AItem, name, errors);
      }
    } catch (const std::exception& AError) {
      errors.Add(ErrorCreatingResponse(AError));
    }
  });
  SetAnswerEnvelope(*answer, errors, TKRMessageList());
  AResponse.SetContent(JsonWrite(*answer));
  // Only the last COM medium's flag counts; false hands the request to the 400 fallback.
  return running;
}

bool TKRFiscPrinterResponseWebServiceHandler::HandleRequest(const TWebRequest& ARequest,
                                                            TWebResponse& AResponse) {
  const TJson request = RequestDocument(*this, ARequest);
  const TJson answer = TJsonValue::NewObject();
  const TJson items = TJsonValue::NewArray();
  answer->Set(kMediaResponses, items);
  TKRMessageList errors;
  TKRMessageList warnings;
  JsonWalkMember(request, kMediaResponses, [&](const TJson& AItem) {
    const std::u16string name = JsonReadText(AItem, kMediaName);
    if (IsCOMMedium(name)) {
      // The service drove the printer itself: there is no response file.
      items->Append(NewResponseItem(name, std::u16string(), kOK));
      return;
    }
    const bool eraseAtEnd = JsonReadBoolean(AItem, kEraseAtEnd);
    std::string path;
    try {
      path = MediaFilePath(name);
    } catch (const EMediaError& AError) {
      errors.Add(ErrorCreatingResponse(AError));
      return;
    }
    if (!FileExists(path)) {
      const std::u16string message = FormatText(SFileDoesNotExist, name);
      items->Append(NewResponseItem(name, std::u16string(), message));
      errors.Add(message);
      return;
    }
    try {
      TExclusiveFile file = TExclusiveFile::OpenRead(path);
      items->Append(NewResponseItem(name, AnsiCodePage().Decode(file.ReadAll()), kOK));
      file.Close();
      if (eraseAtEnd && !RemoveFile(path))
        warnings.Add(FormatText(SErrorDeletingFile, name));
    } catch (const std::exception& AError) {
      errors.Add(ErrorCreatingResponse(AError));
    }
  });
  SetAnswerEnvelope(*answer, errors, warnings);
  AResponse.SetContent(JsonWrite(*answer));
  return true;
}

bool TKRFiscPrinterCleanupWebServiceHandler::HandleRequest(const TWebRequest& ARequest,
                                                           TWebResponse& AResponse) {
  const TJson request = RequestDocument(*this, ARequest);
  const TJson answer = TJsonValue::NewObject();
  const TJson items = TJsonValue::NewArray();
  answer->Set(kMediaCleanup, items);
  TKRMessageList errors;
  TKRMessageList warnings;
  JsonWalkMember(request, kMediaCleanup, [&](const TJson& AItem) {
    const std::u16string name = JsonReadText(AItem, kMediaName);
    const TJson item = TJsonValue::NewObject();
    item->SetString(kMediaName, name);
    // COM media names are not told apart here: each name is a file to delete.
    try {
      const std::string path = MediaFilePath(name);
      if (FileExists(path)) {
        if (RemoveFile(path)) {
          // A deleted file is described like a missing one; only "fiscErrors" tells them apart.
          item->SetString(kErrorDescription, FormatText(SFileDoesNotExist, name));
        } else {
          const std::u16string message = FormatText(SErrorDeletingFile, name);
          item->SetString(kErrorDescription, message);
          warnings.Add(message);
        }
      } else {
        const std::u16string message = FormatText(SFileDoesNotExist, name);
        item->SetString(kErrorDescription, message);
        errors.Add(message);
      }
    } catch (const std::exception& AError) {
      errors.Add(ErrorCreatingResponse(AError));
    }
    items->Append(item);
  });
  SetAnswerEnvelope(*answer, errors, warnings);
  AResponse.SetContent(JsonWrite(*answer));
  return true;
}

std::string GetLocalComputerName() {
  return ComputerName();
}

bool TKRMachineNameHandler::HandleRequest(const TWebRequest&, TWebResponse& AResponse) {
  const TJson answer = TJsonValue::NewObject();
  try {
    answer->SetString(u"machineName", Utf8ToUtf16(GetLocalComputerName()));
  } catch (const std::exception& AError) {
    answer->SetString(u"error", Utf8ToUtf16(AError.what()));
  }
  AResponse.SetContent(JsonWrite(*answer));
  return true;
}

void RegisterHandlers() {
  using TRegistry = TzbWebServiceHandlerRegistry;
  TRegistry::RegisterHandler(TzbWebServiceHandlerClass::Of<TKRGetVersionHandler>());
  TRegistry::RegisterHandler(
      TzbWebServiceHandlerClass::Of<TKRFiscPrinterRequestWebServiceHandler>());
  TRegistry::RegisterHandler(
      TzbWebServiceHandlerClass::Of<TKRFiscPrinterResponseWebServiceHandler>());
  TRegistry::RegisterHandler(
      TzbWebServiceHandlerClass::Of<TKRFiscPrinterCleanupWebServiceHandler>());
  TRegistry::RegisterHandler(TzbWebServiceHandlerClass::Of<TKRMachineNameHandler>());
}

}  // namespace fb
