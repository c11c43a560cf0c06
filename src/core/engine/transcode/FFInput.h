// The input and reading stage (the demuxer and the decoders). Before the run it opens the input
// files with the task's settings, which it only reads, builds the input stream table and opens
// the decoders; while the transcoding runs it is the reader's loop: it chooses the input to read,
// reads and corrects the packet time stamps, decodes, hands packets and decoded frames to the
// pipeline, and drains the decoders at the end of the input (or of each joined input).
// Threads: opening on the caller's thread, the preparation of the run on the task's thread, Read
// and the join steps on the reader thread; the task's thread owns the subtitle decoders and reads
// only the fixed fields of the files (StartMark).
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/options/FFOptionContext.h"
#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFPipeline.h"
#include "engine/transcode/FFRunGate.h"
#include "engine/transcode/FFStreams.h"

namespace engine {

// One input file. Threads: opened on the caller's thread; while the transcoding runs, its reading
// state (Eof, NoPacketNow, TsOffset, TsCorrected) belongs to the reader thread.
struct TInputFile {
  AVFormatContext* Ctx = nullptr;
  std::string FileName;
  int64_t TsOffset = 0;  // µs added to every packet time stamp
  double TsScale[kMaxStreams] = {};
  int64_t Duration = kNoPts;   // µs
  int FirstStream = 0;         // index of its first stream in the input stream table
  int64_t StartMark = kNoPts;  // µs from the file's start where it was asked to start
  bool KeyFrameStart = false;  // copying starts at the key frame at or before StartMark, time 0
  bool PictureStart = false;   // encoding starts with the picture on screen at StartMark, time 0
  bool Eof = false;
  bool NoPacketNow = false;
  int64_t SkippedStart = 0;  // µs skipped by the input's "ss"
  bool TsCorrected = false;  // a time stamp discontinuity was closed while reading
};

// What an opened input says about its streams, for the outputs opened after it: the picture of
// its last video stream, the sound of its last audio stream, and how long it lasts.
struct TInputFacts {
  bool HasVideo = false;
  int Width = 0, Height = 0, PixFmt = 0;
  double AspectRatio = 0;
  AVRational FrameRate{0, 0};
  bool HasAudio = false;
  int Channels = 0, SampleRate = 0, SampleFmt = -1;
  int64_t Duration = kNoPts;  // µs
};

// How far an attempt to open an input got, so the engine spends the per-input settings it used:
// the forced format once it was found, the program once it was selected, the start once the input
// was sought to it, and everything else when the input was opened.
struct TInputAttempt {
  bool FormatUsed = false;
  bool ProgramUsed = false;
  bool StartUsed = false;
  bool Opened = false;
};

// The reader's call when a joined input has ended: false after the last input.
using TJoinSwitch = std::function<bool(int fileIndex, TPipeline& pipe)>;

// A decode error of `ist`: fails the run with "xerror", else it is logged and skipped.
void ReportDecodeError(const TEngineSettings& settings, const TInputStream& ist);

class TInputStage {
 public:
  TInputStage(const TEngineSettings& settings, const TFFOptionContext& options, const TRunGate& gate, TStreamMap& map)
      : S(settings), FOptions(options), FGate(gate), FMap(map) {}
  TInputStage(const TInputStage&) = delete;
  TInputStage& operator=(const TInputStage&) = delete;

  // Set-up (the caller's thread): opens `fileName` (with `spannedFiles`, files that continue it
  // byte for byte: one recording split by a camera) as the settings ask, noting in `attempt` what
  // it used. Throws with nothing kept.
  TInputFacts Open(const std::string& fileName, const std::vector<std::string>& spannedFiles, TInputAttempt& attempt);
  const std::vector<TInputFile>& Files() const { return FFiles; }
  // The stream of `kind` the demuxer of input `fileIndex` prefers (a stream index of the file), or < 0.
  int BestStream(int fileIndex, AVMediaType kind) const;

