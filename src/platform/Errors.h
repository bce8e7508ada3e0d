#pragma once

#include <stdexcept>
#include <string>

namespace fb {

/// Base of every error the program raises: a message, and a class name for the console's error
/// line.
class EError : public std::runtime_error {
 public:
  explicit EError(const std::string& AMessage) : std::runtime_error(AMessage) {}
  /// The error's class name, as the console shows it before ": " and the message.
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

}  // namespace fb

/// Declares an error class NAME derived from BASE whose ClassName() is "NAME".
// NAME and BASE are class names, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FB_DECLARE_ERROR(NAME, BASE)                                  \
  class NAME : public BASE {                                          \
   public:                                                            \
    using BASE::BASE;                                                 \
    const char* ClassName() const noexcept override { return #NAME; } \
  }
// NOLINTEND(bugprone-macro-parentheses)

namespace fb {

/// Text that is no integer.
FB_DECLARE_ERROR(EConvertError, EError);
/// An operating system call failed.
FB_DECLARE_ERROR(EOSError, EError);
/// A file could not be created.
FB_DECLARE_ERROR(EFCreateError, EError);
/// A file could not be opened.
FB_DECLARE_ERROR(EFOpenError, EError);
/// A file could not be read or written.
FB_DECLARE_ERROR(EInOutError, EError);

/// The class name of any exception: ClassName() for our own errors, "Exception" otherwise.
inline const char* ErrorClassName(const std::exception& AError) noexcept {
  const auto* own = dynamic_cast<const EError*>(&AError);
  return own ? own->ClassName() : "Exception";
}

}  // namespace fb
