#include "platform/FileStamp.h"

#include <algorithm>

namespace fb {

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;

}  // namespace

bool StampIsSettled(const TFileStamp& AStamp, int64_t ANowNs) {
  // File times advance in steps: the system's timer tick (a few milliseconds), or whole and even
  // two seconds on file systems that keep no more; times on a whole second are taken for the
  // latter.
  const int64_t latest = std::max(AStamp.ModifiedNs, AStamp.ChangedNs);
  const int64_t step = latest % kSecondNs == 0 ? 2 * kSecondNs : kSecondNs / 10;
  return latest < ANowNs - step;
}

}  // namespace fb
