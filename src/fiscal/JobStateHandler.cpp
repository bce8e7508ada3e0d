// The lookup of a keyed job in the journal.

#include "fiscal/JobStateHandler.h"

#include "fiscal/Media.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

// Each byte becomes one code unit of the same value, which suits only text made of ASCII bytes.
std::u16string Ascii(std::string_view AText) {
  return std::u16string(AText.begin(), AText.end());
}

std::u16string StateName(TJobState AState) {
  switch (AState) {
    case TJobState::Running:
      return u"running";
    case TJobState::Done:
      return u"done";
    case TJobState::Unknown:
      break;
  }
  // Unknown, and any value outside the listed cases, is named "unknown".
  return u"unknown";
}

TJson MediumDocument(const TJobMedium& AMedium) {
  TJson medium = TJsonValue::NewObject();
  medium->SetString(kMediaName, AMedium.Name);
  medium->SetString(u"kind", AMedium.COM ? u"COM" : u"file");
  medium->SetString(u"state", AMedium.Ended ? u"ended" : u"started");
  // "linesSent" and "lastFlag" are written only for a COM medium, and "errors" only once the
  // medium has ended.
  if (AMedium.COM) {
    medium->Set(u"linesSent", TJsonValue::NewInteger(AMedium.LinesSent));
    medium->SetString(u"lastFlag", Ascii(AMedium.LastFlag));
  }
  if (AMedium.Ended)
    medium->SetString(u"errors", AMedium.Errors);
  return medium;
}

}  // namespace

std::string TJobStateHandler::LoggedPath(std::string_view APath) {
  // Every path this handler takes is logged with "<key>" in place of the key, so keys stay out of
  // the log: "/VIRAD/api/jobs/abc" is logged as "/VIRAD/api/jobs/<key>".
  if (PathMatches(APath, GetHandlerPath()))
    return std::string(kPathPrefix) + "<key>";
  return std::string(APath);
}

void TJobStateHandler::Answer(const TRequestContext& AContext, TWebResponse& AResponse) {
  TJobJournal* const journal = AContext.Journal;
  // The path matched without regard to case; the key is taken as sent.
  const std::string key = AContext.Request.PathInfo().substr(kPathPrefix.size());
  if (!journal) {
    SetJsonErrorAnswer(AResponse, 503, u"There is no job journal");
    return;
  }
  try {
    // The journal is opened for each lookup, and a failure to open becomes a 503 carrying its
    // message.
    journal->Open();
  } catch (const std::exception& AError) {
    SetJsonErrorAnswer(AResponse, 503, Utf8ToUtf16(AError.what()));
    return;
  }
  const std::optional<TJobRecord> job =
      TJobJournal::ValidKey(key) ? journal->Find(key) : std::nullopt;
  if (!job) {
    SetJsonErrorAnswer(
        AResponse, 404,
        Utf8ToUtf16(Format("The journal holds no request with Idempotency-Key %s", key)));
    return;
  }
  const TJson answer = TJsonValue::NewObject();
  answer->SetString(u"key", Ascii(job->Key));
  answer->SetString(u"state", StateName(job->State));
  const bool done = job->State == TJobState::Done;
  // "status" and "answer" are null unless the job is done. The answer's content is sent as a
  // string, not as parsed JSON.
  answer->Set(u"status", done ? TJsonValue::NewInteger(job->Answer.Status) : TJsonValue::NewNull());
  answer->Set(u"answer", done ? TJsonValue::NewString(Utf8ToUtf16(job->Answer.Content))
                              : TJsonValue::NewNull());
  const TJson media = TJsonValue::NewArray();
  for (const TJobMedium& medium : job->Media)
    media->Append(MediumDocument(medium));
  answer->Set(u"media", media);
  SetJsonAnswer(AResponse, JsonWrite(*answer));
}

}  // namespace fb
