// The journal of keyed requests.

#include "journal/JobJournal.h"

#include "json/Json.h"
#include "metrics/Metrics.h"
#include "platform/Digest.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace fb {

namespace {

using TClock = std::chrono::system_clock;

// FileName and OpenLocked join both names to FFolder with JoinPath. OpenLocked creates the lock
// file once and keeps it in FLockFile; only a failed read of the journal releases it again.
constexpr std::string_view kJournalFileName = "jobs.jsonl";
constexpr std::string_view kLockFileName = "jobs.lock";
// The file is written anew with what is kept at most this often while the journal is open.
constexpr auto kCompactEvery = std::chrono::hours(24);

// Record members and events.
constexpr std::u16string_view kEvent = u"event";
// Every record carries the key, and Load attaches each later record to the job whose accepted
// record had the same key.
constexpr std::u16string_view kKey = u"key";
// Load decides what to do by comparing the event text with these five names; a record with any
// other event falls to its last branch and is skipped.
constexpr std::u16string_view kAccepted = u"accepted";
constexpr std::u16string_view kMediumStarted = u"medium started";
constexpr std::u16string_view kLineSent = u"line sent";
constexpr std::u16string_view kMediumEnded = u"medium ended";
constexpr std::u16string_view kAnswered = u"answered";

// Widens each byte to a code unit of the same value. It is used for keys, paths, hashes and times,
// which stay ASCII, so Narrow turns them back unchanged.
std::u16string Ascii(std::string_view AText) {
  return std::u16string(AText.begin(), AText.end());
}

std::string Narrow(std::u16string_view AText) {
  std::string result;
  result.reserve(AText.size());
  for (const char16_t c : AText)
    result += c <= 0xFF ? static_cast<char>(c) : '?';
  return result;
}

// The time that UtcTimeText wrote; nothing for any other text.
std::optional<TClock::time_point> ParseTime(std::string_view AText) {
  using namespace std::chrono;
  // Positions of the numbers in "2026-12-13T06:20:01.123Z" and the separators between them.
  constexpr std::string_view kForm = "0000-00-00T00:00:00.000Z";
  // The length is checked first so that every index used below stays inside AText.
  if (AText.size() != kForm.size())
    return std::nullopt;
  // Each '0' in kForm requires a digit and every other character must match exactly. For example,
  // "2026-12-13 06:20:01.123Z" fails at position 10 because it has a space where 'T' is required.
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = AText[i] >= '0' && AText[i] <= '9';
    if (kForm[i] == '0' ? !digit : AText[i] != kForm[i])
      return std::nullopt;
  }
  // The span is known to hold only digits, so from_chars cannot fail here. At most 4 digits always
  // fit an int.
  const auto number = [&](size_t AAt, size_t ALength) {
    int value = 0;
    std::from_chars(AText.data() + AAt, AText.data() + AAt + ALength, value);
    return value;
  };
  // date.ok() rejects impossible dates, so "2026-02-30T..." gives nothing.
  const year_month_day date{year(number(0, 4)), month(unsigned(number(5, 2))),
                            day(unsigned(number(8, 2)))};
  if (!date.ok())
    return std::nullopt;
  // Midnight of the date plus each part. For example, 06:20:01.123 adds 6 h, 20 min, 1 s and 123
  // ms.
  return sys_days(date) + hours(number(11, 2)) + minutes(number(14, 2)) + seconds(number(17, 2)) +
         milliseconds(number(20, 3));
}

// An answer's bytes as the code points of the same values: any bytes go through JSON unchanged.
std::u16string BytesAsText(std::string_view ABytes) {
  // Byte 0xC3 becomes U+00C3. Load's Narrow turns it back into 0xC3 because it is at most 0xFF, so
  // the content returns byte for byte.
  std::u16string text;
  text.reserve(ABytes.size());
  for (const char c : ABytes)
    text += static_cast<char16_t>(static_cast<unsigned char>(c));
  return text;
}

// The JSON text has no line end; Write and RecordsOf each add the "\n".
std::string Line(const TJson& ARecord) {
  return JsonWrite(*ARecord);
}

// Load needs all four members. A time that ParseTime cannot read back makes the whole line
// skipped.
std::string AcceptedRecord(const TJobRecord& AJob) {
  const TJson record = TJsonValue::NewObject();
  record->SetString(kEvent, std::u16string(kAccepted));
  record->SetString(kKey, Ascii(AJob.Key));
  record->SetString(u"path", Ascii(AJob.Path));
  record->SetString(u"sha256", Ascii(AJob.BodyHash));
  record->SetString(u"time", Ascii(UtcTimeText(AJob.Accepted)));
  return Line(record);
}

