/*
 * Throttles failed logins per address and user, and rations password derivations across the
 * service. ThrottleAddressOf reduces a peer to the address that both tables key on, and folds
 * every loopback form into kLoopbackPeer. A login calls TLoginThrottle::Begin and, once admitted,
 * later reports Failed or Ended. These calls share one mutex-guarded map of records, which Prune
 * keeps bounded. TDerivationLimit::Reserve hands out start times kInterval apart and counts them
 * per peer until Release.
 */
#include "access/LoginThrottle.h"

#include "platform/Asio.h"

#include <algorithm>

namespace fb {

namespace {

// Bounds the throttle's table; past it, entries without a recent refusal are dropped.
constexpr size_t kMaxThrottled = 4096;

// Rounds up, so 1.2 s left reads as 2 and any fraction of a second as at least 1.
int WholeSeconds(std::chrono::steady_clock::duration ATime) {
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(ATime).count());
}

bool IsLoopback(const asio::ip::address& AAddress) {
  if (AAddress.is_v6() && AAddress.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, AAddress.to_v6()).is_loopback();
  return AAddress.is_loopback();
}

}  // namespace

std::string ThrottleAddressOf(std::string_view APeer) {
  const size_t colon = APeer.rfind(':');
  std::string_view host = colon == std::string_view::npos ? APeer : APeer.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (IsLoopbackAddress(host))
    return std::string(kLoopbackPeer);
  return std::string(host);
}

bool IsLoopbackAddress(std::string_view AAddress) {
  boost::system::error_code error;
  // The error_code overload does not throw; text that is no IP address, such as a host name,
  // yields false.
  const asio::ip::address address = asio::ip::make_address(std::string(AAddress), error);
  return !error && IsLoopback(address);
}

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

bool TLoginThrottle::Forgotten(const TRecord& ARecord, TClock::time_point ANow) {
  // Counting from the later of the last failure and the end of the wait keeps a long wait from
  // using up the quiet minute by itself.
  return ARecord.Failures > 0 &&
         ANow - std::max(ARecord.LastFailure, ARecord.BlockedUntil) >= kWindow;
}

int TLoginThrottle::Begin(std::string_view AAddress, std::string_view AUser, bool& AOneAtATime,
                          TClock::time_point ANow) {
  AOneAtATime = false;
  const std::string key = KeyOf(AAddress, AUser);
  std::lock_guard lock(FLock);
  if (const auto found = FRecords.find(key); found != FRecords.end()) {
    const TRecord& record = found->second;
    // A running wait is answered before anything is counted, so a refused Begin changes nothing
    // and needs no Ended.
    if (record.BlockedUntil > ANow)
      return WholeSeconds(record.BlockedUntil - ANow);
    const int failures = Forgotten(record, ANow) ? 0 : record.Failures;
    // Example: 4 failures plus 1 login under way reach kFreeFailures, so a second parallel login
    // is told to retry in a second. With nothing under way, a login always passes.
    if (record.UnderWay > 0 && failures + record.UnderWay >= kFreeFailures) {
      AOneAtATime = true;
      return 1;
    }
  } else if (FRecords.size() >= kMaxThrottled) {
    Prune(ANow);
  }
  // Creates the record when absent; Failed or Ended must follow to take this count back.
  ++FRecords[key].UnderWay;
  return 0;
}

void TLoginThrottle::Ended(std::string_view AAddress, std::string_view AUser) {
  const std::string key = KeyOf(AAddress, AUser);
  std::lock_guard lock(FLock);
  const auto found = FRecords.find(key);
  if (found == FRecords.end())
    return;
  TRecord& record = found->second;
  if (record.UnderWay > 0)
    --record.UnderWay;
  // Records stay only while they hold failures or logins under way.
  if (record.UnderWay == 0 && record.Failures == 0)
    FRecords.erase(found);
}

int TLoginThrottle::Failed(std::string_view AAddress, std::string_view AUser,
                           TClock::time_point ANow) {
  const std::string key = KeyOf(AAddress, AUser);
  std::lock_guard lock(FLock);
  if (FRecords.size() >= kMaxThrottled && !FRecords.contains(key))
    Prune(ANow);
  TRecord& record = FRecords[key];
  if (record.UnderWay > 0)
    --record.UnderWay;
  // A quiet minute (counted from the end of the last wait) starts afresh.
  if (Forgotten(record, ANow)) {
    // Keeps the logins under way, which belong to other requests, and drops the old failures,
    // times and doubled wait.
    const int underWay = record.UnderWay;
    record = TRecord();
    record.UnderWay = underWay;
  }
  ++record.Failures;
  record.LastFailure = ANow;
  if (record.Failures < kFreeFailures)
    return 0;
  const std::chrono::seconds wait = record.NextWait;
  record.BlockedUntil = ANow + wait;
  // The waits run 1, 2, 4, 8, 16 and 32 s, then 60 s each, until a quiet minute resets the record.
  record.NextWait = std::min(wait * 2, kMaxWait);
  return static_cast<int>(wait.count());
}

void TLoginThrottle::Prune(TClock::time_point ANow) {
  std::erase_if(FRecords, [&](const auto& AEntry) {
    const TRecord& record = AEntry.second;
    return record.UnderWay == 0 &&
           ANow - std::max(record.LastFailure, record.BlockedUntil) >= kWindow;
  });
  // After the clear, Ended finds no record and Failed starts a fresh one; both accept that.
  if (FRecords.size() >= kMaxThrottled)
    FRecords.clear();  // a flood from many addresses: start afresh rather than grow
}

std::optional<TDerivationLimit::TClock::time_point> TDerivationLimit::Reserve(
    std::string_view APeer, int& ARetryAfter, TClock::time_point ANow) {
  std::lock_guard lock(FLock);
  // Turns are back to back: with FNextStart past, three calls at one instant start at now, now+100
  // ms and now+200 ms.
  const TClock::time_point start = std::max(ANow, FNextStart);
  if (start - ANow > kMaxWait) {
    // Example: FNextStart 2.3 s ahead is 0.3 s past kMaxWait, so the retry is 1 s.
    ARetryAfter = std::max(1, WholeSeconds(start - ANow - kMaxWait));
    return std::nullopt;
  }
  const auto pending = FPending.find(std::string(APeer));
  if (pending != FPending.end() && pending->second >= kPerPeer) {
    // When the turn is now, the rounded wait is 0, so at least 1 is reported; a refusal reserves
    // nothing and leaves FNextStart alone.
    ARetryAfter = std::max(1, WholeSeconds(start - ANow));
    return std::nullopt;
  }
  ++FPending[std::string(APeer)];
  FNextStart = start + kInterval;
  return start;
}

void TDerivationLimit::Release(std::string_view APeer) {
  std::lock_guard lock(FLock);
  const auto pending = FPending.find(std::string(APeer));
  // An unknown peer is ignored; the entry goes with its last reservation, so the map holds only
  // peers with pending work.
  if (pending != FPending.end() && --pending->second <= 0)
    FPending.erase(pending);
}

}  // namespace fb
