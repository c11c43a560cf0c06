// The transcoding run: the three stages of the pipeline started on their threads (FFPipeline.h),
// the switch of a joined input to the next, the end of the run, and the clean-up of its state.
#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/transcode/FFEngine.h"
#include "engine/transcode/FFThreads.h"

using namespace engine;

namespace {
// Runs one stage of the pipeline on a thread of its own; its error ends the whole pipeline, its
// end closes the queue it feeds.
template <typename Stage>
std::thread StartStage(TPipeline& pipe, TUnitQueue& output, const char* name, Stage stage) {
  return std::thread([&pipe, &output, name, stage] {
    const TThreadName named(name);
    try {
      stage();
      output.Close();
    } catch (const TPipelineAborted&) {
    } catch (const std::exception& e) {
      pipe.Fail(e.what());
    } catch (const TDecodeError&) {
      pipe.Fail("Error while decoding");
    }
  });
}

// However the task thread leaves, the other two end before the state they use goes away.
struct TJoinStages {
  TPipeline& Pipe;
  std::thread &Reader, &Preparation;
  ~TJoinStages() {
    if (Reader.joinable() || Preparation.joinable()) {
      Pipe.Decoded.Abort();
      Pipe.Prepared.Abort();
      Pipe.Barrier.Abort();
    }
    if (Reader.joinable()) Reader.join();
    if (Preparation.joinable()) Preparation.join();
  }
};
}  // namespace

void TEngineState::Run() {
  PrepareTranscoding();
  // Named after the codecs opened: their threads keep the name they were started with.
  const TThreadName named("mts-task");
  TPipeline pipe(DecodedQueueUnits(), PreparedQueueUnits());
  const TJoinSwitch switchJoined = [this](int fileIndex, TPipeline& p) { return SwitchJoinedInput(fileIndex, p); };
  std::thread reader = StartStage(pipe, pipe.Decoded, "mts-read", [&] { Input.Read(pipe, switchJoined); });
  std::thread preparation = StartStage(pipe, pipe.Prepared, "mts-prep", [&] { Pictures.Run(pipe); });
  TJoinStages joinStages{pipe, reader, preparation};
  try {
    Encode.Run(pipe);
  } catch (const TPipelineAborted&) {
  } catch (const std::exception& e) {
    pipe.Fail(e.what());
  }
  reader.join();
  preparation.join();
  if (pipe.Failed()) Fail(pipe.Error());

  Encode.Finish();
  RecordExpectations();
  CloseEncoders();
  CloseDecoders();
  FreeStreamTables();
  // An input that gave nothing to convert (damaged or cut before its first picture) must not end
  // as a success with an output that holds no media; the empty file is removed when it is closed.
  if (!Gate.StopRequested())
    if (const int empty = Mux.FirstEmptyFile(); empty >= 0)
      Fail(Format("Output file #%d is empty, nothing was encoded", empty));
}

// ---------------------------------------------------------------------------------------------
// Joined inputs (the reader thread, while the other two wait in the barrier)

bool TEngineState::SwitchJoinedInput(int fileIndex, TPipeline& pipe) {
  // The decoders of the finished input drain into the outputs; the encoders go on with the next.
  Input.DrainJoinedFile(fileIndex, pipe);
  if (fileIndex + 1 >= static_cast<int>(Input.Files().size())) return false;
  // The segment's end is where its outputs got to: wait until everything before is encoded.
  Input.WaitForOutputs(fileIndex, pipe);
  struct TReleaseOnExit {
    TJoinBarrier& Barrier;
    ~TReleaseOnExit() { Barrier.Release(); }
  } release{pipe.Barrier};

  const double segmentEnd = Encode.SegmentEnd(fileIndex);
  const int next = fileIndex + 1;
  Input.ContinueJoinAt(next, static_cast<int64_t>(std::llround(segmentEnd * 1e6)));
  for (auto& op : Map.Outputs) SwitchOutputTo(*op, next);
  return true;
}

// The output stream now takes its data from the next input's stream of the same kind.
void TEngineState::SwitchOutputTo(TOutputStream& ost, int next) {
  TInputStream& old = Map.SourceOf(ost);
  old.Outputs.erase(std::remove(old.Outputs.begin(), old.Outputs.end(), &ost), old.Outputs.end());
  const int pick = Input.BestStream(next, ost.Kind);
  if (pick < 0) {
    ost.Active = false;
    return;
  }
  const int idx = Input.Files()[next].FirstStream + pick;
  TInputStream& nist = *Map.Inputs[idx];
  if (ost.EncodingNeeded && !Input.HasDecoder(nist)) Input.OpenJoinedDecoder(nist, ost);
  nist.Discard = false;
  nist.Outputs.push_back(&ost);
  ost.SourceIndex = ost.SyncIndex = idx;
  Encode.SourceChanged(ost);
  Pictures.SourceChanged(ost, nist);
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void TEngineState::CloseEncoders() {
  for (auto& op : Map.Outputs) {
    op->Enc.reset();
    op->Opened = false;
  }
}

void TEngineState::CloseDecoders() { Input.CloseDecoders(); }

void TEngineState::FreeStreamTables() {
  Pictures.Free();
  Encode.Free();
  Input.FreeStreams();
}

void TEngineState::CloseFiles() {
  const std::string closeError = Mux.CloseFiles();
  Map.Outputs.clear();
  Input.CloseFiles();
  if (!closeError.empty()) Fail(closeError);
}
