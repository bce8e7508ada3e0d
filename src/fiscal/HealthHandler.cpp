// The handler that tells how the service fares.

#include "fiscal/HealthHandler.h"

#include "fiscal/PrinterHosts.h"
#include "metrics/Metrics.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <array>

namespace fb {

namespace {

// The members of "jobs", in the order of TPortOutcome.
constexpr std::array<std::u16string_view, 6> kJobMembers = {
    u"printed", u"refused", u"libraryFault", u"portBusy", u"notLoaded", u"stopped"};

std::u16string Text(std::string_view AUtf8) {
  return Utf8ToUtf16(AUtf8);
}

// The last job's outcome in words: "printed", "refused at line 3", "library fault", "port busy",
// "library not loaded", "stopped".
std::string OutcomeText(const TPortJobEnd& AEnd) {
  switch (AEnd.Outcome) {
    case TPortOutcome::Printed:
      return "printed";
    case TPortOutcome::Refused:
      return Format("refused at line %d", AEnd.Line);
    case TPortOutcome::LibraryFault:
      return "library fault";
    case TPortOutcome::PortBusy:
      return "port busy";
    case TPortOutcome::NotLoaded:
      return "library not loaded";
    case TPortOutcome::Stopped:
      return "stopped";
  }
  // Reached only for an Outcome value outside the listed cases.
  return "unknown";
}

TJson LastJob(const TPortJobEnd& AEnd) {
  TJson job = TJsonValue::NewObject();
  job->SetString(u"time", Text(UtcTimeText(AEnd.Time)));
  job->SetString(u"outcome", Text(OutcomeText(AEnd)));
  // "line" is written only for a refused job, matching the line shown in the outcome text.
  if (AEnd.Outcome == TPortOutcome::Refused)
    job->Set(u"line", TJsonValue::NewInteger(AEnd.Line));
  // Step and message are left out rather than written as empty strings, so a reader tests for
  // their presence.
  if (!AEnd.Step.empty())
    job->SetString(u"step", Text(AEnd.Step));
  if (!AEnd.What.empty())
    job->SetString(u"message", Text(AEnd.What));
  return job;
}

}  // namespace

void THealthHandler::Answer(const TRequestContext& AContext, TWebResponse& AResponse) {
  const TServiceMetrics& metrics = Metrics();
  const TJson answer = TJsonValue::NewObject();
  const TJson problems = TJsonValue::NewArray();
  answer->SetString(u"version", Text(ProgramVersion()));
  // Measured on the steady clock, so changes to the wall clock do not alter it; the count is
  // truncated to whole seconds.
  answer->Set(u"secondsRunning",
              TJsonValue::NewInteger(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - metrics.Started())
                                         .count()));
  const TJson listener = TJsonValue::NewArray();
  for (const auto& address : metrics.Listener())
    listener->Append(TJsonValue::NewString(Text(address)));
  answer->Set(u"listener", listener);

  // Without a journal, a default TJournalState is reported, and its Writable value decides whether
  // a problem is named.
  const TJournalState journalState = AContext.Journal ? AContext.Journal->State() : TJournalState();
  const TJson journal = TJsonValue::NewObject();
  journal->Set(u"open", TJsonValue::NewBoolean(journalState.Open));
  journal->Set(u"writable", TJsonValue::NewBoolean(journalState.Writable));
  journal->Set(u"records", TJsonValue::NewInteger(static_cast<int64_t>(journalState.Records)));
  journal->Set(u"bytes", TJsonValue::NewInteger(static_cast<int64_t>(journalState.Bytes)));
  answer->Set(u"journal", journal);
  if (!journalState.Writable)
    problems->Append(TJsonValue::NewString(u"the job journal cannot be written"));

  const TJson ports = TJsonValue::NewArray();
  for (const TPortState& state : metrics.Ports()) {
    // The port number is shown with "COM" in front: port 3 becomes "COM3".
    const std::string name = "COM" + std::to_string(state.Port);
    const size_t queued = PrinterHosts().Queued(state.Port);
    const TJson port = TJsonValue::NewObject();
    port->SetString(u"port", Text(name));
    port->SetString(u"state", queued > 0 ? u"busy" : u"idle");
    port->Set(u"jobsWaiting",
              TJsonValue::NewInteger(static_cast<int64_t>(queued ? queued - 1 : 0)));
    port->Set(u"lastJob", state.LastJob ? LastJob(*state.LastJob) : TJsonValue::NewNull());
    const TJson jobs = TJsonValue::NewObject();
    uint64_t lines = 0;
    // Jobs and Lines are indexed in the order of kJobMembers. Lines from every outcome are summed
    // into "linesSent".
    for (size_t i = 0; i < kJobMembers.size(); ++i) {
      jobs->Set(kJobMembers[i], TJsonValue::NewInteger(static_cast<int64_t>(state.Jobs[i])));
      lines += state.Lines[i];
    }
    port->Set(u"jobs", jobs);
    port->Set(u"linesSent", TJsonValue::NewInteger(static_cast<int64_t>(lines)));
    ports->Append(port);
    // Only a library fault on the last job names a problem; a refusal or a busy port does not.
    if (state.LastJob && state.LastJob->Outcome == TPortOutcome::LibraryFault) {
      problems->Append(TJsonValue::NewString(Text(Format(
          "%s: the last job failed by a printer library fault at %s", name, state.LastJob->Step))));
    }
  }
  answer->Set(u"ports", ports);
  answer->Set(u"problems", problems);
  SetJsonAnswer(AResponse, JsonWrite(*answer));
  // The status is set after the body, so the same document goes out with 200 or with 503.
  if (problems->Count() > 0)
    AResponse.SetStatusCode(503);
}

}  // namespace fb
