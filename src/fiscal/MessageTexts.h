// The message texts of the fiscal endpoints and the printer library driver.

#pragma once

#include <string_view>

// "%s" takes a text, "%d" a decimal integer (see Format in platform/Text.h).

namespace fb {

inline constexpr std::string_view kErrorLoadingDLL =
    "Error loading DLL library %s. Check DLL location and permissions";
inline constexpr std::string_view kCOMPortNotInitialized =
    "COM port %d not initialized (invalid handle)";

// A medium that stopped because its library's host failed, its port stayed busy or the service
// stopped: "Printer library <file> on COM1, line 3: ended by signal 11".
inline constexpr std::string_view kPrinterLibraryAtStep = "Printer library %s on %s, %s";
inline constexpr std::string_view kStepWaitingForPort = "waiting for the port";
inline constexpr std::string_view kStepLoading = "loading the library";
inline constexpr std::string_view kStepOpening = "opening the port";
inline constexpr std::string_view kStepLine = "line %d";
inline constexpr std::string_view kStepClosing = "closing the port";
inline constexpr std::string_view kStepUnloading = "unloading the library";
inline constexpr std::string_view kCannotCreateDirectory = "Cannot create directory %s";
inline constexpr std::string_view kCannotCreateFile = "Cannot create file %s";
inline constexpr std::string_view kFileDoesNotExist = "File %s does not exists";
inline constexpr std::string_view kErrorDeletingFile = "Error deleting file %s";
inline constexpr std::string_view kErrorCreatingResponse = "Error creating response: %s";
inline constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory";

// A name handed to the file system or the library loader ends at its first zero there, so a name
// with a zero inside would reach another file; such a name is refused instead.
inline constexpr std::string_view kNameWithZeroChar =
    "Name \"%s\" holds a character with code 0 and is refused";

// The installation's limits (fiscal/MediaSettings.h): a name outside them is refused before
// anything is touched, a content past the answer's bound is left out of the answer.
inline constexpr std::string_view kOutsideMediaFolders =
    "File %s lies outside the media folders (MediaFolders) and is not touched";
// A hard link is a second name of the same file, which may lie anywhere: with media folders set,
// such a file is refused like a name that leads outside.
inline constexpr std::string_view kHardLinkedFile =
    "File %s has more than one hard link, so it may lie outside the media folders (MediaFolders) "
    "as well, and is not touched";
inline constexpr std::string_view kLibraryNotListed =
    "Printer library %s is not one of the printer libraries (PrinterLibraries) and is not loaded";
inline constexpr std::string_view kAnswerTooLarge =
    "File %s is not read: its content would take the answer past %d bytes (MaxAnswerBytes)";

}  // namespace fb