// Load accepts this record only when index equals the number of media already loaded for the job,
// so media records must appear in order.
std::string MediumStartedRecord(const TJobRecord& AJob, size_t AIndex) {
  const TJobMedium& medium = AJob.Media[AIndex];
  const TJson record = TJsonValue::NewObject();
  record->SetString(kEvent, std::u16string(kMediumStarted));
  record->SetString(kKey, Ascii(AJob.Key));
  record->Set(u"index", TJsonValue::NewInteger(int64_t(AIndex)));
  record->SetString(u"name", medium.Name);
  record->SetString(u"kind", medium.COM ? u"COM" : u"file");
  return Line(record);
}

// Line "line" of the medium goes to the printer; a journal without such records (written before
// they were) counts a medium's lines at its end only.
std::string LineSentRecord(const TJobRecord& AJob, size_t AIndex) {
  const TJson record = TJsonValue::NewObject();
  record->SetString(kEvent, std::u16string(kLineSent));
  record->SetString(kKey, Ascii(AJob.Key));
  record->Set(u"index", TJsonValue::NewInteger(int64_t(AIndex)));
  record->Set(u"line", TJsonValue::NewInteger(AJob.Media[AIndex].LinesSent));
  return Line(record);
}

// Only COM media carry linesSent and lastFlag. For a file medium, Load keeps LinesSent as it was
// and reads an empty lastFlag.
std::string MediumEndedRecord(const TJobRecord& AJob, size_t AIndex) {
  const TJobMedium& medium = AJob.Media[AIndex];
  const TJson record = TJsonValue::NewObject();
  record->SetString(kEvent, std::u16string(kMediumEnded));
  record->SetString(kKey, Ascii(AJob.Key));
  record->Set(u"index", TJsonValue::NewInteger(int64_t(AIndex)));
  if (medium.COM) {
    record->Set(u"linesSent", TJsonValue::NewInteger(medium.LinesSent));
    record->SetString(u"lastFlag", Ascii(medium.LastFlag));
  }
  record->SetString(u"errors", medium.Errors);
  return Line(record);
}

// Content goes through BytesAsText so that any bytes survive as JSON text; Load narrows them back.
std::string AnsweredRecord(const TJobRecord& AJob) {
  const TJson record = TJsonValue::NewObject();
  record->SetString(kEvent, std::u16string(kAnswered));
  record->SetString(kKey, Ascii(AJob.Key));
  record->Set(u"status", TJsonValue::NewInteger(AJob.Answer.Status));
  record->SetString(u"contentType", Ascii(AJob.Answer.ContentType));
  record->SetString(u"contentEncoding", Ascii(AJob.Answer.ContentEncoding));
  record->SetString(u"answer", BytesAsText(AJob.Answer.Content));
  return Line(record);
}

// Every record of a job, each with its line end: what the journal is written anew from.
std::string RecordsOf(const TJobRecord& AJob) {
  // A job is rebuilt in its shortest form: one started record per medium, followed by either its
  // ended record or a single line-sent record.
  std::string text = AcceptedRecord(AJob) + "\n";
  for (size_t i = 0; i < AJob.Media.size(); ++i) {
    text += MediumStartedRecord(AJob, i) + "\n";
    // For COM media the ended record carries linesSent, so no line records are needed after it.
    if (AJob.Media[i].Ended) {
      text += MediumEndedRecord(AJob, i) + "\n";
    } else if (AJob.Media[i].LinesSent > 0) {
      // The last line's record stands for all before it.
      text += LineSentRecord(AJob, i) + "\n";
    }
  }
  // Running and Unknown jobs get no answer record, so Load reads them back as Unknown.
  if (AJob.State == TJobState::Done)
    text += AnsweredRecord(AJob) + "\n";
  return text;
}

// An empty folder gives the bare name, relative to the current folder. A folder that already ends
// in a separator gets none added. Otherwise "data" and "jobs.jsonl" are joined with the first
// native separator.
std::string JoinPath(const std::string& AFolder, std::string_view AName) {
  const TPathSeparators& separators = NativeSeparators();
  if (AFolder.empty() || separators.IsSeparator(AFolder.back()))
    return AFolder + std::string(AName);
  return AFolder + separators.Chars.front() + std::string(AName);
}

}  // namespace

