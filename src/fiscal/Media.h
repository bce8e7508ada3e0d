// The rules of media items: names, COM ports, command lines and the answer's message lists.

#pragma once

#include "json/Json.h"
#include "platform/Errors.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// What the three media endpoints share: member names, what a media name denotes, the port number
// of a COM medium, message lists and the answer envelope.

namespace fb {

/// A media item that cannot be processed as named.
FB_DECLARE_ERROR(EMediaError, EError);

inline constexpr std::u16string_view kMediaRequests = u"mediaRequests";
inline constexpr std::u16string_view kMediaResponses = u"mediaResponses";
inline constexpr std::u16string_view kMediaCleanup = u"mediaCleanup";
inline constexpr std::u16string_view kDll = u"dll";
inline constexpr std::u16string_view kMediaName = u"mediaName";
inline constexpr std::u16string_view kMediaContent = u"mediaContent";
inline constexpr std::u16string_view kEraseAtEnd = u"eraseAtEnd";
inline constexpr std::u16string_view kErrorDescription = u"errorDescription";
inline constexpr std::u16string_view kFiscErrors = u"fiscErrors";
inline constexpr std::u16string_view kFiscWarnings = u"fiscWarnings";
inline constexpr std::u16string_view kOK = u"OK";

/// True when the media name denotes a printer on a serial port: it begins with "COM" in any case.
bool IsCOMMedium(std::u16string_view AMediaName);

/// The port number of a COM medium: the one digit after "COM"; 0 when that is no digit or missing.
int32_t COMPortNumber(std::u16string_view AMediaName);

/// The file system path (UTF-8) that a name stands for; raises EMediaError when the name holds a
/// character with code 0.
std::string MediaFilePath(std::u16string_view AName);

/// The command lines of a COM medium's content: CR LF, a lone CR and a lone LF each end a line; a
/// break at the very end adds no empty line; a character with code 0 ends the content.
std::vector<std::u16string_view> SplitCommandLines(std::u16string_view AContent);

/// Fills the placeholder ("%s" or "%d") of a message text with AText.
std::u16string FormatText(std::string_view AFormat, std::u16string_view AText);

/// "Error creating response: %s" with the message of the error that ended a media item.
std::u16string ErrorCreatingResponse(const std::exception& AError);

/// Normalises a message list in place: each CR LF CR LF becomes CR LF (one pass, left to right,
/// no overlap), then characters with codes up to 32 are trimmed from both ends.
void NormalizeMessageList(std::u16string& AMessages);

/// The messages an endpoint collects for one request: each followed by CR LF.
class TMessageList {
 public:
  /// Appends a message and CR LF; an empty message adds CR LF alone.
  void Add(std::u16string_view AMessage);
  /// The list as collected.
  const std::u16string& Text() const { return FText; }
  /// The list after NormalizeMessageList.
  std::u16string Normalized() const;

 private:
  std::u16string FText;
};

/// Puts the normalised lists under "fiscErrors" and "fiscWarnings" of an answer.
void SetAnswerEnvelope(TJsonValue& AAnswer, const TMessageList& AErrors,
                       const TMessageList& AWarnings);

}  // namespace fb
