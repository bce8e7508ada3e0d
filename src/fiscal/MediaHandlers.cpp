// The fiscal printer's endpoints: print jobs, response files, cleanup and the computer's name.

#include "fiscal/MediaHandlers.h"

#include "fiscal/HealthHandler.h"
#include "fiscal/JobStateHandler.h"
#include "fiscal/Media.h"
#include "fiscal/MediaSettings.h"
#include "fiscal/MessageTexts.h"
#include "fiscal/SerialPrinter.h"
#include "fiscal/VersionHandler.h"
#include "http/StopSignal.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace fb {

namespace {

// The copy of a COM medium's command lines, rewritten by every COM medium in the current folder.
constexpr const char* kCommandCopyFileName = "COMContent.txt";

// Text is encoded for a file this many code units at a time.
constexpr size_t kEncodeSlice = 64 * 1024;

// Writes text to a file in the ANSI code page, without byte-order mark, held without sharing.
// Encoded a slice at a time, so that a large medium is not held a second time in the code page.
// The file is replaced whole: a program watching the folder, and a crash or a full disk midway,
// find the old content or the whole new one, never a part. A stop raised between two slices
// gives the write up (ERequestCut): the file keeps its old content.
void WriteAnsiFile(TReplacingFile AFile, std::u16string_view AText,
                   const TStopSignal& AStop = TStopSignal()) {
  TReplacingFile file = std::move(AFile);
  const TCodePage& codePage = AnsiCodePage();
  while (!AText.empty()) {
    if (AStop.Raised()) {
      throw ERequestCut(
          Format("The listener stopped before %s was written whole; the file was left as it was",
                 file.Name()));
    }
    size_t size = std::min(kEncodeSlice, AText.size());
    // A surrogate pair stays in one slice: the code page encodes it as one character.
    if (size < AText.size() && IsHighSurrogate(AText[size - 1]))
      ++size;
    file.WriteAll(codePage.Encode(AText.substr(0, size)));
    AText.remove_prefix(size);
  }
  file.Commit();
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

// A medium's start and end in the journal, for a request with an Idempotency-Key; without one it
// records nothing.
class TMediumProgress {
 public:
  explicit TMediumProgress(TJournalJob* AJob) : FJob(AJob) {}

  /// Records the start before anything of the medium is done; raises EJournalError.
  void Start(std::u16string_view AName, bool ACOM) {
    if (FJob)
      FIndex = FJob->MediumStarted(AName, ACOM);
  }
  /// Records a command line about to be handed to the printer; raises EJournalError, and the
  /// line must not be sent then.
  void LineHanded() {
    if (FJob && FIndex != kNotStarted)
      FJob->LineHanded(FIndex);
  }
  /// Keeps the printer's accept flag of the line handed last.
  void LineAnswered(bool AAccepted) {
    if (FJob && FIndex != kNotStarted)
      FJob->LineAnswered(FIndex, AAccepted);
  }
  /// Records the end with the messages the medium added; raises EJournalError.
  void End(std::u16string_view AErrors) {
    if (FJob && FIndex != kNotStarted)
      FJob->MediumEnded(FIndex, TrimControl(AErrors));
  }

 private:
  static constexpr size_t kNotStarted = SIZE_MAX;
  TJournalJob* FJob;
  size_t FIndex = kNotStarted;
};

// Runs AMedium for one item with its start and end journaled (for a keyed request); its failure
// and a record that cannot be written become messages in AErrors. False when a stop gave the
// medium up midway: it ends with that message, having changed nothing.
template <class TMedium>
bool RecordMedium(TJournalJob* AJob, std::u16string_view AName, bool ACOM, TMessageList& AErrors,
                  TMedium AMedium) {
  TMediumProgress progress(AJob);
  const size_t before = AErrors.Text().size();
  bool whole = true;
  try {
    progress.Start(AName, ACOM);
    AMedium(progress);
  } catch (const ERequestCut& ACut) {
    whole = false;
    AErrors.Add(ErrorCreatingResponse(ACut));
  } catch (const std::exception& AError) {
    AErrors.Add(ErrorCreatingResponse(AError));
  }
  try {
    progress.End(std::u16string_view(AErrors.Text()).substr(before));
  } catch (const std::exception& AError) {
    AErrors.Add(ErrorCreatingResponse(AError));
  }
  return whole;
}

// The media of one request as a stop of the listener meets them: each begins only while the
// stop has not come; once it has, the rest are counted, not done, and the request ends cut,
// naming them in its log line. A request whose media were all done before the stop ends as ever.
class TMediaUntilStop {
 public:
  explicit TMediaUntilStop(const TStopSignal& AStop) : FStop(AStop) {}

  /// True when the medium AItem may begin; false once the stop has come: it is left undone.
  bool MayBegin(const TJson& AItem) {
    if (FLeft == 0 && !FStop.Raised()) {
      ++FBegun;
      return true;
    }
    // Only the first name is read: the rest may be very many.
    LeaveUndone(FLeft == 0 ? JsonReadText(AItem, kMediaName) : std::u16string());
    return false;
  }
  /// The medium that began last was given up midway by the stop: it is left undone too.
  void GivenUp(std::u16string_view AName) {
    --FBegun;
    LeaveUndone(AName);
  }
  /// Raises ERequestCut when the stop left media undone.
  void EndIfCut() const {
    if (FLeft == 0)
      return;
    // A bounded line however many media were left: a count and the first name, shortened.
    std::u16string first = FFirstLeft.substr(0, kNameShown);
    if (first.size() < FFirstLeft.size())
      first += u"...";
    throw ERequestCut(Format("%d of %d media not done, the first %s", int64_t(FLeft),
                             int64_t(FBegun + FLeft), Utf16ToUtf8(first)));
  }

 private:
  static constexpr size_t kNameShown = 200;

  void LeaveUndone(std::u16string_view AName) {
    if (FLeft++ == 0)
      FFirstLeft = AName;
  }

  const TStopSignal& FStop;
  size_t FBegun = 0;
  size_t FLeft = 0;
  std::u16string FFirstLeft;
};

// The copy of the command lines, which every COM medium rewrites whole and holds without sharing
// while it writes. The service's own media take turns at it, since a medium that met another's
// hold would fail without sending a line; a hold by another program still fails the medium with
// the reason.
class TCommandCopyFile {
 public:
  /// Writes the command lines, as received, each followed by CR LF, once no other medium of the
  /// service is writing them.
  void Write(const std::vector<std::u16string_view>& ALines) {
    size_t size = 0;
    for (const auto line : ALines)
      size += line.size() + 2;
    std::u16string text;
    text.reserve(size);
    for (const auto line : ALines) {
      text += line;
      text += u"\r\n";
    }
    const std::lock_guard turn(FTurn);
    WriteAnsiFile(TReplacingFile::Create(kCommandCopyFileName), text);
  }

 private:
  std::mutex FTurn;
};

// The process's one copy file. A function-local static, as the file is: one per process (in the
// current folder) and written by the handlers of every request, which share nothing else.
TCommandCopyFile& CommandCopyFile() {
  static TCommandCopyFile copy;
  return copy;
}

// A COM medium's job at its port, counted as it ends; one that ends otherwise than as it says
// (a journal that cannot record a line, a cut connection) counts as stopped.
struct TPortJob {
  explicit TPortJob(int32_t APort) : Port(APort) { End.Outcome = TPortOutcome::Stopped; }
  ~TPortJob() {
    try {
      End.Time = std::chrono::system_clock::now();
      Metrics().PortJobEnded(Port, std::move(End), Lines);
    } catch (const std::exception&) {
      // No memory for the record: the job goes uncounted.
    }
  }
  TPortJob(const TPortJob&) = delete;
  TPortJob& operator=(const TPortJob&) = delete;

  int32_t Port;
  int64_t Lines = 0;
  TPortJobEnd End;
};

// Sends a COM medium's lines through the request's printer library until one is not accepted.
// ARunning ends false when the content has no lines, a line was refused, or the medium stopped
// because its library failed or its port stayed busy (raised with its message). A library that the
// settings do not list fails the medium before anything is written or loaded.
void WriteCOMMedium(const TJson& ARequest, const TJson& AItem, std::u16string_view AName,
                    const TMediaSettings& ASettings, bool& ARunning, TMessageList& AErrors,
                    TMediumProgress& AProgress) {
  const std::u16string dllName = JsonReadText(ARequest, kDll);
  const TPrinterLibraryCheck library = CheckPrinterLibrary(dllName, ASettings.PrinterLibraries);
  if (!library.Listed) {
    AErrors.Add(FormatText(kLibraryNotListed, dllName));
    return;
  }
  const TMemberText content(AItem, kMediaContent);
  TSerialPrinter printer;
  TPortJob job(COMPortNumber(AName));
  try {
    printer.AssignDLLAndCOMPort(library.LoadName, COMPortNumber(AName));
    // From here on the printer object releases port and library on every way out.
    const auto lines = SplitCommandLines(content.View());
    CommandCopyFile().Write(lines);
    ARunning = !lines.empty();
    for (const auto line : lines) {
      if (!ARunning)
        break;
      AProgress.LineHanded();
      ++job.Lines;
      ARunning = printer.SendCommand(AnsiCodePage().Encode(line)).front() == '1';
      AProgress.LineAnswered(ARunning);
    }
    printer.ReleaseDLLAndCOMPort();
    job.End.Outcome = ARunning || lines.empty() ? TPortOutcome::Printed : TPortOutcome::Refused;
    job.End.Line = ARunning ? 0 : job.Lines;
  } catch (const EPrinterStopped&) {
    ARunning = false;
    job.End = {{}, printer.StopOutcome(), 0, printer.StoppedStep(), printer.StoppedWhat()};
    throw;
  } catch (const EPrinterError& AError) {
    job.End.Outcome = TPortOutcome::NotLoaded;
    job.End.What = AError.what();
    throw;
  }
}

// Writes a file medium's content to its file, creating the folders on its path. A folder, a FIFO or
// a device is never opened: it fails at once as a file that is not there after writing. A stop
// between two slices of the write gives it up (ERequestCut), the file as it was.
void WriteFileMedium(const TJson& AItem, std::u16string_view AName, const TMediaFiles& AFiles,
                     TMessageList& AErrors, const TStopSignal& AStop) {
  const TMemberText content(AItem, kMediaContent);
  const std::string path = MediaFilePath(AName);
  if (!AFiles.Allows(path)) {
    AErrors.Add(FormatText(kOutsideMediaFolders, AName));
    return;
  }
  const std::string folder = ExtractFilePath(path);
  if (folder.empty())
    throw EMediaError(std::string(kUnableToCreateDirectory));
  if (AFiles.NonRegularFileExists(path)) {
    AErrors.Add(FormatText(kCannotCreateFile, AName));
    return;
  }
  if (!AFiles.ForceDirectories(folder)) {
    AErrors.Add(FormatText(kCannotCreateDirectory, Utf8ToUtf16(folder)));
    return;
  }
  try {
    WriteAnsiFile(AFiles.Replace(path), content.View(), AStop);
  } catch (const EHardLinkedFile&) {
    AErrors.Add(FormatText(kHardLinkedFile, AName));
    return;
  }
  // A written file leaves an empty message: a blank line that normalising thins out.
  AErrors.Add(AFiles.FileExists(path) ? std::u16string() : FormatText(kCannotCreateFile, AName));
}

std::u16string AnswerTooLarge(std::u16string_view AName, uint64_t AMaxBytes) {
  // The bound goes in first; the name is inserted as it came, whatever characters it holds.
  return FormatText(Format(kAnswerTooLarge, "%s", std::to_string(AMaxBytes)), AName);
}

TJson NewResponseItem(std::u16string_view AName, std::u16string AContent,
                      std::u16string_view ADescription) {
  TJson item = TJsonValue::NewObject();
  item->SetString(kMediaName, std::u16string(AName));
  item->SetString(kMediaContent, std::move(AContent));
  item->SetString(kErrorDescription, std::u16string(ADescription));
  return item;
}

// Response files are read, decoded and escaped this many bytes at a time.
constexpr size_t kReadSlice = 64 * 1024;

// The written text of a response item with the content of AFile, read and escaped a slice at a
// time, so that no more than the item's own text is held; nothing as soon as it would take more
// than AMaxBytes.
std::optional<std::string> ResponseItemText(std::u16string_view AName, TExclusiveFile& AFile,
                                            uint64_t AMaxBytes) {
  const std::string empty = JsonWrite(*NewResponseItem(AName, std::u16string(), kOK));
  // Members are written in the order of their names, and the quotes of a name are escaped: the
  // first "mediaContent":" is the content's own.
  constexpr std::string_view kContent = R"("mediaContent":")";
  const size_t at = empty.find(kContent) + kContent.size();
  // Every byte takes at least one character: a file too large for the room is not read at all.
  if (empty.size() > AMaxBytes || AFile.Size() > AMaxBytes - empty.size())
    return std::nullopt;
  std::string text;
  text.reserve(empty.size() + static_cast<size_t>(AFile.Size()));
  text.append(empty, 0, at);
  std::string slice(kReadSlice, '\0');
  while (const size_t count = AFile.Read(slice.data(), slice.size())) {
    const std::string escaped = JsonWrite(
        *TJsonValue::NewString(AnsiCodePage().Decode(std::string_view(slice.data(), count))));
    // Without its quotes, and with the rest of the item still to come.
    if (text.size() + (escaped.size() - 2) + (empty.size() - at) > AMaxBytes)
      return std::nullopt;
    text.append(escaped, 1, escaped.size() - 2);
  }
  text.append(empty, at);
  return text;
}

// Deletes a response file once read; false when that fails, also when the file has gained another
// hard link since it was opened (its item has its content already).
bool RemoveReadFile(const TMediaFiles& AFiles, const std::string& APath) {
  try {
    return AFiles.RemoveFile(APath);
  } catch (const EHardLinkedFile&) {
    return false;
  }
}

// The answer of a print response. Each item is kept as its written text, so that a large content
// is held once, as the answer's own bytes, and the answer stays within its bound (MaxAnswerBytes):
// every item and message counts at the size it is written with, escapes included. Names and
// messages come from the request and are always given; only a file's content can be left out.
class TResponseAnswer {
 public:
  explicit TResponseAnswer(uint64_t AMaxBytes) : FMaxBytes(AMaxBytes), FSpent(EmptyText().size()) {}

