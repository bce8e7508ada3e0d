#pragma once

#include <filesystem>
#include <string>

namespace fb::test {

/// Makes AFolder the process's current folder while the object lives, then restores the previous
/// one: the fiscal endpoints and the test printer libraries work in the current folder.
class TCurrentFolder {
 public:
  explicit TCurrentFolder(const std::string& AFolder) : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(AFolder);
  }
  ~TCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(FPrevious, ignored);
  }
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

 private:
  std::filesystem::path FPrevious;
};

}  // namespace fb::test
