/*
 * Counts failed logins per address-and-user key in a mutex-guarded map and turns them into waits.
 * Failed records a refusal and, from the kFreeFailures-th one on, sets a block; RetryAfter reports
 * what is left of that block; Succeeded drops the key.
 */
#include "http/LoginThrottle.h"

#include <algorithm>

namespace fb {

namespace {

// Bounds the throttle's table; past it, entries without a recent refusal are dropped.
constexpr size_t kMaxThrottled = 4096;

int WholeSeconds(std::chrono::steady_clock::duration ATime) {
  // Rounded up, so 0.2 s still to wait reports 1 and never 0 while blocked.
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(ATime).count());
}

}  // namespace

std::string TLoginThrottle::KeyOf(std::string_view AAddress, std::string_view AUser) {
  return std::to_string(AAddress.size()) + ":" + std::string(AAddress) + std::string(AUser);
}

int TLoginThrottle::RetryAfter(std::string_view AAddress, std::string_view AUser,
                               TClock::time_point ANow) {
  const std::string key = KeyOf(AAddress, AUser);
  std::lock_guard lock(FLock);
  const auto record = FRecords.find(key);
  if (record == FRecords.end() || record->second.BlockedUntil <= ANow)
    return 0;
  return WholeSeconds(record->second.BlockedUntil - ANow);
}

int TLoginThrottle::Failed(std::string_view AAddress, std::string_view AUser,
                           TClock::time_point ANow) {
  const std::string key = KeyOf(AAddress, AUser);
  std::lock_guard lock(FLock);
  // Only a new key could grow the table; refusals for a known key never prune.
  if (FRecords.size() >= kMaxThrottled && !FRecords.contains(key))
    Prune(ANow);
  TRecord& record = FRecords[key];
  // A quiet minute (counted from the end of the last wait) starts afresh.
  if (record.Failures > 0 && ANow - std::max(record.LastFailure, record.BlockedUntil) >= kWindow)
    record = TRecord();
  ++record.Failures;
  record.LastFailure = ANow;
  if (record.Failures < kFreeFailures)
    return 0;
  // With kFreeFailures 5, failures 1 to 4 return 0, then waits go 1, 2, 4, 8, 16, 32 and stay at
  // 60 s.
  const std::chrono::seconds wait = record.NextWait;
  record.BlockedUntil = ANow + wait;
  record.NextWait = std::min(wait * 2, kMaxWait);
  return static_cast<int>(wait.count());
}

void TLoginThrottle::Succeeded(std::string_view AAddress, std::string_view AUser) {
  const std::string key = KeyOf(AAddress, AUser);
  std::lock_guard lock(FLock);
  FRecords.erase(key);
}

void TLoginThrottle::Prune(TClock::time_point ANow) {
  std::erase_if(FRecords, [&](const auto& AEntry) {
    const TRecord& record = AEntry.second;
    return ANow - std::max(record.LastFailure, record.BlockedUntil) >= kWindow;
  });
  if (FRecords.size() >= kMaxThrottled)
    FRecords.clear();  // a flood from many addresses: start afresh rather than grow
}

}  // namespace fb