  /// Appends an item.
  void AddItem(const TJsonValue& AItem) { AddItemText(JsonWrite(AItem)); }
  /// Appends an item as written text.
  void AddItemText(std::string AText) {
    FSpent += Separator() + AText.size();
    FItems.push_back(std::move(AText));
  }
  /// The most bytes that the next item's text may take.
  uint64_t RoomForItem() const {
    const uint64_t room = FSpent < FMaxBytes ? FMaxBytes - FSpent : 0;
    return room > Separator() ? room - Separator() : 0;
  }
  /// Adds a message to "fiscErrors".
  void AddError(std::u16string_view AMessage) { AddMessage(FErrors, AMessage); }
  /// Adds a message to "fiscWarnings".
  void AddWarning(std::u16string_view AMessage) { AddMessage(FWarnings, AMessage); }

  /// The answer's text; each item's text is given up as it is copied in.
  std::string Take() {
    const std::string empty = EmptyText();
    size_t size = empty.size();
    for (const std::string& item : FItems)
      size += item.size() + 1;
    std::string text;
    text.reserve(size);
    // "mediaResponses" sorts after both message lists: the items go before the closing "]}".
    text.append(empty, 0, empty.size() - 2);
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (i > 0)
        text += ',';
      text += FItems[i];
      std::string().swap(FItems[i]);
    }
    text += "]}";
    return text;
  }