// ---- TJournalJob ----

TJournalJob::TJournalJob(TJobJournal& AJournal, std::string AKey)
    : FJournal(AJournal), FKey(std::move(AKey)) {}

// A job whose Answered was never called becomes Unknown here. Abandon changes only Running jobs,
// so a job that is Done stays Done.
TJournalJob::~TJournalJob() {
  if (FAnswered)
    return;
  std::lock_guard lock(FJournal.FLock);
  FJournal.Abandon(FKey);
}

// The medium is pushed into memory first because MediumStartedRecord reads it from job.Media. It
// is popped again if the write fails, so memory holds only what is on disk.
size_t TJournalJob::MediumStarted(std::u16string_view AName, bool ACOM) {
  std::lock_guard lock(FJournal.FLock);
  TJobRecord& job = FJournal.Job(FKey);
  TJobMedium medium;
  medium.Name = AName;
  medium.COM = ACOM;
  job.Media.push_back(std::move(medium));
  const size_t index = job.Media.size() - 1;
  try {
    FJournal.Write(MediumStartedRecord(job, index));
  } catch (...) {
    job.Media.pop_back();
    throw;
  }
  return index;
}

// The count is raised before writing because the record carries the new count. LastFlag is cleared
// because the new line has no answer yet. Both are restored if the write throws.
void TJournalJob::LineHanded(size_t AIndex) {
  std::lock_guard lock(FJournal.FLock);
  TJobRecord& job = FJournal.Job(FKey);
  TJobMedium& medium = job.Media.at(AIndex);
  ++medium.LinesSent;
  std::string lastFlag = std::exchange(medium.LastFlag, std::string());
  try {
    FJournal.Write(LineSentRecord(job, AIndex));
  } catch (...) {
    --medium.LinesSent;
    medium.LastFlag = std::move(lastFlag);
    throw;
  }
}

// Memory only, with no record. The flag reaches disk in the medium's ended record; RecordsOf
// writes it only for media that have Ended.
void TJournalJob::LineAnswered(size_t AIndex, bool AAccepted) {
  std::lock_guard lock(FJournal.FLock);
  FJournal.Job(FKey).Media.at(AIndex).LastFlag = AAccepted ? "1" : "0";
}

// Errors and Ended are set before the write, and any EJournalError from Write passes to the
// caller.
void TJournalJob::MediumEnded(size_t AIndex, std::u16string_view AErrors) {
  std::lock_guard lock(FJournal.FLock);
  TJobRecord& job = FJournal.Job(FKey);
  TJobMedium& medium = job.Media.at(AIndex);
  medium.Errors = AErrors;
  medium.Ended = true;
  FJournal.Write(MediumEndedRecord(job, AIndex));
}

// FAnswered is set first, so the destructor never abandons the job again whatever happens next.
// The job becomes Done only after its answer is on disk. On a failed write the answer is cleared
// and the job is left Unknown.
bool TJournalJob::Answered(const TJobAnswer& AAnswer) {
  std::lock_guard lock(FJournal.FLock);
  FAnswered = true;
  TJobRecord& job = FJournal.Job(FKey);
  job.Answer = AAnswer;
  try {
    FJournal.Write(AnsweredRecord(job));
  } catch (const std::exception& AError) {
    LogFailure(
        "Answer of the job with Idempotency-Key <key> not journaled; its outcome now counts "
        "as unknown",
        AError.what());
    job.Answer = TJobAnswer();
    FJournal.Abandon(FKey);
    return false;
  }
  job.State = TJobState::Done;
  return true;
}

// ---- TJobJournal ----

TJobJournal::TJobJournal(std::string AFolder, int ADays)
    : FFolder(std::move(AFolder)), FDays(ADays), FClock([] { return TClock::now(); }) {}

TJobJournal::~TJobJournal() = default;

// Begin and Compact read FClock with FLock held, so it is replaced under the same lock.
void TJobJournal::SetClock(std::function<TClock::time_point()> AClock) {
  std::lock_guard lock(FLock);
  FClock = std::move(AClock);
}

// Called with FLock held, from Begin and Compact.
TClock::time_point TJobJournal::Now() const {
  return FClock();
}

std::string TJobJournal::FileName() const {
  return JoinPath(FFolder, kJournalFileName);
}

bool TJobJournal::IsOpen() const {
  std::lock_guard lock(FLock);
  return FFile.IsOpen();
}

