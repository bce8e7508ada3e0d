// What a program or a library file is built for, read from its header.

#pragma once

#include <string>
#include <string_view>

namespace fb {

/// The processor a program or library image is built for.
enum class TImageMachine { Unknown, X86, X64, Other };

/// The machine field of a PE image (a Windows program or library) from the file's first bytes:
/// Unknown when they are no PE image or end before the field.
TImageMachine PeImageMachine(std::string_view AFileStart);

/// The machine of the library that the loader would load for AName: on Windows a bare name is
/// looked for beside the program, then along the system's search path. Unknown when no such file
/// is found or it is no PE image; always Unknown on systems whose libraries are no PE images.
TImageMachine LibraryImageMachine(const std::string& AName);

/// The machine that this program is built for where programs are PE images; Unknown elsewhere.
TImageMachine ProgramImageMachine();

/// What a program's file name ends in: ".exe" on Windows, nothing elsewhere.
std::string_view ExecutableSuffix();

}  // namespace fb
