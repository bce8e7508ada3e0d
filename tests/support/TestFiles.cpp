/*
 * Helpers for tests that work with files. TTempDir creates a temporary folder of its own and
 * deletes it with everything inside. The free functions write and read whole files as raw bytes,
 * build settings text with a [Service] section and "\n" line ends, and count the direct entries of
 * a folder.
 */
#include "support/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fb::test {

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  // A random name, created only when it is new: the folder is ours alone.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        fs::temp_directory_path() / ("fiscal-bridge-test-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so a clash simply tries
    // another random name; 100 clashes give up with an exception.
    if (fs::create_directory(path)) {
      FPath = path.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Tests make files read-only; give write access back so that everything can go.
  for (auto it = fs::recursive_directory_iterator(FPath, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(FPath, ignored);
}

std::string TTempDir::operator/(std::string_view AName) const {
  return (fs::path(FPath) / fs::path(AName)).string();
}

void WriteTextFile(const std::string& APath, std::string_view ABytes) {
  // Binary mode writes "\r\n" and "\n" exactly as given on every platform, and trunc drops earlier
  // content.
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + APath);
}

std::string ReadTextFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ServiceSettings(const std::vector<std::string>& ALines) {
  std::string text = "[Service]\n";
  for (const auto& line : ALines)
    text += line + "\n";
  return text;
}

size_t CountEntries(const std::string& AFolder) {
  size_t count = 0;
  // Counts direct entries only, not recursively; a missing folder throws.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(AFolder))
    ++count;
  return count;
}

}  // namespace fb::test