  // Preparation of the run (the task's thread): every stream of every input, each discarded until
  // an output stream takes it.
  void BuildStreamTable();
  // Moves a trimmed input that feeds a copied video stream back to the key frame at or before its
  // start mark, which becomes time 0; returns how far, µs (the end of the trim stays where it was).
  int64_t AlignStartToKeyFrame(int fileIndex, int streamIndex);
  // Moves a trimmed input whose video is encoded back to the start of the picture on screen at
  // its start mark, which becomes time 0: the output's first picture is that picture, and its
  // sound starts at the same instant of the source. Returns how far, µs (less than a picture).
  int64_t AlignStartToPicture(int fileIndex, int streamIndex);
  void OpenDecoders(int threads);
  // Video with a decoder delay starts that many pictures before time 0.
  void SetInitialTimestamps();

  // The run, on the reader thread: reads until every input has ended, the run is stopped or a
  // limit is reached, then drains the decoders and hands on the end of every stream.
  void Read(TPipeline& pipe, const TJoinSwitch& switchJoined);
  // A joined input has ended: its decoders drain into the outputs, which stay open.
  void DrainJoinedFile(int fileIndex, TPipeline& pipe);
  // Waits until the task thread has handled everything read from `fileIndex` (then holds it in
  // TPipeline's barrier until the switch is done).
  void WaitForOutputs(int fileIndex, TPipeline& pipe);
  // The switch to the next joined input: its time stamps continue at `offsetUs`.
  void ContinueJoinAt(int next, int64_t offsetUs);
  bool HasDecoder(const TInputStream& ist) const { return FDecode[ist.Index].Dec != nullptr; }
  // Opens the decoder of a joined input's stream that takes over the encoded output `ost`.
  void OpenJoinedDecoder(TInputStream& ist, const TOutputStream& ost);

  // Subtitles are decoded where they are encoded, on the task's thread, which owns their decoder.
  AVCodecContext* SubtitleDecoder(const TInputStream& ist) const { return FDecode[ist.Index].Dec.get(); }
  // After the run: the source time read of a stream, µs (kNoPts when nothing was read).
  std::pair<int64_t, int64_t> SourceSpan(const TInputStream& ist) const {
    return {FDecode[ist.Index].SpanStart, FDecode[ist.Index].SpanEnd};
  }

  // Clean-up (the task's thread).
  void CloseDecoders();
  void FreeStreams();  // the input stream table and its decoding state
  void CloseFiles();

 private:
  // The demuxing and decoding of one input stream. Threads: the reader thread while the
  // transcoding runs; a subtitle stream's decoder is the task's thread's.
  struct TDecodeState {
    CodecContextPtr Dec;
    FramePtr Decoded;
    int64_t NextPts = kNoPts;  // µs
    int64_t Pts = 0;           // µs: time of the unit being read
    bool Flushed = false;
    bool PastRecordingTime = false;
    bool DecoderEof = false;
    bool MultiFrameLogged = false;
    int64_t SpanStart = kNoPts, SpanEnd = kNoPts;  // µs of the source time read, after corrections
  };

  // opening (FFInput.cpp)
  void ForceDecoders(AVFormatContext* ic) const;
  void SelectProgram(AVFormatContext* ic) const;
  TInputFacts ReadStreamFacts(AVFormatContext* ic) const;
  void FindStreamInfo(AVFormatContext* ic, const std::string& fileName) const;
  int64_t SeekToStart(AVFormatContext* ic, const std::string& fileName) const;
  void AddFile(AVFormatContext* ic, const std::string& fileName, int64_t timestamp);
  const AVCodec* FindDecoder(const TInputStream& ist) const;
  // reading (FFReader.cpp)
  int ChooseInput(bool& limitReached) const;
  void TakePacket(TInputFile& in, int fileIndex, AVPacket* pkt, TPipeline& pipe);
  // Offsets, scales and discontinuities of a packet's time stamps; false: past the recording time.
  bool CorrectTimestamps(TInputFile& in, TInputStream& ist, AVPacket* pkt);
  void DecodePacket(TInputStream& ist, AVPacket* pkt, int fileIndex, TPipeline& pipe);
  void Decode(TInputStream& ist, const AVPacket* pkt, int fileIndex, TPipeline& pipe);
  void DrainDecoder(TInputStream& ist, TPipeline& pipe, bool keepEncodersOpen);

  const TEngineSettings& S;  // the task's settings, only read here
  const TFFOptionContext& FOptions;
  const TRunGate& FGate;
  TStreamMap& FMap;
  std::vector<TInputFile> FFiles;
  std::vector<TDecodeState> FDecode;  // per input stream
  int FCurrentJoinInput = 0;
};

}  // namespace engine
