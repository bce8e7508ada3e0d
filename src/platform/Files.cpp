/*
 * Moves of the three handle types hand their handles to the new owner; TExclusiveFile and
 * TReplacingFile leave -1, the closed value, in the source. NewTemporaryFileName and
 * IsTemporaryFileName share one name shape: the prefix, 16 lowercase hexadecimal digits, then the
 * suffix. TConfinedFolder::Inside gives a path's way below the folder's real path, or nothing.
 */
#include "platform/Files.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <utility>

namespace fb {

TExclusiveFile::TExclusiveFile(TExclusiveFile&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, -1)) {}

TExclusiveFile& TExclusiveFile::operator=(TExclusiveFile&& AOther) noexcept {
  if (this != &AOther) {
    // The handle held before would be lost once it is overwritten, so it is closed first.
    Close();
    FHandle = std::exchange(AOther.FHandle, -1);
  }
  return *this;
}

TExclusiveFile::~TExclusiveFile() {
  Close();
}

std::string TExclusiveFile::ReadAll() {
  // Rewind first, so the whole file comes back whatever earlier reads consumed; Size only sizes
  // the reservation.
  Rewind();
  std::string result;
  result.reserve(static_cast<size_t>(Size()));
  char buffer[65536];
  while (const size_t count = Read(buffer, sizeof(buffer)))
    result.append(buffer, count);
  return result;
}

bool IsTemporaryFileName(std::string_view AName) {
  // With ".fb-" and ".tmp" a name has exactly 24 characters, such as ".fb-00ff00ff00ff00ff.tmp";
  // uppercase digits fail, since the %016llx output never has them.
  constexpr size_t kDigits = 16;
  if (AName.size() != kTemporaryFilePrefix.size() + kDigits + kTemporaryFileSuffix.size() ||
      !AName.starts_with(kTemporaryFilePrefix) || !AName.ends_with(kTemporaryFileSuffix)) {
    return false;
  }
  for (const char c : AName.substr(kTemporaryFilePrefix.size(), kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

// A fresh temporary file name: random, so that two processes writing one folder do not meet.
std::string NewTemporaryFileName() {
  // Seeded once per process from two 32-bit random draws; fetch_add then gives every call, from
  // any thread, its own counter value.
  static std::atomic<uint64_t> counter{[] {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
  }()};
  // The counter spreads its bits over the name through an odd multiplier (a bijection).
  const uint64_t value = (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  char digits[17];
  // Zero-padded to 16 digits, so every name has the length IsTemporaryFileName demands; the 17th
  // byte holds the terminating null.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return std::string(kTemporaryFilePrefix) + digits + std::string(kTemporaryFileSuffix);
}

TReplacingFile::TReplacingFile(TReplacingFile&& AOther) noexcept
    : FName(std::move(AOther.FName)),
      FTarget(std::move(AOther.FTarget)),
      FTemporary(std::exchange(AOther.FTemporary, {})),
      FHandle(std::exchange(AOther.FHandle, -1)),
      FHold(std::exchange(AOther.FHold, -1)),
      FFolder(std::exchange(AOther.FFolder, -1)) {}

TReplacingFile& TReplacingFile::operator=(TReplacingFile&& AOther) noexcept {
  if (this != &AOther) {
    Discard();
    FName = std::move(AOther.FName);
    FTarget = std::move(AOther.FTarget);
    FTemporary = std::exchange(AOther.FTemporary, {});
    FHandle = std::exchange(AOther.FHandle, -1);
    FHold = std::exchange(AOther.FHold, -1);
    FFolder = std::exchange(AOther.FFolder, -1);
  }
  return *this;
}

TReplacingFile::~TReplacingFile() {
  Discard();
}

TConfinedFolder::TConfinedFolder(TConfinedFolder&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, -1)), FPath(std::move(AOther.FPath)) {}

TConfinedFolder& TConfinedFolder::operator=(TConfinedFolder&& AOther) noexcept {
  if (this != &AOther) {
    // Swapped, not closed: the handle held before goes to AOther and is released with it.
    std::swap(FHandle, AOther.FHandle);
    std::swap(FPath, AOther.FPath);
  }
  return *this;
}

std::optional<std::string> TConfinedFolder::Inside(const std::string& APath,
                                                   bool AFollowLast) const {
  std::string real;
  try {
    if (AFollowLast) {
      real = RealPath(APath);
    } else {
      // The last name stays as given: a link there is the file itself (it is what is deleted).
      const std::string folder = ExtractFilePath(APath);
      const std::string name = APath.substr(folder.size());
      // ".." would climb out of the resolved folder, and an empty name or "." names the folder
      // itself rather than an entry in it.
      if (name.empty() || name == "." || name == "..")
        return std::nullopt;
      real = RealPath(folder.empty() ? std::string(".") : folder);
      const char separator = NativeSeparators().Chars.front();
      if (!real.ends_with(separator))
        real += separator;
      real += name;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!PathWithin(real, FPath))
    return std::nullopt;
  size_t start = FPath.size();
  // Separators after FPath are skipped so the result is relative: FPath "/srv/data" and real
  // "/srv/data/a/b" give "a/b".
  while (start < real.size() && NativeSeparators().IsSeparator(real[start]))
    ++start;
  return real.substr(start);
}

std::string TConfinedFolder::OutsideReason() const {
  return Format("The name leads outside the folder \"%s\"", FPath);
}

}  // namespace fb
