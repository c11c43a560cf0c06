// The playback state of one open file: packet queues between the reader and the decoders, the
// display queue of decoded pictures, the audio buffers, the clocks and the flags the threads of
// one playback share. Internal to the player (FFPlayer.cpp, PlayerReader.cpp, PlayerOutput.cpp).
//
// Owned by the player through a shared_ptr while the file is open; the reader, refresh, video and
// subtitle threads and the audio device belong to it and are ended by StreamClose before its
// resources go. Threads: the guards are named beside the fields; single flags are atomics written
// by one side and polled by the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "medialib/FFApi.h"
#include "player/FFPlayer.h"

// Limits of the reader and the display.
inline constexpr int kDisplayQueueSize = 2;
inline constexpr int kSubpictureQueueSize = 4;
inline constexpr std::int64_t kMaxQueueBytes = 15 * 1024 * 1024;
inline constexpr std::int64_t kMinAudioQueueBytes = 20 * 16 * 1024;
inline constexpr int kMinFrames = 5;
inline constexpr double kSyncThreshold = 0.01;
inline constexpr double kNoSyncThreshold = 10.0;
inline constexpr double kLateAllowance = 0.5;
inline constexpr double kFrameSkipFactor = 0.05;
inline constexpr int kAudioBufferSamples = 1024;
inline constexpr std::int64_t kPositionThreshold = 10000;
inline constexpr int kSampleHistory = 131072;

// What a flush mark tells its decoder: the time the seek asked for (µs on the container's clock,
// AV_NOPTS_VALUE when none) and the number of that seek.
struct TFlushInfo {
  std::int64_t Target = AV_NOPTS_VALUE;
  int Serial = 0;
};

// A queue of packets for one decoder. Nodes carry a flush mark instead of the old pointer test:
// a reference to a packet copies its data, so the marker packet cannot be recognised by address.
class TPacketQueue {
 public:
  TPacketQueue() = default;
  ~TPacketQueue() { Flush(); }
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  void Start();                // clears the abort flag
  void Put(AVPacket* packet);  // takes over the packet's reference
  void PutFlush(const TFlushInfo& info = {});
  void PutEmpty();  // the end-of-input packet that drains the decoder
  // 1 with a packet (flush = it is the flush mark, described by `info` when given), 0 when empty
  // and not blocking, -1 when aborted.
  int Get(AVPacket* packet, bool& flush, bool block, TFlushInfo* info = nullptr);
  void Flush();
  void Abort();
  int Count() const;
  std::int64_t Size() const;

 private:
  struct TNode {
    AVPacket* Packet = nullptr;  // nullptr for the flush mark
    TFlushInfo Flush;
  };
  void Append(AVPacket* packet, int bytes, const TFlushInfo& flush = {});
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TNode> FNodes;
  int FCount = 0;
  std::int64_t FSize = 0;
  bool FAbort = false;
};

// One decoded picture waiting for its time (the filter graph's YUV 4:2:0 output, by reference).
struct TDisplaySlot {
  double PTS = 0;          // seconds
  double TargetClock = 0;  // wall-clock second at which it is due
  std::int64_t Pos = -1;
  AVFrame* Frame = nullptr;  // owned reference; nullptr until the first picture
  int Width = 0, Height = 0;
  bool Allocated = false;  // the play thread has set up the display for this size
  double SampleAspect = 0;
  bool FirstAfterSeek = false;  // the picture a seek asked for
  int SeekSerial = 0;           // of that seek
};

// One decoded bitmap subtitle with its palette already in YUVA.
struct TSubpicture {
  double PTS = 0;
  AVSubtitle Sub{};
};

struct TPlayerState {
  explicit TPlayerState(TCustomPlayer& player) : Player(player) {}
  ~TPlayerState();
  TPlayerState(const TPlayerState&) = delete;
  TPlayerState& operator=(const TPlayerState&) = delete;

  TCustomPlayer& Player;
  std::string FileName;
  std::thread ReaderThread, RefreshThread, VideoThread, SubtitleThread;

  std::atomic<int> AbortRequest{0};
  std::atomic<int> Paused{0};
  int LastPaused = 0;  // reader thread
  std::atomic<int> ReadPauseReturn{0};

