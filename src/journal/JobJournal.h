#pragma once

// The journal of keyed requests: a request sent with an Idempotency-Key is recorded before it
// does anything, each medium as it starts and ends, and its answer before that is sent, so that
// a till that repeats the request (its answer lost to a time-out, a restart, a cut connection)
// gets the first answer again instead of a second receipt.

#include "platform/AppendFile.h"
#include "platform/Errors.h"
#include "platform/Files.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The journal cannot be opened or a record cannot be written to disk.
FB_DECLARE_ERROR(EJournalError, EError);

/// How far a keyed request has come.
enum class TJobState {
  /// Accepted and not answered yet.
  Running,
  /// Answered; the answer is kept.
  Done,
  /// Accepted, and the service ended before it was answered: what reached the printer is
  /// unknown, and it is never carried out again on its own.
  Unknown,
};

/// One medium of a job as far as the journal knows it.
struct TJobMedium {
  std::u16string Name;
  bool COM = false;
  bool Ended = false;
  /// Command lines handed to the printer (COM media), each counted, and on disk, before it is
  /// handed over: when the medium did not end, the last may not have reached the printer.
  int64_t LinesSent = 0;
  /// The accept flag of the last line handed, "1" or "0"; empty until the printer has answered it
  /// (and after a crash, when the medium did not end).
  std::string LastFlag;
  /// The messages the medium added to "fiscErrors"; empty when it had none.
  std::u16string Errors;
};

/// An answer as it was sent: status, the content's type and encoding, and its bytes.
struct TJobAnswer {
  int Status = 0;
  std::string ContentType;
  std::string ContentEncoding;
  std::string Content;
};

/// What the journal holds of one keyed request.
struct TJobRecord {
  std::string Key;
  /// The endpoint's path.
  std::string Path;
  /// The SHA-256 of the request's body, in hexadecimal.
  std::string BodyHash;
  std::chrono::system_clock::time_point Accepted;
  TJobState State = TJobState::Running;
  /// Set when Done.
  TJobAnswer Answer;
  std::vector<TJobMedium> Media;
};

class TJobJournal;

/// What the health answer tells of the journal.
struct TJournalState {
  bool Open = false;
  /// False when the last opening or record failed; true before any was tried.
  bool Writable = true;
  size_t Records = 0;
  uint64_t Bytes = 0;
};

/// The journal's side of one keyed request under way, for its handler: every record is on disk
/// before the step it records. A job given up without its answer (an error, a record that could
/// not be written) counts as Unknown from then on.
class TJournalJob {
 public:
  TJournalJob(TJobJournal& AJournal, std::string AKey);
  ~TJournalJob();
  TJournalJob(const TJournalJob&) = delete;
  TJournalJob& operator=(const TJournalJob&) = delete;

  const std::string& Key() const { return FKey; }
  /// Records that a medium starts, before anything of it is done; its index. Raises
  /// EJournalError when the record cannot be written: the medium must not start then.
  size_t MediumStarted(std::u16string_view AName, bool ACOM);
  /// Counts a line of a COM medium that is about to be handed to the printer, and records it on
  /// disk first, so that after a crash the journal tells how many lines may have reached the
  /// printer. Raises EJournalError when the record cannot be written: the line must not be sent.
  void LineHanded(size_t AIndex);
  /// Keeps the printer's accept flag of the line handed last: in memory for lookups, written with
  /// the medium's end.
  void LineAnswered(size_t AIndex, bool AAccepted);
  /// Records that a medium ended, with the messages it added to "fiscErrors"; raises
  /// EJournalError.
  void MediumEnded(size_t AIndex, std::u16string_view AErrors);
  /// Records the answer before it is sent; false when it could not be written (logged): the job
  /// then counts as Unknown.
  bool Answered(const TJobAnswer& AAnswer);

 private:
  TJobJournal& FJournal;
  std::string FKey;
  bool FAnswered = false;
};