 private:
  // The comma before an item that is not the first.
  uint64_t Separator() const { return FItems.empty() ? 0 : 1; }

  // A message is written with the escaped CR LF after it; normalising a list only shortens it.
  void AddMessage(TMessageList& AList, std::u16string_view AMessage) {
    FSpent += JsonWrittenSize(*TJsonValue::NewString(std::u16string(AMessage))) - 2 + 4;
    AList.Add(AMessage);
  }

  // The answer without items, with the messages collected so far.
  std::string EmptyText() const {
    const TJson answer = TJsonValue::NewObject();
    answer->Set(kMediaResponses, TJsonValue::NewArray());
    SetAnswerEnvelope(*answer, FErrors, FWarnings);
    return JsonWrite(*answer);
  }

  uint64_t FMaxBytes;
  std::vector<std::string> FItems;
  TMessageList FErrors;
  TMessageList FWarnings;
  uint64_t FSpent;
};

}  // namespace

void TPrintRequestHandler::Answer(const TRequestContext& AContext, TWebResponse& AResponse) {
  const TJson request = AContext.Document();
  const TMediaSettings settings = ReadMediaSettings();
  const TMediaFiles files(settings.MediaFolders);
  TMessageList errors;
  bool running = true;
  TMediaUntilStop media(AContext.Request.StopSignal());
  JsonWalkMember(request, kMediaRequests, [&](const TJson& AItem) {
    if (!media.MayBegin(AItem))
      return;
    const std::u16string name = JsonReadText(AItem, kMediaName);
    const bool com = IsCOMMedium(name);
    const bool whole =
        RecordMedium(AContext.Job, name, com, errors, [&](TMediumProgress& AProgress) {
          if (com) {
            WriteCOMMedium(request, AItem, name, settings, running, errors, AProgress);
          } else {
            WriteFileMedium(AItem, name, files, errors, AContext.Request.StopSignal());
          }
        });
    if (!whole)
      media.GivenUp(name);
  });
  media.EndIfCut();
  // Only the last COM medium's flag counts: a line it stopped at fails the request as a whole,
  // with the answer of a resource that is unavailable.
  if (!running) {
    SetErrorMessageAnswer(AResponse, 400,
                          Utf8ToUtf16(Format("Bad request. Resource '%s' is unavailable",
                                             AContext.Request.PathInfo())));
    return;
  }
  const TJson answer = TJsonValue::NewObject();
  SetAnswerEnvelope(*answer, errors, TMessageList());
  SetJsonAnswer(AResponse, JsonWrite(*answer));
}