  // Seek request: written by the main thread while SeekRequest is false, taken by the reader.
  std::atomic<bool> SeekRequest{false};
  int SeekFlags = 0;
  std::int64_t SeekPos = 0;

  AVFormatContext* Ic = nullptr;  // opened and closed by the reader thread
  // 0 opening, 1 open, -1 failed (cleaning up), -2 failed and finished.
  std::atomic<int> OpenResult{0};
  std::atomic<bool> ReaderDone{false};  // the reader thread has cleaned up and is ending
  // The files read as one input (FileName first; more for a recording the camera split).
  std::vector<std::string> FileNames;
  // Seeks performed so far (reader writes, the decoders and the refresh compare), and the usual
  // distance of the video key pictures in seconds as the reader has seen them.
  std::atomic<int> SeekSerial{0};
  double KeyInterval = 0;
  std::int64_t StartTime = AV_NOPTS_VALUE;  // microseconds
  std::int64_t Duration = -1;               // microseconds, -1 unknown
  std::int64_t AudioDuration = -1;
  bool StillImage = false, Capture = false;

  // Audio (SDL's audio thread after the device started).
  int AudioStream = -1;
  AVStream* AudioSt = nullptr;
  AVCodecContext* AudioDec = nullptr;
  TPacketQueue AudioQ;
  SDL_AudioDeviceID AudioDevice = 0;
  int AudioHwBufSize = 0;
  int AudioRate = 0, AudioChannels = 0;
  SwrContext* Swr = nullptr;
  int SwrInFormat = -1, SwrInRate = 0;
  AVChannelLayout SwrInLayout{};
  std::vector<std::uint8_t> AudioBuf;  // converted samples of the current buffer
  std::atomic<int> AudioBufSize{0}, AudioBufIndex{0};
  std::atomic<double> AudioClock{0};
  double AudioBufPTS = 0;
  AVPacket* AudioPkt = nullptr;
  AVFrame* AudioFrame = nullptr;
  bool AudioPacketPending = false;  // AudioPkt still has to be sent to the decoder
  std::atomic<std::int64_t> AudioCallbackTime{0};
  // After a seek with pictures the sound waits for the picture the seek asked for: 1 = held
  // (silence), 2 = released from AudioReleaseUs (set when that picture is shown), 0 = playing.
  // AudioStartUs: decoded sound before this time (µs) is dropped; AV_NOPTS_VALUE = none.
  std::atomic<int> AudioHold{0};
  std::atomic<std::int64_t> AudioReleaseUs{AV_NOPTS_VALUE};
  std::atomic<std::int64_t> AudioStartUs{AV_NOPTS_VALUE};
  // The sound handed to SDL by the last callback: its start on the audio clock, its length and
  // the wall clock of the callback (seconds). Between callbacks the audio clock advances from
  // there with the wall clock, instead of standing still and jumping by a buffer at a time.
  mutable std::mutex AudioClockMutex;
  double HandedStart = 0, HandedSpan = 0, HandedAt = 0;
  bool Handed = false;

  // Audio display: mode 0 none, 1 waveform, 2 spectrum; sample history of the audio thread.
  std::atomic<int> DisplayMode{0};
  std::mutex SampleMutex;
  std::vector<std::int16_t> SampleArray = std::vector<std::int16_t>(kSampleHistory);
  int SampleIndex = 0;
  AVFrame* AudioDisplayFrame = nullptr;  // play thread

  // Subtitles.
  int SubtitleStream = -1;
  AVStream* SubtitleSt = nullptr;
  AVCodecContext* SubtitleDec = nullptr;
  TPacketQueue SubtitleQ;
  std::mutex SubMutex;  // guards the subpicture queue
  std::condition_variable SubCond;
  TSubpicture Subpictures[kSubpictureQueueSize];
  int SubSize = 0, SubRead = 0, SubWrite = 0;
  std::atomic<bool> SubtitleStreamChanged{false};