// Accepts bytes 0x21 to 0x7E. "abc-123" is valid, while "a b", "" and a 256-character key are not.
bool TJobJournal::ValidKey(std::string_view AKey) {
  return !AKey.empty() && AKey.size() <= 255 &&
         std::all_of(AKey.begin(), AKey.end(),
                     [](char AChar) { return AChar > ' ' && AChar < 127; });
}

// Does nothing when the file is already open. FWritable records whether this attempt succeeded.
void TJobJournal::Open() {
  std::lock_guard lock(FLock);
  if (FFile.IsOpen())
    return;
  try {
    OpenLocked();
  } catch (const EJournalError&) {
    FWritable = false;
    throw;
  }
  FWritable = true;
}

// There are two paths. The first opening, with no lock file yet, creates the folder, takes the
// lock, loads the file and compacts it; Compact then opens FFile itself. Later, with the lock held
// but FFile closed (for example after Compact failed to reopen it), only the append file is
// reopened.
void TJobJournal::OpenLocked() {
  const std::string fileName = FileName();
  if (!FLockFile) {
    if (!ForceDirectories(FFolder))
      throw EJournalError(Format("The job journal's folder %s cannot be created", FFolder));
    try {
      FLockFile.emplace(
          TExclusiveFile::Create(JoinPath(FFolder, kLockFileName), TFileAccess::Private));
    } catch (const std::exception& AError) {
      throw EJournalError(
          Format("The job journal %s is held by another process or cannot be opened: %s", fileName,
                 AError.what()));
    }
    // Read once: afterwards the index is the truth, and the file only follows it.
    if (FileExists(fileName)) {
      try {
        // The whole file is read into memory and parsed in one go.
        Load(TExclusiveFile::OpenRead(fileName).ReadAll());
      } catch (const std::exception& AError) {
        // The lock is released and the partial index is cleared, so the next Open starts over from
        // the first path.
        FLockFile.reset();
        FJobs.clear();
        throw EJournalError(
            Format("The job journal %s cannot be read: %s", fileName, AError.what()));
      }
    }
    // Written anew at once: that drops a torn line and the jobs past their days.
    Compact();
    // Compact has already opened FFile, so the reopening below must be skipped.
    return;
  }
  std::string reason;
  if (!FFile.Open(fileName, reason))
    throw EJournalError(Format("The job journal %s cannot be opened: %s", fileName, reason));
}