/// How a keyed request begins.
struct TJobStart {
  enum class TKind {
    /// A new key: the request is recorded and is to be carried out through Job.
    New,
    /// The same request was answered before: Answer is to be sent again, nothing carried out.
    Replay,
    /// The same request is still running.
    Running,
    /// The same request was accepted before the service last ended and never answered.
    Unknown,
    /// The key was used for another request (another endpoint or another body).
    OtherRequest,
  };
  TKind Kind = TKind::New;
  std::unique_ptr<TJournalJob> Job;
  TJobAnswer Answer;
};

/// The journal of keyed requests: an append-only file of JSON lines, "jobs.jsonl" in its folder,
/// each record flushed to disk before the step that it records, and an index of every job kept in
/// memory. At opening, a torn last line (a crash midway through a record) is skipped and logged,
/// jobs accepted and never answered become Unknown, jobs older than the days to keep are dropped,
/// and the file is written anew with what is kept (whole or not at all); it is written anew
/// likewise once a day while the journal is open. A lock file beside it keeps a second process
/// from writing the same journal. Thread-safe.
class TJobJournal {
 public:
  /// A journal in AFolder (created when missing; relative to the current folder) that keeps jobs
  /// for ADays days. Opened by Open, or by the first keyed request.
  TJobJournal(std::string AFolder, int ADays);
  ~TJobJournal();
  TJobJournal(const TJobJournal&) = delete;
  TJobJournal& operator=(const TJobJournal&) = delete;

  /// Opens the journal and reads it, if it is not open yet; raises EJournalError (the folder
  /// cannot be created, the journal is held by another process, the file cannot be written).
  void Open();
  /// True while the journal is open.
  bool IsOpen() const;
  /// The journal file.
  std::string FileName() const;
  /// Whether it is open and could be written last time, its jobs and its file's size.
  TJournalState State() const;

  /// Begins a keyed request to the endpoint APath with the body ABody: records it when the key is
  /// new (opening the journal first when needed), or tells how the key was used before. Raises
  /// EJournalError when a new request cannot be recorded: it must not be carried out then.
  TJobStart Begin(std::string_view AKey, std::string_view APath, std::string_view ABody);
  /// What the journal holds of a key; nothing for a key it does not know.
  std::optional<TJobRecord> Find(std::string_view AKey) const;

  /// True when AKey is a valid Idempotency-Key: 1 to 255 visible ASCII characters.
  static bool ValidKey(std::string_view AKey);

  /// For tests: the clock that accepted jobs are stamped with and their age is measured by.
  void SetClock(std::function<std::chrono::system_clock::time_point()> AClock);

 private:
  friend class TJournalJob;

  // Appends one record and flushes it to disk; FLock held. Raises EJournalError.
  void Write(const std::string& ARecord);
  // Open's work; FLock held.
  void OpenLocked();
  // Marks the journal as not writable and counts the failure; FLock held.
  void WriteFailed() noexcept;
  // Reads the file into the index; FLock held.
  void Load(const std::string& AText);
  // Drops the jobs past their days and writes the file anew; FLock held. Raises EJournalError.
  void Compact();
  // The job of a key known to be in the index; FLock held.
  TJobRecord& Job(const std::string& AKey);
  // Gives a job up without its answer; FLock held.
  void Abandon(const std::string& AKey) noexcept;
  std::chrono::system_clock::time_point Now() const;

  const std::string FFolder;
  const int FDays;
  std::function<std::chrono::system_clock::time_point()> FClock;
  mutable std::mutex FLock;
  std::optional<TExclusiveFile> FLockFile;
  TAppendFile FFile;
  // A record that failed midway may have left a part of a line: the next one starts a new line.
  bool FLineOpen = false;
  bool FWritable = true;
  std::chrono::system_clock::time_point FCompacted;
  std::map<std::string, TJobRecord, std::less<>> FJobs;
};

}  // namespace fb
