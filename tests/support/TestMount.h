#pragma once

#include "support/TestFiles.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fb::test {

/// A small file system of its own for the tests of a full disk and a read-only folder: a tmpfs of
/// ASize bytes mounted on a temporary folder, unmounted with the object. Mounting needs root (and
/// the right to mount, which a container may withhold); without it Mounted() is false and
/// WhyNotMounted() says why, so that a test can skip with that reason.
class TSmallFileSystem {
 public:
  explicit TSmallFileSystem(size_t ASize);
  ~TSmallFileSystem();
  TSmallFileSystem(const TSmallFileSystem&) = delete;
  TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& WhyNotMounted() const { return FReason; }
  /// The mount point.
  const std::string& Path() const { return FDir.Path(); }
  std::string operator/(std::string_view AName) const { return FDir / AName; }
  /// Mounts it again read-only: nothing in it can be created, written or renamed, even by root.
  void MakeReadOnly();

 private:
  TTempDir FDir;
  bool FMounted = false;
  std::string FReason;
};

/// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> FolderNames(const std::string& AFolder);

}  // namespace fb::test
