#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb::test {

/// A fresh temporary folder, removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  /// Path(), the platform's separator and AName.
  std::string operator/(std::string_view AName) const;

 private:
  std::string FPath;
};

/// Writes a whole file (bytes as given).
void WriteTextFile(const std::string& APath, std::string_view ABytes);
/// Reads a whole file; empty when it cannot be read.
std::string ReadTextFile(const std::string& APath);

/// How many entries a folder holds ("/proc/self/task": the process's threads).
size_t CountEntries(const std::string& AFolder);

/// Settings text with a [Service] section holding these lines.
std::string ServiceSettings(const std::vector<std::string>& ALines);

}  // namespace fb::test