void TPrintResponseHandler::Answer(const TRequestContext& AContext, TWebResponse& AResponse) {
  const TJson request = AContext.Document();
  const TMediaSettings settings = ReadMediaSettings();
  const TMediaFiles files(settings.MediaFolders);
  TResponseAnswer answer(settings.MaxAnswerBytes);
  TMediaUntilStop media(AContext.Request.StopSignal());
  JsonWalkMember(request, kMediaResponses, [&](const TJson& AItem) {
    if (!media.MayBegin(AItem))
      return;
    const std::u16string name = JsonReadText(AItem, kMediaName);
    if (IsCOMMedium(name)) {
      // The service drove the printer itself: there is no response file.
      answer.AddItem(*NewResponseItem(name, std::u16string(), kOK));
      return;
    }
    const bool eraseAtEnd = JsonReadBoolean(AItem, kEraseAtEnd);
    std::string path;
    try {
      path = MediaFilePath(name);
    } catch (const EMediaError& AError) {
      answer.AddError(ErrorCreatingResponse(AError));
      return;
    }
    const auto fail = [&](const std::u16string& AMessage) {
      answer.AddItem(*NewResponseItem(name, std::u16string(), AMessage));
      answer.AddError(AMessage);
    };
    if (!files.Allows(path)) {
      fail(FormatText(kOutsideMediaFolders, name));
      return;
    }
    if (!files.FileExists(path)) {
      fail(FormatText(kFileDoesNotExist, name));
      return;
    }
    try {
      TExclusiveFile file = files.OpenRead(path);
      std::optional<std::string> item = ResponseItemText(name, file, answer.RoomForItem());
      file.Close();
      if (!item) {
        // Left out, and so kept even with eraseAtEnd: its content never reached the client.
        fail(AnswerTooLarge(name, settings.MaxAnswerBytes));
        return;
      }
      answer.AddItemText(std::move(*item));
      if (eraseAtEnd && !RemoveReadFile(files, path))
        answer.AddWarning(FormatText(kErrorDeletingFile, name));
    } catch (const EHardLinkedFile&) {
      fail(FormatText(kHardLinkedFile, name));
    } catch (const std::exception& AError) {
      answer.AddError(ErrorCreatingResponse(AError));
    }
  });
  media.EndIfCut();
  SetJsonAnswer(AResponse, answer.Take());
}