// Splits the text at '\n' and applies each record to FJobs in file order. Lines that cannot be
// used are logged with their number and skipped, and loading goes on.
void TJobJournal::Load(const std::string& AText) {
  const std::string fileName = FileName();
  const auto skip = [&](size_t ALine, std::string_view AWhy) {
    LogFailure(Format("Job journal %s", fileName),
               Format("line %d %s, skipped", int64_t(ALine), AWhy));
  };
  size_t start = 0;
  // number counts every line, blank ones included, so the logged numbers match the lines of the
  // file.
  for (size_t number = 1; start < AText.size(); ++number) {
    const size_t end = AText.find('\n', start);
    if (end == std::string::npos) {
      // Every record is written with its line end in one piece: without it, the writing broke off.
      skip(number, "is torn (the service ended while writing it)");
      break;
    }
    const std::string_view line(AText.data() + start, end - start);
    start = end + 1;
    // Lines that are empty once TrimControl has run are passed over without a log entry.
    if (TrimControl(line).empty())
      continue;
    const TJson record = JsonParse(line);
    const std::string key = Narrow(JsonReadText(record, kKey));
    const std::u16string event = JsonReadText(record, kEvent);
    if (!record || record->Kind() != TJsonKind::Object || !ValidKey(key)) {
      skip(number, "is not a record");
      continue;
    }
    const auto found = FJobs.find(key);
    // If a key is accepted twice, the first accepted record is kept and the second is skipped.
    if (event == kAccepted) {
      const auto accepted = ParseTime(Narrow(JsonReadText(record, u"time")));
      if (found != FJobs.end() || !accepted) {
        skip(number, found != FJobs.end() ? "accepts a key twice" : "has no time");
        continue;
      }
      TJobRecord job;
      job.Key = key;
      job.Path = Narrow(JsonReadText(record, u"path"));
      job.BodyHash = Narrow(JsonReadText(record, u"sha256"));
      job.Accepted = *accepted;
      FJobs.emplace(key, std::move(job));
      continue;
    }
    if (found == FJobs.end()) {
      skip(number, "belongs to no accepted job");
      continue;
    }
    TJobRecord& job = found->second;
    const TJson indexValue = JsonReadDocument(record, u"index");
    // A missing index becomes -1, which fails every index check below.
    const int64_t index = indexValue ? indexValue->AsInteger() : -1;
    // A job with two media accepts only index 2. A repeated index 1 falls through to "does not fit
    // its job".
    if (event == kMediumStarted && index == int64_t(job.Media.size())) {
      TJobMedium medium;
      medium.Name = JsonReadText(record, u"name");
      medium.COM = JsonReadText(record, u"kind") == u"COM";
      job.Media.push_back(std::move(medium));
    } else if (event == kLineSent && index >= 0 && index < int64_t(job.Media.size()) &&
               job.Media[size_t(index)].COM && !job.Media[size_t(index)].Ended) {
      // Handed to the printer, and never answered as far as the journal knows.
      TJobMedium& medium = job.Media[size_t(index)];
      // std::max keeps the highest count seen, so a smaller number cannot lower it. LastFlag is
      // cleared because the line has not been answered as far as the journal knows.
      const TJson line = JsonReadDocument(record, u"line");
      medium.LinesSent = std::max(medium.LinesSent, line ? line->AsInteger() : 0);
      medium.LastFlag.clear();
    } else if (event == kMediumEnded && index >= 0 && index < int64_t(job.Media.size())) {
      TJobMedium& medium = job.Media[size_t(index)];
      medium.Ended = true;
      if (const TJson lines = JsonReadDocument(record, u"linesSent"))
        medium.LinesSent = lines->AsInteger();
      medium.LastFlag = Narrow(JsonReadText(record, u"lastFlag"));
      medium.Errors = JsonReadText(record, u"errors");
    } else if (event == kAnswered && job.State != TJobState::Done) {
      const TJson status = JsonReadDocument(record, u"status");
      job.Answer.Status = status ? int(status->AsInteger()) : 0;
      job.Answer.ContentType = Narrow(JsonReadText(record, u"contentType"));
      job.Answer.ContentEncoding = Narrow(JsonReadText(record, u"contentEncoding"));
      // Narrow undoes BytesAsText, giving back the original bytes.
      job.Answer.Content = Narrow(JsonReadText(record, u"answer"));
      job.State = TJobState::Done;
    } else {
      skip(number, "does not fit its job");
    }
  }
  // Accepted and never answered: the service ended while it ran.
  for (auto& [key, job] : FJobs) {
    if (job.State != TJobState::Done)
      job.State = TJobState::Unknown;
  }
}

// Jobs that are not Running and were accepted before now minus FDays days are dropped, while
// Running jobs are always kept. With FDays = 7, a finished job accepted eight days ago is dropped.
void TJobJournal::Compact() {
  const TClock::time_point now = Now();
  // With FDays = 0, oldest equals now, so every finished job accepted before now is dropped.
  const TClock::time_point oldest = now - std::chrono::hours(24) * FDays;
  std::erase_if(FJobs, [&](const auto& AEntry) {
    return AEntry.second.State != TJobState::Running && AEntry.second.Accepted < oldest;
  });
  // Oldest first, as they were written.
  std::vector<const TJobRecord*> jobs;
  jobs.reserve(FJobs.size());
  for (const auto& [key, job] : FJobs)
    jobs.push_back(&job);
  // FJobs iterates in key order, so the stable sort keeps jobs with equal times in key order.
  std::stable_sort(jobs.begin(), jobs.end(), [](const TJobRecord* A, const TJobRecord* B) {
    return A->Accepted < B->Accepted;
  });
  const std::string fileName = FileName();
  // The append file is closed before the replacement and reopened afterwards, so appends go to
  // whichever file then bears the name.
  FFile.Close();
  // The time is stamped before the attempt, so Begin does not retry a failed rewrite until
  // kCompactEvery has passed again.
  FCompacted = now;
  std::string failure;
  try {
    TReplacingFile file = TReplacingFile::Create(fileName, TFileAccess::Private);
    for (const TJobRecord* job : jobs)
      file.WriteAll(RecordsOf(*job));
    file.Commit();
    // The new file ends with whole lines, so no separating line end is needed before the next
    // record.
    FLineOpen = false;
  } catch (const std::exception& AError) {
    // The old file stays as it was, and records go on being appended to it.
    failure = AError.what();
  }
  std::string reason;
  // The file is reopened whether or not the rewrite worked. A failure here throws and leaves FFile
  // closed with the lock still held.
  if (!FFile.Open(fileName, reason))
    throw EJournalError(Format("The job journal %s cannot be opened: %s", fileName, reason));
  if (!failure.empty())
    LogFailure(Format("Job journal %s not written anew", fileName), failure);
}

