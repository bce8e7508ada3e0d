// The platform's own side of the path rules: separators, absolute names, the program's file and
// the current folder.

#include "platform/Paths.h"

#include <sys/stat.h>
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

// As many links as the kernel follows on one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Pushes the parts of APath onto AParts so that the first part is taken first (from the back).
void PushParts(std::string_view APath, std::vector<std::string>& AParts) {
  size_t end = APath.size();
  while (end > 0) {
    const size_t slash = APath.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    AParts.emplace_back(APath.substr(start, end - start));
    if (slash == std::string_view::npos)
      break;
    end = slash;
  }
}

std::string ReadLink(const std::string& APath) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink(APath.c_str(), buffer.data(), buffer.size());
    if (length < 0)
      throw EOSError(Format("Cannot resolve \"%s\". %s", APath, SysErrorMessage(errno)));
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string RealPath(std::string_view APath) {
  std::vector<std::string> parts;  // still to take, the next one last
  PushParts(APath, parts);
  if (APath.empty() || APath.front() != '/')
    PushParts(CurrentDirectory(), parts);
  // Each part is looked at with lstat, also below a part that is missing: a ".." may lead back to
  // folders that exist, whose links count again.
  std::string resolved;  // empty for the root
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      // What is resolved so far holds no link, so its parent is the one the kernel would take.
      resolved.resize(resolved.empty() ? 0 : resolved.rfind('/'));
      continue;
    }
    std::string candidate = resolved;
    candidate += '/';
    candidate += part;
    struct stat info {};
    if (lstat(candidate.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        throw EOSError(Format("Cannot resolve \"%s\". %s", candidate, SysErrorMessage(errno)));
      }
    } else if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks)
        throw EOSError(Format("Cannot resolve \"%s\". %s", candidate, SysErrorMessage(ELOOP)));
      const std::string target = ReadLink(candidate);
      if (!target.empty() && target.front() == '/')
        resolved.clear();
      PushParts(target, parts);
      continue;
    }
    resolved = std::move(candidate);
  }
  return resolved.empty() ? "/" : resolved;
}

bool PathWithin(std::string_view APath, std::string_view AFolder) {
  if (!AFolder.empty() && AFolder.back() == '/')
    AFolder.remove_suffix(1);  // the root, or a folder written with its separator
  return APath.starts_with(AFolder) &&
         (APath.size() == AFolder.size() || APath[AFolder.size()] == '/');
}

bool SamePath(std::string_view APath, std::string_view AOther) {
  return APath == AOther;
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