  // Video.
  int VideoStream = -1;
  AVStream* VideoSt = nullptr;
  AVCodecContext* VideoDec = nullptr;
  TPacketQueue VideoQ;
  double FrameDuration = 0.04;          // seconds per picture from the stream's rate
  int VideoWidth = 0, VideoHeight = 0;  // the decoder's frame size at opening
  // Decoder-side clock: time of the next picture (video thread writes, play thread reads).
  std::atomic<double> VideoClock{0};
  // Landing of a seek (video thread): pictures before the target are decoded and dropped; the
  // last one at or before it (Candidate) is shown once a later one (kept as Pending) or the end
  // of the input shows it is the picture at the target.
  std::int64_t LandingTarget = AV_NOPTS_VALUE;  // µs on the container's clock; none when landed
  int LandingSerial = 0;
  AVFrame* Candidate = nullptr;
  AVFrame* Pending = nullptr;
  bool LandingFirst = false;  // the next picture output is the one the seek asked for

  // Display queue and timing: guarded by PictMutex (the video thread writes, the play thread reads).
  std::mutex PictMutex;
  std::condition_variable PictCond;
  TDisplaySlot Slots[kDisplayQueueSize];
  int PictSize = 0, PictRead = 0, PictWrite = 0;
  double FrameTimer = 0, FrameLastPts = 0, FrameLastDelay = 0;
  double SkipFrames = 1, SkipFramesIndex = 0;

  // The picture on screen (play thread writes, clocks read from any thread).
  std::atomic<double> VideoCurrentPts{0}, VideoCurrentPtsDrift{0};
  std::int64_t VideoCurrentPos = -1;

  int WindowWidth = 0, WindowHeight = 0;  // play thread
  bool SurfaceOpen = false;

  std::atomic<bool> RefreshPending{false};
  std::atomic<bool> ReadErrorReported{false}, EndReported{false}, PlaybackFinished{false}, Reading{false};
  std::atomic<int> SingleStep{0};
  std::atomic<bool> PausedAtSeek{false}, DropAfterSeek{false}, VideoFlushed{false};
  // Pictures the refresh may still show while paused: the first one after a seek made while
  // paused, and the pictures of a single step.
  std::atomic<int> StepPictures{0};
  std::atomic<std::int64_t> Dropped{0}, Shown{0};

  // Clocks in seconds.
  double AudioClockNow() const;
  double VideoClockNow() const;
  double MasterClock() const;
};

// Thread bodies and steps of one playback that reach into the player (PlayerReader.cpp,
// PlayerOutput.cpp).
struct TPlayerThreads {
  static void Reader(TPlayerState& is);
  static void ReadLoop(TPlayerState& is);
  static void PerformSeek(TPlayerState& is, bool& endOfInput);
  // Leaves the demuxer at the video key picture at or before `target` (µs on the container's
  // clock) and hands back the packets it read from there on, in order. 0 or an FFmpeg error.
  static int SeekToKeyPicture(TPlayerState& is, std::int64_t target, std::vector<AVPacket*>& packets, bool& endOfInput);
  static int OpenComponent(TPlayerState& is, int index);
  // Hands a packet to the queue of its stream (takes it over; freed when no stream wants it).
  static void QueuePacket(TPlayerState& is, AVPacket* packet);
  static void Refresh(TPlayerState& is);
  static void Video(TPlayerState& is);
  static void Subtitle(TPlayerState& is);
  static int GetVideoFrame(TPlayerState& is, AVFrame* frame, AVPacket* packet, bool& draining);
  // A decoded picture while a seek lands: true when `frame` now holds the picture to output
  // (the seek's own or one after it), false when it was kept back or dropped.
  static bool LandPicture(TPlayerState& is, AVFrame* frame);
  // The end of the input while a seek lands: the kept-back picture goes out (true), or the sound
  // is released without one (false).
  static bool LandAtEnd(TPlayerState& is, AVFrame* frame);
  static void ForgetLanding(TPlayerState& is);
  // True for a packet on the way to the target of a seek whose picture, when it is no
  // reference, can stay undecoded.
  static bool SkipOnTheWay(const TPlayerState& is, const AVPacket* packet);
  static int OutputPicture(TPlayerState& is, AVFrame* frame, double pts, bool first);
  static void AudioCallback(void* opaque, Uint8* stream, int len);
  static int DecodeAudio(TPlayerState& is);
};

// Seconds on the wall clock.
double WallClock();

// The container's start time in µs (0 when unknown): positions count from there.
inline std::int64_t StartOffset(const TPlayerState& is) { return is.StartTime != AV_NOPTS_VALUE ? is.StartTime : 0; }
