// The metrics written to a file at an interval.

#include "metrics/MetricsFile.h"

#include "metrics/Metrics.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace fb {

// FThread is declared last, so the name source, interval, lock and flag exist before Run starts on
// the new thread; the first write happens at once.
TMetricsFileWriter::TMetricsFileWriter(std::function<std::string()> AFileName,
                                       std::chrono::milliseconds AInterval)
    : FFileName(std::move(AFileName)), FInterval(AInterval), FThread([this] { Run(); }) {}

TMetricsFileWriter::~TMetricsFileWriter() {
  {
    const std::lock_guard lock(FLock);
    // The flag is set under the lock so Run's wait cannot miss it between checking it and
    // sleeping; a write in progress finishes before join returns.
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TMetricsFileWriter::Run() {
  std::unique_lock lock(FLock);
  while (!FStopping) {
    // Unlocked while writing, so the destructor can set the flag without waiting out a slow write.
    lock.unlock();
    WriteOnce();
    lock.lock();
    FWake.wait_for(lock, FInterval, [this] { return FStopping; });
  }
}

void TMetricsFileWriter::WriteOnce() {
  std::string fileName;
  try {
    fileName = FFileName();
    if (fileName.empty())
      return;
    TReplacingFile file = TReplacingFile::Create(fileName);
    file.WriteAll(Metrics().Text());
    file.Commit();
    // Cleared on success, so a later failure with the same message is logged again.
    FLastFailure.clear();
  } catch (const std::exception& AError) {
    if (FLastFailure != AError.what()) {
      FLastFailure = AError.what();
      LogFailure("Metrics file " + fileName + " not written", AError.what());
    }
  }
}

}  // namespace fb
