// The platform's own side of the path rules: separators, absolute names, the program's file and
// the current folder.

#include "platform/Paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Errors.h"
#include "platform/SysError.h"
#include "platform/Text.h"

namespace fb {

const TPathSeparators& NativeSeparators() {
  return kPosixSeparators;
}

std::string ExpandFileName(std::string_view APath) {
  if (APath.empty())
    return {};
  const std::string full =
      APath.front() == '/' ? std::string(APath) : CurrentDirectory() + "/" + std::string(APath);
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const auto part : parts) {
    result += '/';
    result += part;
  }
  if (result.empty() || APath.back() == '/')
    result += '/';
  return result;
}

namespace {

std::string ReadExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      throw EOSError(Format("Cannot find the program's path. %s", SysErrorMessage(errno)));
    }
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut off: try again with more room
  }
}

}  // namespace

std::string ExecutablePath() {
  // Looked up once: the settings are asked for on every request. A failure is tried again.
  static const std::string path = ReadExecutablePath();
  return path;
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    if (errno != ERANGE) {
      throw EOSError(Format("Cannot find the current folder. %s", SysErrorMessage(errno)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace fb
