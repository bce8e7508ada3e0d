#include "platform/ProfileReader.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/FileStamp.h"
#include "platform/Log.h"

namespace fb {

namespace {

// Bounds that a program asking a few fixed keys of one file never reaches; past them the cache
// starts afresh.
constexpr size_t kMaxFiles = 16;
constexpr size_t kMaxAnswersPerFile = 64;

// One text for a section, key and default: each part with its length first, so that no two
// queries share a text.
std::string QueryText(std::string_view ASection, std::string_view AKey, std::string_view ADefault) {
  std::string result;
  for (const std::string_view part : {ASection, AKey, ADefault}) {
    result += std::to_string(part.size());
    result += ':';
    result += part;
  }
  return result;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Why answers are kept at all: the service asks for its settings on every request, and reading
// the file each time cost five system calls a request where a look at its stamp costs one.
class TProfileCache {
 public:
  std::optional<std::string> Find(const std::string& AFileName, const TFileStamp& AStamp,
                                  const std::string& AQuery) {
    const std::lock_guard lock(FLock);
    const auto file = FFiles.find(AFileName);
    if (file == FFiles.end() || file->second.Stamp != AStamp)
      return std::nullopt;
    const auto answer = file->second.Answers.find(AQuery);
    if (answer == file->second.Answers.end())
      return std::nullopt;
    return answer->second;
  }

  void Keep(const std::string& AFileName, const TFileStamp& AStamp, std::string AQuery,
            const std::string& AAnswer) {
    const std::lock_guard lock(FLock);
    if (FFiles.size() >= kMaxFiles && !FFiles.contains(AFileName))
      FFiles.clear();
    TKeptFile& file = FFiles[AFileName];
    if (file.Stamp != AStamp || file.Answers.size() >= kMaxAnswersPerFile) {
      file.Stamp = AStamp;
      file.Answers.clear();
    }
    file.Answers.insert_or_assign(std::move(AQuery), AAnswer);
  }

  void Forget(const std::string& AFileName) {
    const std::lock_guard lock(FLock);
    FFiles.erase(AFileName);
  }

 private:
  struct TKeptFile {
    TFileStamp Stamp;
    std::unordered_map<std::string, std::string> Answers;  // by QueryText
  };

  std::mutex FLock;
  std::unordered_map<std::string, TKeptFile> FFiles;
};

TProfileCache& Cache() {
  static TProfileCache cache;
  return cache;
}

// The files that could not be read last time they were looked at. The service reads its
// settings for every request: a file that fails is logged when it starts failing, and again only
// after it was read in between.
class TReadFailures {
 public:
  void Note(const std::string& AFileName, const TProfileReading& AReading) {
    if (AReading.Failure.empty()) {
      // A missing file changes nothing; a file read ends its failure.
      if (!AReading.Stamp || FNone.load(std::memory_order_acquire))
        return;
      const std::lock_guard lock(FLock);
      FFailing.erase(AFileName);
      FNone.store(FFailing.empty(), std::memory_order_release);
      return;
    }
    // Noted only while lines are written: the failure is told once the log is on.
    if (!LogEnabled())
      return;
    {
      const std::lock_guard lock(FLock);
      if (FFailing.size() >= kMaxFiles)
        FFailing.clear();
      const bool started = FFailing.insert(AFileName).second;
      FNone.store(false, std::memory_order_release);
      if (!started)
        return;
    }
    LogLine("Settings file " + AFileName + " cannot be read: " + AReading.Failure);
  }

 private:
  std::mutex FLock;
  std::unordered_set<std::string> FFailing;
  std::atomic<bool> FNone{true};  // FFailing is empty: files read need no lock
};

TReadFailures& ReadFailures() {
  static TReadFailures failures;
  return failures;
}

TProfileReading ReadNoted(const std::string& AFileName, std::string_view ASection,
                          std::string_view AKey, std::string_view ADefault) {
  TProfileReading reading = ReadProfileStringFromFile(AFileName, ASection, AKey, ADefault);
  ReadFailures().Note(AFileName, reading);
  return reading;
}

// One value, the file's stamp looked at already (before ANowNs); nothing when it could not be.
std::string ReadWithStamp(const std::string& AFileName, const std::optional<TFileStamp>& AStamp,
                          int64_t ANowNs, std::string_view ASection, std::string_view AKey,
                          std::string_view ADefault) {
  if (!AStamp)
    return ReadNoted(AFileName, ASection, AKey, ADefault).Value;
  std::string query = QueryText(ASection, AKey, ADefault);
  if (std::optional<std::string> kept = Cache().Find(AFileName, *AStamp, query))
    return std::move(*kept);
  // Kept under the stamp of the very file read (the name may lead to another file by now), and
  // only when that stamp is settled: any later change of the file then shows in the next look.
  TProfileReading reading = ReadNoted(AFileName, ASection, AKey, ADefault);
  if (reading.Stamp && StampIsSettled(*reading.Stamp, ANowNs))
    Cache().Keep(AFileName, *reading.Stamp, std::move(query), reading.Value);
  return std::move(reading.Value);
}

}  // namespace

std::vector<std::string> ReadProfileStrings(const std::string& AFileName, std::string_view ASection,
                                            std::initializer_list<TProfileKey> AKeys) {
  // The time before the look: a change after it is bound to show in a settled stamp.
  const int64_t now = NowNs();
  const std::optional<TFileStamp> stamp = FileStampOf(AFileName);
  if (!stamp)
    Cache().Forget(AFileName);
  std::vector<std::string> values;
  values.reserve(AKeys.size());
  for (const TProfileKey& key : AKeys)
    values.push_back(ReadWithStamp(AFileName, stamp, now, ASection, key.Key, key.Default));
  return values;
}

std::string ReadProfileString(const std::string& AFileName, std::string_view ASection,
                              std::string_view AKey, std::string_view ADefault) {
  return std::move(ReadProfileStrings(AFileName, ASection, {{AKey, ADefault}}).front());
}

}  // namespace fb
