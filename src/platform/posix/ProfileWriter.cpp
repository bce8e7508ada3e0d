#include "platform/ProfileWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/SysError.h"
#include "platform/Text.h"

namespace fb {

void CreateProfileFile(const std::string& APath, std::string_view AText) {
  // Not readable by everyone: the file may hold a password hash.
  CreateNewFile(APath, AText, TNewFileAccess::OwnerAndGroup);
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
  }
  std::ifstream in(APath, std::ios::binary);
  if (!in)
    throw EInOutError(Format("Cannot read file \"%s\". %s", APath, SysErrorMessage(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  // Replaced whole, so that a reader sees the old or the new file; the new one keeps the old one's
  // permissions.
  TReplacingFile file = TReplacingFile::Create(APath);
  file.WriteAll(SetProfileKey(text.str(), ASection, AKey, AValue));
  file.Commit();
}

}  // namespace fb
