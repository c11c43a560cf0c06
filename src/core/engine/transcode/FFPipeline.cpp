// The pipeline's queues, its join barrier and its error.
#include "engine/transcode/FFPipeline.h"

namespace engine {

void TUnitQueue::Push(TPipeUnit&& unit) {
  std::unique_lock<std::mutex> lock(FLock);
  // The abort flag is part of the condition so that a producer waiting on a full queue wakes even
  // when nobody will pop again.
  FNotFull.wait(lock, [this] { return FAborted || FUnits.size() < FCapacity; });
  if (FAborted) throw TPipelineAborted{};
  FUnits.push_back(std::move(unit));
  lock.unlock();
  FNotEmpty.notify_one();
}

bool TUnitQueue::Pop(TPipeUnit& unit) {
  std::unique_lock<std::mutex> lock(FLock);
  FNotEmpty.wait(lock, [this] { return FAborted || FClosed || !FUnits.empty(); });
  if (FAborted) throw TPipelineAborted{};
  // Units queued before Close are still handed out; only when the last is gone does the wait end
  // with an empty queue.
  if (FUnits.empty()) return false;
  unit = std::move(FUnits.front());
  FUnits.pop_front();
  lock.unlock();
  FNotFull.notify_one();
  return true;
}

void TUnitQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FClosed = true;
  }
  FNotEmpty.notify_all();
}

void TUnitQueue::Abort() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FAborted = true;
    FUnits.clear();
  }
  FNotEmpty.notify_all();
  FNotFull.notify_all();
}

void TJoinBarrier::WaitArrival() {
  std::unique_lock<std::mutex> lock(FLock);
  // Counting keeps an arrival made before this wait: with FArrivals 1 and FReleases 0 it returns
  // at once.
  FChanged.wait(lock, [this] { return FAborted || FArrivals > FReleases; });
  if (FAborted) throw TPipelineAborted{};
}

void TJoinBarrier::ArriveAndWait() {
  std::unique_lock<std::mutex> lock(FLock);
  // The arrival keeps its own number: the second one gets 2 and stays until FReleases reaches 2,
  // so the first release cannot let it through.
  const int64_t arrival = ++FArrivals;
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return FAborted || FReleases >= arrival; });
  if (FAborted) throw TPipelineAborted{};
}

void TJoinBarrier::Release() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    ++FReleases;
  }
  FChanged.notify_all();
}

void TJoinBarrier::Abort() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FAborted = true;
  }
  FChanged.notify_all();
}

void TPipeline::Fail(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(FErrorLock);
    // Later failures, often just consequences of the first, leave its message in place.
    if (FFailed) return;
    FFailed = true;
    FError = message;
  }
  // The error is stored before the aborts, so a thread they wake already finds Failed() true.
  Decoded.Abort();
  Prepared.Abort();
  Barrier.Abort();
}

bool TPipeline::Failed() {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FFailed;
}

std::string TPipeline::Error() {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FError;
}

}  // namespace engine
