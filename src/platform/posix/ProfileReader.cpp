#include "platform/ProfileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/SysError.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

namespace fb {

namespace {

// The system reader returns values through a buffer of 2048 UTF-16 units, one of them the end mark.
constexpr size_t kMaxValueUnits = 2047;

// The descriptor of a file open for reading, closed when it goes.
class TReadDescriptor {
 public:
  explicit TReadDescriptor(const std::string& AFileName)
      : FHandle(open(AFileName.c_str(), O_RDONLY | O_CLOEXEC)) {}
  TReadDescriptor(const TReadDescriptor&) = delete;
  TReadDescriptor& operator=(const TReadDescriptor&) = delete;
  ~TReadDescriptor() {
    if (FHandle >= 0)
      close(FHandle);
  }
  int Handle() const { return FHandle; }

 private:
  int FHandle;
};

struct TFileContent {
  std::string Bytes;
  std::optional<TFileStamp> Stamp;  // of the file the bytes came from, when a regular file
};

// Nothing when the file cannot be read (missing, a folder, no permission): the caller's default.
// AFailure then tells why, unless the file is simply missing.
std::optional<TFileContent> ReadWholeFile(const std::string& AFileName, std::string& AFailure) {
  const TReadDescriptor file(AFileName);
  if (file.Handle() < 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      AFailure = SysErrorMessage(errno);
    return std::nullopt;
  }
  const std::optional<TFileStamp> stamp = FileStampOfHandle(file.Handle());
  // One byte more than the size, so that the end shows in one read unless the file grew.
  std::string bytes(stamp ? size_t(stamp->Size) + 1 : 4096, '\0');
  size_t length = 0;
  for (;;) {
    if (length == bytes.size())
      bytes.resize(bytes.size() * 2);
    const ssize_t count = read(file.Handle(), bytes.data() + length, bytes.size() - length);
    if (count == 0)
      break;
    if (count < 0) {
      if (errno == EINTR)
        continue;
      AFailure = SysErrorMessage(errno);  // a folder among others
      return std::nullopt;
    }
    length += size_t(count);
  }
  bytes.resize(length);
  return TFileContent{std::move(bytes), stamp};
}

std::string_view Unquote(std::string_view AValue) {
  if (AValue.size() >= 2 && (AValue.front() == '"' || AValue.front() == '\'') &&
      AValue.back() == AValue.front()) {
    return AValue.substr(1, AValue.size() - 2);
  }
  return AValue;
}

std::string CutValue(std::string_view AValue) {
  // A UTF-8 text never has more UTF-16 units than bytes, so only long texts need counting.
  if (AValue.size() <= kMaxValueUnits)
    return std::string(AValue);
  std::u16string units = Utf8ToUtf16(AValue);
  if (units.size() <= kMaxValueUnits)
    return std::string(AValue);
  units.resize(kMaxValueUnits);
  // Half a surrogate pair is no character: leave it out rather than turn it into U+FFFD.
  if (IsHighSurrogate(units.back()))
    units.pop_back();
  return Utf16ToUtf8(units);
}

}  // namespace

TProfileReading ReadProfileStringFromFile(const std::string& AFileName, std::string_view ASection,
                                          std::string_view AKey, std::string_view ADefault) {
  std::string failure;
  const std::optional<TFileContent> content = ReadWholeFile(AFileName, failure);
  if (!content)
    return {CutValue(ADefault), std::nullopt, std::move(failure)};
  std::string_view rest = content->Bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF")
    rest.remove_prefix(3);

  bool inSection = false;
  bool sectionSeen = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = TrimControl(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';')
      continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos)
        continue;
      // Only the first section of the name is searched.
      if (sectionSeen)
        break;
      inSection = SameTextAscii(TrimControl(line.substr(1, close - 1)), ASection);
      sectionSeen = inSection;
      continue;
    }
    if (!inSection)
      continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    if (SameTextAscii(TrimControl(line.substr(0, equals)), AKey)) {
      return {CutValue(Unquote(TrimControl(line.substr(equals + 1)))), content->Stamp, {}};
    }
  }
  return {CutValue(ADefault), content->Stamp, {}};
}

}  // namespace fb
