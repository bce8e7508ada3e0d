#pragma once

// The handler classes by path, and the route of a request among them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

class TRequestHandler;

/// The HTTP method a handler answers; Any matches every request.
enum class TMethodType { Any, Get, Put, Post, Head, Delete, Patch };

/// The method type of a request's method name, compared case-sensitively; others are Any.
TMethodType MethodTypeOf(std::string_view AMethod);

/// True when a request path matches a handler's path: whole strings, ASCII letters without
/// regard to case, "/" alone standing for the empty path. A handler path that ends in "/*"
/// matches every request path that begins with it up to the "*" (a family of resources such as
/// "/jobs/<key>").
bool PathMatches(std::string_view ARequestPath, std::string_view AHandlerPath);

/// A handler class: yields its path, method type and access rules without an instance, and
/// creates instances.
class THandlerClass {
 public:
  using TPathFn = std::string (*)();
  using TMethodTypeFn = TMethodType (*)();
  using TCreateFn = std::unique_ptr<TRequestHandler> (*)();
  using TFlagFn = bool (*)();

  /// The null class.
  THandlerClass() = default;
  THandlerClass(TPathFn APath, TMethodTypeFn AMethodType, TCreateFn ACreate,
                TFlagFn ASetsSkipAuthorization, TFlagFn ATakesIdempotencyKey = nullptr)
      : FPath(APath),
        FMethodType(AMethodType),
        FCreate(ACreate),
        FSetsSkipAuthorization(ASetsSkipAuthorization),
        FTakesIdempotencyKey(ATakesIdempotencyKey) {}

  /// The class of handler T, which provides static GetHandlerPath, GetHandlerMethodType,
  /// SetsSkipAuthorization and TakesIdempotencyKey (TRequestHandler has defaults for all but the
  /// path).
  template <class T>
  static THandlerClass Of() {
    return {&T::GetHandlerPath, &T::GetHandlerMethodType,
            []() -> std::unique_ptr<TRequestHandler> { return std::make_unique<T>(); },
            &T::SetsSkipAuthorization, &T::TakesIdempotencyKey};
  }

  explicit operator bool() const { return FPath && FMethodType && FCreate; }
  bool operator==(const THandlerClass&) const = default;

  std::string HandlerPath() const { return FPath(); }
  TMethodType HandlerMethodType() const { return FMethodType(); }
  /// True when a request that passes the handler's checks lifts the latch (SkipAuthorization).
  bool SetsSkipAuthorization() const { return FSetsSkipAuthorization(); }
  /// True when a request may carry an Idempotency-Key, which the journal then answers for.
  bool TakesIdempotencyKey() const { return FTakesIdempotencyKey && FTakesIdempotencyKey(); }
  /// A new instance; the caller owns it.
  std::unique_ptr<TRequestHandler> Create() const;

 private:
  TPathFn FPath = nullptr;
  TMethodTypeFn FMethodType = nullptr;
  TCreateFn FCreate = nullptr;
  TFlagFn FSetsSkipAuthorization = nullptr;
  TFlagFn FTakesIdempotencyKey = nullptr;
};

/// The process-wide table from path (exact, case-sensitive) to handler class. Written while the
/// program starts, read without locks afterwards.
class THandlerRegistry {
 public:
  THandlerRegistry() = delete;

  /// Stores the class under its path, replacing any class stored there; a null class is ignored.
  static void RegisterHandler(const THandlerClass& AHandlerClass);
  /// Removes the entry under the class's path.
  /// For extension: no caller in this program, where handlers stay registered; the tests remove
  /// theirs.
  static void UnregisterHandler(const THandlerClass& AHandlerClass);
  /// The class stored under exactly this path; the null class when there is none.
  static THandlerClass FindHandlerClass(std::string_view AHandlerPath);
  /// The route of a request: the first class, in the order of their paths, whose path matches
  /// APath (PathMatches, a path without a leading "/" taken as if it had one) and whose method
  /// type is Any or AMethod's. The null class when none does, and for the bare path "/", which
  /// no handler answers.
  static THandlerClass Route(std::string_view AMethod, std::string_view APath);
  /// The stored classes in the order of their paths.
  /// For extension: no caller in this program; the tests list what is registered.
  static std::vector<THandlerClass> Classes();
};

}  // namespace fb
