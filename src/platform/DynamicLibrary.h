#pragma once

#include <string>

// The calling convention of the printer library's exports: __stdcall on 32-bit Windows, where the
// vendors build them that way; elsewhere the platform has only one convention.
#if defined(_WIN32) && !defined(_WIN64)
#define FB_STDCALL __stdcall
#else
#define FB_STDCALL
#endif

namespace fb {

/// A shared library loaded at run time, unloaded when the object goes.
class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  TDynamicLibrary(TDynamicLibrary&& AOther) noexcept;
  TDynamicLibrary& operator=(TDynamicLibrary&& AOther) noexcept;
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;
  ~TDynamicLibrary();

  /// Loads the library AName (the loader's search order applies to a bare name); false on failure
  /// and for an empty name.
  bool Load(const std::string& AName);
  /// Load, with the loader's reason in AReason when it fails.
  bool Load(const std::string& AName, std::string& AReason);
  /// The address of an exported symbol; nullptr when it is missing or nothing is loaded.
  void* Symbol(const char* AName) const;
  /// True while a library is loaded.
  /// For extension: no caller in this program; the tests read it.
  bool Loaded() const { return FHandle != nullptr; }
  /// Unloads the library, if any.
  void Unload();

 private:
  void* FHandle = nullptr;
};

}  // namespace fb