void TPrintCleanupHandler::Answer(const TRequestContext& AContext, TWebResponse& AResponse) {
  const TJson request = AContext.Document();
  const TMediaSettings settings = ReadMediaSettings();
  const TJson answer = TJsonValue::NewObject();
  const TJson items = TJsonValue::NewArray();
  answer->Set(kMediaCleanup, items);
  const TMediaFiles files(settings.MediaFolders);
  TMessageList errors;
  TMessageList warnings;
  TMediaUntilStop media(AContext.Request.StopSignal());
  JsonWalkMember(request, kMediaCleanup, [&](const TJson& AItem) {
    if (!media.MayBegin(AItem))
      return;
    const std::u16string name = JsonReadText(AItem, kMediaName);
    const TJson item = TJsonValue::NewObject();
    item->SetString(kMediaName, name);
    // COM media names are not told apart here: each name is a file to delete.
    RecordMedium(AContext.Job, name, false, errors, [&](TMediumProgress&) {
      const std::string path = MediaFilePath(name);
      const auto refuse = [&](std::string_view AMessage) {
        const std::u16string message = FormatText(AMessage, name);
        item->SetString(kErrorDescription, message);
        errors.Add(message);
      };
      if (!files.Allows(path)) {
        refuse(kOutsideMediaFolders);
      } else if (files.FileExists(path)) {
        bool removed = false;
        try {
          removed = files.RemoveFile(path);
        } catch (const EHardLinkedFile&) {
          refuse(kHardLinkedFile);
          return;
        }
        if (removed) {
          // A deleted file is described like a missing one; only "fiscErrors" tells them apart.
          item->SetString(kErrorDescription, FormatText(kFileDoesNotExist, name));
        } else {
          const std::u16string message = FormatText(kErrorDeletingFile, name);
          item->SetString(kErrorDescription, message);
          warnings.Add(message);
        }
      } else {
        refuse(kFileDoesNotExist);
      }
    });
    items->Append(item);
  });
  media.EndIfCut();
  SetAnswerEnvelope(*answer, errors, warnings);
  SetJsonAnswer(AResponse, JsonWrite(*answer));
}

std::string GetLocalComputerName() {
  return ComputerName();
}

void TMachineNameHandler::Answer(const TRequestContext&, TWebResponse& AResponse) {
  const TJson answer = TJsonValue::NewObject();
  try {
    answer->SetString(u"machineName", Utf8ToUtf16(GetLocalComputerName()));
  } catch (const std::exception& AError) {
    answer->SetString(u"error", Utf8ToUtf16(AError.what()));
  }
  SetJsonAnswer(AResponse, JsonWrite(*answer));
}

void RegisterHandlers() {
  using TRegistry = THandlerRegistry;
  TRegistry::RegisterHandler(THandlerClass::Of<TVersionHandler>());
  TRegistry::RegisterHandler(THandlerClass::Of<TPrintRequestHandler>());
  TRegistry::RegisterHandler(THandlerClass::Of<TPrintResponseHandler>());
  TRegistry::RegisterHandler(THandlerClass::Of<TPrintCleanupHandler>());
  TRegistry::RegisterHandler(THandlerClass::Of<TMachineNameHandler>());
  TRegistry::RegisterHandler(THandlerClass::Of<TJobStateHandler>());
  TRegistry::RegisterHandler(THandlerClass::Of<THealthHandler>());
}

}  // namespace fb
