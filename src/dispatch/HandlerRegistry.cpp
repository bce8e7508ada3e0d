// The handler classes by path, and the route of a request among them.

#include "dispatch/HandlerRegistry.h"

#include "dispatch/RequestHandler.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>

namespace fb {

namespace {

// The table. Filled while the program starts, before any request thread exists.
std::map<std::string, THandlerClass, std::less<>>& Handlers() {
  // std::less<> lets find take a string_view without building a std::string.
  static std::map<std::string, THandlerClass, std::less<>> handlers;
  return handlers;
}

// A handler's path as routes compare it: "/" first, backslashes as "/".
std::string RoutePath(std::string APath) {
  std::replace(APath.begin(), APath.end(), '\\', '/');
  if (APath.empty() || APath.front() != '/')
    APath.insert(APath.begin(), '/');
  return APath;
}

std::string_view AsMatchPath(std::string_view APath) {
  // Makes "/" and "" compare equal.
  return APath == "/" ? std::string_view() : APath;
}

}  // namespace

TMethodType MethodTypeOf(std::string_view AMethod) {
  static constexpr std::pair<std::string_view, TMethodType> kMethods[] = {
      {"GET", TMethodType::Get},   {"PUT", TMethodType::Put},       {"POST", TMethodType::Post},
      {"HEAD", TMethodType::Head}, {"DELETE", TMethodType::Delete}, {"PATCH", TMethodType::Patch}};
  for (const auto& [name, type] : kMethods) {
    if (AMethod == name)
      return type;
  }
  // Lower-case "get" and unknown methods fall to Any.
  return TMethodType::Any;
}

bool PathMatches(std::string_view ARequestPath, std::string_view AHandlerPath) {
  if (AHandlerPath.ends_with("/*")) {
    AHandlerPath.remove_suffix(1);
    return StartsWithTextAscii(ARequestPath, AHandlerPath);
  }
  return SameTextAscii(AsMatchPath(ARequestPath), AsMatchPath(AHandlerPath));
}

std::unique_ptr<TRequestHandler> THandlerClass::Create() const {
  return FCreate();
}

void THandlerRegistry::RegisterHandler(const THandlerClass& AHandlerClass) {
  if (AHandlerClass)
    Handlers().insert_or_assign(AHandlerClass.HandlerPath(), AHandlerClass);
}

void THandlerRegistry::UnregisterHandler(const THandlerClass& AHandlerClass) {
  if (AHandlerClass)
    Handlers().erase(AHandlerClass.HandlerPath());
}

THandlerClass THandlerRegistry::FindHandlerClass(std::string_view AHandlerPath) {
  const auto& handlers = Handlers();
  const auto it = handlers.find(AHandlerPath);
  return it == handlers.end() ? THandlerClass() : it->second;
}

THandlerClass THandlerRegistry::Route(std::string_view AMethod, std::string_view APath) {
  // Rejects "/" and "" before any handler is tried.
  if (PathMatches(APath, "/"))
    return {};
  const TMethodType method = MethodTypeOf(AMethod);
  for (const auto& [path, handlerClass] : Handlers()) {
    const TMethodType accepted = handlerClass.HandlerMethodType();
    // RoutePath is applied to the stored key on each call; the map itself keeps the raw path.
    if ((accepted == TMethodType::Any || accepted == method) && PathMatches(APath, RoutePath(path)))
      return handlerClass;
  }
  return {};
}

std::vector<THandlerClass> THandlerRegistry::Classes() {
  std::vector<THandlerClass> classes;
  for (const auto& [path, handlerClass] : Handlers())
    classes.push_back(handlerClass);
  return classes;
}

}  // namespace fb
