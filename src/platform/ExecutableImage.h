// What a program or a library file is built for, read from its header.

#pragma once

#include "platform/Paths.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

/// The processor a program or library image is built for.
enum class TImageMachine { Unknown, X86, X64, Other };

/// The machine field of a PE image (a Windows program or library) from the file's first bytes:
/// Unknown when they are no PE image or end before the field.
TImageMachine PeImageMachine(std::string_view AFileStart);

/// Where the loader of a program of one width looks for a library named by its bare name, in
/// order (on Windows: the program's folder, the system folder of that width, the Windows folder,
/// the current folder, PATH).
struct TLibrarySearch {
  TImageMachine Machine = TImageMachine::Unknown;
  std::vector<std::string> Folders;
};

/// The first bytes of the file APath (enough for its headers); empty when there is no such file.
using TReadFileStart = std::function<std::string(const std::string& APath)>;

/// The machine of the host that can load the bare library name AName (".dll" added when it has no
/// extension), each host's loader taking the first file of that name along its search: the first
/// of ASearches (the program's own width first) whose search finds an image of its own machine.
/// When none does, the machine of the image that the first search finds (Unknown when it finds no
/// file, or no PE image), so that the host chosen then tells why it cannot load it. Folders are
/// joined to the name with the first of ASeps.
TImageMachine BareLibraryMachine(const std::string& AName,
                                 const std::vector<TLibrarySearch>& ASearches,
                                 const TReadFileStart& AReadFileStart,
                                 const TPathSeparators& ASeps = NativeSeparators());

/// The machine of the library that a printer host would load for AName: a name with a folder is
/// read as it stands; on Windows a bare name is looked up as each width's host would look it up
/// (BareLibraryMachine), the 64-bit host's search only where Windows is 64-bit. Unknown when no
/// such file is found or it is no PE image; always Unknown on systems whose libraries are no PE
/// images.
TImageMachine LibraryImageMachine(const std::string& AName);

/// The machine that this program is built for where programs are PE images; Unknown elsewhere.
TImageMachine ProgramImageMachine();

/// What a program's file name ends in: ".exe" on Windows, nothing elsewhere.
std::string_view ExecutableSuffix();

}  // namespace fb
