#include "platform/ProfileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/SysError.h"
#include "platform/Text.h"

namespace fb {

void CreateProfileFile(const std::string& APath, std::string_view AText) {
  // O_EXCL: a file that appeared since the caller looked is not replaced either. Not readable by
  // everyone: the file may hold a password hash.
  const int handle = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (handle < 0) {
    const int error = errno;
    if (error == EEXIST)
      throw EFileExists(Format("The file \"%s\" exists already", APath));
    throw EFCreateError(Format("Cannot create file \"%s\". %s", APath, SysErrorMessage(error)));
  }
  int error = 0;
  while (!AText.empty() && error == 0) {
    const ssize_t count = ::write(handle, AText.data(), AText.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      error = count < 0 ? errno : EIO;
    else
      AText.remove_prefix(size_t(count));
  }
  if (::close(handle) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    ::unlink(APath.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(error)));
  }
}

namespace {

// The name of a section header line ("[Name]", blanks around), or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view ALine) {
  const std::string_view line = TrimControl(ALine);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']')
    return std::nullopt;
  return TrimControl(line.substr(1, line.size() - 2));
}

// True when the line sets AKey ("Key = value"), the key's case ignored.
bool SetsKey(std::string_view ALine, std::string_view AKey) {
  const size_t equals = ALine.find('=');
  return equals != std::string_view::npos &&
         SameTextAscii(TrimControl(ALine.substr(0, equals)), AKey);
}

// AText with AKey of ASection set to AValue, as SetProfileString describes; line ends as found.
std::string SetProfileKey(std::string_view AText, std::string_view ASection, std::string_view AKey,
                          std::string_view AValue) {
  const std::string eol = AText.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string entry = std::string(AKey) + "=" + std::string(AValue) + eol;
  std::string result;
  bool inSection = false;
  bool done = false;
  // Where a missing key goes: after the section's last line that is not blank.
  size_t insertAt = std::string::npos;
  while (!AText.empty()) {
    const size_t end = AText.find('\n');
    const std::string_view line =
        AText.substr(0, end == std::string_view::npos ? AText.size() : end + 1);
    AText.remove_prefix(line.size());
    const std::string_view content = TrimControl(line);
    if (const auto name = SectionName(content)) {
      inSection = !done && SameTextAscii(*name, ASection);
      result += line;
      if (inSection)
        insertAt = result.size();
      continue;
    }
    if (inSection && !done && SetsKey(content, AKey)) {
      result += entry;
      done = true;
      insertAt = std::string::npos;
      continue;
    }
    result += line;
    if (inSection && !content.empty())
      insertAt = result.size();
  }
  if (done)
    return result;
  if (insertAt != std::string::npos) {
    // The section's last line may lack its line end at the end of the file.
    std::string before = result.substr(0, insertAt);
    if (!before.empty() && before.back() != '\n')
      before += eol;
    return before + entry + result.substr(insertAt);
  }
  if (!result.empty() && result.back() != '\n')
    result += eol;
  return result + "[" + std::string(ASection) + "]" + eol + entry;
}

}  // namespace

void SetProfileString(const std::string& APath, std::string_view ASection, std::string_view AKey,
                      std::string_view AValue) {
  struct stat status {};
  if (::stat(APath.c_str(), &status) != 0 && errno == ENOENT) {
    try {
      CreateProfileFile(APath, SetProfileKey("", ASection, AKey, AValue));
      return;
    } catch (const EFileExists&) {
      // Made meanwhile by someone else: set the key in it below.
    }
    ::stat(APath.c_str(), &status);
  }
  std::ifstream in(APath, std::ios::binary);
  if (!in)
    throw EInOutError(Format("Cannot read file \"%s\". %s", APath, SysErrorMessage(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  const std::string updated = SetProfileKey(text.str(), ASection, AKey, AValue);
  // Written beside it and renamed over it, so that a reader sees the old or the new file whole;
  // the new one keeps the old one's permissions.
  const std::string temporary = APath + ".new";
  ::unlink(temporary.c_str());
  const int handle =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
  if (handle < 0) {
    throw EFCreateError(Format("Cannot create file \"%s\". %s", temporary, SysErrorMessage(errno)));
  }
  std::string_view rest = updated;
  int error = 0;
  while (!rest.empty() && error == 0) {
    const ssize_t count = ::write(handle, rest.data(), rest.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      error = count < 0 ? errno : EIO;
    else
      rest.remove_prefix(size_t(count));
  }
  if (error == 0 && ::fchmod(handle, status.st_mode & 07777) != 0)
    error = errno;
  if (::close(handle) != 0 && error == 0)
    error = errno;
  if (error == 0 && ::rename(temporary.c_str(), APath.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(error)));
  }
}

}  // namespace fb