// When FLineOpen is set, a line end comes first, so a fragment left by a failed append is closed
// off on its own line. Load then skips that fragment as not a record.
void TJobJournal::Write(const std::string& ARecord) {
  if (!FFile.IsOpen())
    throw EJournalError(Format("The job journal %s is not open", FileName()));
  const auto start = std::chrono::steady_clock::now();
  const std::string line = (FLineOpen ? "\n" : "") + ARecord + "\n";
  if (!FFile.Append(line)) {
    // A failed append may have left part of the line in the file. A failed Sync does not set
    // FLineOpen, because there the line was appended whole.
    FLineOpen = true;
    WriteFailed();
    throw EJournalError(Format("The job journal %s cannot be written", FileName()));
  }
  if (!FFile.Sync()) {
    WriteFailed();
    throw EJournalError(Format("The job journal %s cannot be flushed to disk", FileName()));
  }
  FWritable = true;
  Metrics().JournalWritten(std::chrono::steady_clock::now() - start);
}

// Called just before throwing, so it must not throw itself.
void TJobJournal::WriteFailed() noexcept {
  FWritable = false;
  Metrics().JournalWriteFailed();
}

TJournalState TJobJournal::State() const {
  const std::lock_guard lock(FLock);
  // The size is read only while the file is open and is reported as 0 otherwise.
  return {FFile.IsOpen(), FWritable, FJobs.size(), FFile.IsOpen() ? FFile.Size() : 0};
}

// FJobs.at throws std::out_of_range for a key that is not present.
TJobRecord& TJobJournal::Job(const std::string& AKey) {
  return FJobs.at(AKey);
}

// A missing key is ignored and a job that is Done stays Done.
void TJobJournal::Abandon(const std::string& AKey) noexcept {
  const auto found = FJobs.find(AKey);
  if (found != FJobs.end() && found->second.State == TJobState::Running)
    found->second.State = TJobState::Unknown;
}

// Open takes FLock itself and std::mutex is not recursive, so Open is called before the
// lock_guard.
TJobStart TJobJournal::Begin(std::string_view AKey, std::string_view APath,
                             std::string_view ABody) {
  const std::string hash = Sha256Hex(ABody);
  Open();
  std::lock_guard lock(FLock);
  const TClock::time_point now = Now();
  // The first Open compacts and stamps FCompacted, so this only fires once the journal has been
  // open for kCompactEvery. Any failure of Compact reaches the caller as EJournalError.
  if (now - FCompacted >= kCompactEvery) {
    try {
      Compact();
    } catch (const std::exception& AError) {
      throw EJournalError(AError.what());
    }
  }
  TJobStart start;
  if (const auto found = FJobs.find(AKey); found != FJobs.end()) {
    const TJobRecord& job = found->second;
    // The path and body are checked first, so a known key with a different body is OtherRequest
    // whatever state the job is in.
    if (job.Path != APath || job.BodyHash != hash) {
      start.Kind = TJobStart::TKind::OtherRequest;
    } else if (job.State == TJobState::Running) {
      start.Kind = TJobStart::TKind::Running;
    } else if (job.State == TJobState::Unknown) {
      start.Kind = TJobStart::TKind::Unknown;
    } else {
      start.Kind = TJobStart::TKind::Replay;
      start.Answer = job.Answer;
    }
    return start;
  }
  TJobRecord job;
  job.Key = AKey;
  job.Path = APath;
  job.BodyHash = hash;
  job.Accepted = now;
  // On disk before anything of the request is done; a failure leaves no trace of the key.
  Write(AcceptedRecord(job));
  FJobs.emplace(job.Key, job);
  start.Kind = TJobStart::TKind::New;
  // The handle's destructor makes the job Unknown unless Answered was called.
  start.Job = std::make_unique<TJournalJob>(*this, std::string(AKey));
  return start;
}

std::optional<TJobRecord> TJobJournal::Find(std::string_view AKey) const {
  std::lock_guard lock(FLock);
  const auto found = FJobs.find(AKey);
  if (found == FJobs.end())
    return std::nullopt;
  // Returns a copy made under the lock, so later changes to the job do not reach the caller.
  return found->second;
}

}  // namespace fb
