// The pipeline of one running transcoding. Three threads of the task work on it at once:
//   reader       demuxes and decodes (the input stage, FFInput.h),
//   preparation  deinterlaces, runs the input hooks, crops and scales (FFPictures.h),
//   task thread  runs the output hook and the preview, encodes, muxes, reports progress
//                (FFEncode.h, FFMux.h).
// Two small bounded queues of units join them. Every stage hands its units on in the order it
// took them, so each stream's pictures and chunks reach hooks, encoders and the muxer in decoding
// order, one at a time. A full queue blocks its producer: nothing is dropped.
//
// Threads: TUnitQueue and TJoinBarrier are safe from any thread; TPipeline's error is set by any
// stage and read by the task thread once the other two have ended; OutputPosition is written by
// the task thread and read by the reader.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "engine/transcode/FFCommon.h"

namespace engine {

struct TInputStream;
struct TOutputStream;

struct TPipeUnit {
  enum class TKind {
    kVideoFrame,  // a decoded picture of Ist (reader -> preparation)
    kPicture,     // a picture prepared for Ost, ready to encode (preparation -> task thread)
    kAudioFrame,  // a decoded audio chunk of Ist (passes the preparation)
    kPacket,      // a packet of Ist for stream copy or subtitle decoding (passes the preparation)
    kStreamEnd,   // Ist has ended: what it feeds is drained (KeepEncodersOpen: a joined input)
    kBarrier,     // the reader waits until the task thread has handled every unit before it
  };
  TKind Kind = TKind::kBarrier;
  TInputStream* Ist = nullptr;
  TOutputStream* Ost = nullptr;  // kPicture
  FramePtr Frame;
  PacketPtr Packet;
  int64_t Pts = kNoPts;           // µs: the stream's time at this unit
  int64_t DurationUs = 0;         // kPicture: how long the picture lasts
  int FileIndex = 0;              // the input file the unit was read from
  bool KeepEncodersOpen = false;  // kStreamEnd
};

// Thrown on a pipeline thread when the pipeline was aborted under it: the thread just ends.
struct TPipelineAborted {};

class TUnitQueue {
 public:
  explicit TUnitQueue(size_t capacity) : FCapacity(capacity) {}
  // Blocks while the queue is full. Throws TPipelineAborted once aborted.
  void Push(TPipeUnit&& unit);
  // Blocks while the queue is empty. False at its end (closed and empty); throws TPipelineAborted
  // once aborted.
  bool Pop(TPipeUnit& unit);
  void Close();  // the producer hands on nothing more
  void Abort();  // every waiter wakes; Push and Pop throw from now on

 private:
  const size_t FCapacity;
  std::mutex FLock;  // guards everything below
  std::condition_variable FNotFull, FNotEmpty;
  std::deque<TPipeUnit> FUnits;
  bool FClosed = false, FAborted = false;
};

// The pause of the other two threads while the reader switches a joined input to the next file.
class TJoinBarrier {
 public:
  void WaitArrival();    // reader: until the task thread has arrived
  void ArriveAndWait();  // task thread: arrives, then waits until released
  void Release();        // reader: the switch is done
  void Abort();

 private:
  std::mutex FLock;  // guards everything below
  std::condition_variable FChanged;
  int64_t FArrivals = 0, FReleases = 0;  // a switch is under way while FArrivals > FReleases
  bool FAborted = false;
};

struct TPipeline {
  // Units per queue: see DecodedQueueUnits and PreparedQueueUnits (FFThreads.h).
  TPipeline(size_t decodedUnits, size_t preparedUnits) : Decoded(decodedUnits), Prepared(preparedUnits) {}
  TUnitQueue Decoded;   // reader -> preparation
  TUnitQueue Prepared;  // preparation -> task thread
  TJoinBarrier Barrier;
  std::atomic<int64_t> OutputPosition{0};  // write position of output file 0, for the size limit ("fs")

  // The first error of any stage ends the whole pipeline; the task thread reports its text.
  void Fail(const std::string& message);
  bool Failed();
  std::string Error();

 private:
  std::mutex FErrorLock;  // guards the two fields below
  bool FFailed = false;
  std::string FError;
};

}  // namespace engine
