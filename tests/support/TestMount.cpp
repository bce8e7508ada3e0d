/*
 * Gives tests a small tmpfs of their own and lists folder contents. The constructor mounts on the
 * temporary folder it holds and keeps errno's text instead of throwing, so a test without the
 * right to mount can skip.
 */
#include "support/TestMount.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fb::test {

TSmallFileSystem::TSmallFileSystem(size_t ASize) {
  const std::string options = "size=" + std::to_string(ASize) + ",mode=0777";
  // MS_NOSUID and MS_NODEV stop set-user-ID and device files from taking effect, and mode 0777
  // lets any user write there.
  if (::mount("tmpfs", FDir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    FMounted = true;
  } else {
    FReason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
}

TSmallFileSystem::~TSmallFileSystem() {
  // MNT_DETACH unmounts even while files inside are still open.
  if (FMounted)
    ::umount2(FDir.Path().c_str(), MNT_DETACH);
}

void TSmallFileSystem::MakeReadOnly() {
  if (::mount(nullptr, FDir.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0) {
    throw std::runtime_error(std::string("cannot remount read-only: ") + std::strerror(errno));
  }
}

std::vector<std::string> FolderNames(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fb::test
