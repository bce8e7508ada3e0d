#include "platform/ExecutableImage.h"

#include <cstdint>
#include <optional>

namespace fb {

namespace {

uint32_t LittleEndian(std::string_view ABytes, size_t AAt, size_t ASize) {
  uint32_t value = 0;
  for (size_t i = ASize; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(ABytes[AAt + i]);
  return value;
}

// The file name that the loader looks for: ".dll" added to a name without an extension.
std::string WithLibraryExtension(const std::string& AName, const TPathSeparators& ASeps) {
  size_t start = AName.size();
  while (start > 0 && !ASeps.IsSeparator(AName[start - 1]))
    --start;
  return AName.find('.', start) == std::string::npos ? AName + ".dll" : AName;
}

}  // namespace

TImageMachine BareLibraryMachine(const std::string& AName,
                                 const std::vector<TLibrarySearch>& ASearches,
                                 const TReadFileStart& AReadFileStart,
                                 const TPathSeparators& ASeps) {
  const std::string name = WithLibraryExtension(AName, ASeps);
  std::optional<TImageMachine> firstFound;
  for (const TLibrarySearch& search : ASearches) {
    // The loader takes the first file of the name along its search, whatever its width.
    std::optional<TImageMachine> found;
    for (const std::string& folder : search.Folders) {
      if (folder.empty())
        continue;
      std::string path = folder;
      if (!ASeps.IsSeparator(folder.back()))
        path += ASeps.Chars.front();
      path += name;
      const std::string bytes = AReadFileStart(path);
      if (!bytes.empty()) {
        found = PeImageMachine(bytes);
        break;
      }
    }
    if (found && *found == search.Machine)
      return search.Machine;
    if (!firstFound)
      firstFound = found.value_or(TImageMachine::Unknown);
  }
  return firstFound.value_or(TImageMachine::Unknown);
}

TImageMachine PeImageMachine(std::string_view AFileStart) {
  // The DOS header: "MZ", and at 0x3C the offset of "PE\0\0", which the machine field follows.
  constexpr size_t kPeOffsetAt = 0x3C;
  if (AFileStart.size() < kPeOffsetAt + 4 || !AFileStart.starts_with("MZ"))
    return TImageMachine::Unknown;
  const uint32_t pe = LittleEndian(AFileStart, kPeOffsetAt, 4);
  if (pe > AFileStart.size() || AFileStart.size() - pe < 6 ||
      AFileStart.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return TImageMachine::Unknown;
  }
  switch (LittleEndian(AFileStart, pe + 4, 2)) {
    case 0x014C:
      return TImageMachine::X86;
    case 0x8664:
      return TImageMachine::X64;
    default:
      return TImageMachine::Other;
  }
}

}  // namespace fb
