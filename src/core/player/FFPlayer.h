// The preview player component: plays one media file into a display of the host program (the
// preview panel of the main window, the preview area of the effect editor), with its sound through
// SDL2, and reports the file's duration and frame size when it opens and the playing position
// while it plays. It offers open, stop, pause/resume, seek, a snapshot of the picture on screen,
// a display shape, volume and mute.
//
// The playback machinery of one open file (reader, video decoder, refresh ticker, play thread,
// audio callback) lives in a TPlayerState (player/PlayerState.h) that the player owns while a file
// is open; pictures reach the host through the IPlayerDisplay it was opened with.
//
// Threads: Open, Stop, TogglePause, Seek, GetCurrentBitmap, the property setters and the Display*
// notifications are called on the main thread; every wait of theirs keeps the main-thread
// dispatcher running (MainThread.h). OnPosition and OnState come from the event delivery thread,
// on the main thread while TriggerEventInMainThread is set; OnFileOpen is raised by Open itself;
// OnVideoHook runs on the video decoding thread and OnAudioHook on SDL's audio thread. Assign the
// handlers while no file is open. Failures are reported through LastErrorMessage and the logger,
// never by exceptions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "medialib/Bitmap.h"
#include "medialib/BitmapConverter.h"
#include "medialib/FFBaseComponent.h"

class TFFDecoder;
struct TPlayerState;
struct AVFrame;
struct SwsContext;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };

// SDL driver names of the driver choices ("" = SDL's own choice).
const char* AudioDriverName(TAudioDriver driver);
const char* VideoDriverName(TVideoDriver driver);

// Where a picture of width x height goes in a window: the player's placement rule (aspect ratio
// from AspectRatio or the picture, full height first, even sizes, centred).
struct TPlacement {
  int X = 0, Y = 0, Width = 0, Height = 0;
};
TPlacement PicturePlacement(float aspectRatio, int windowWidth, int windowHeight, int pictureWidth, int pictureHeight,
                            double sampleAspectRatio);
// The width/height ratio a picture is shown with (the first step of the placement).
double DisplayAspectRatio(float aspectRatio, int windowWidth, int windowHeight, int pictureWidth, int pictureHeight,
                          double sampleAspectRatio);

// One picture for the display: planar YUV 4:2:0, the planes valid only during Present.
struct TDisplayPicture {
  const std::uint8_t* Data[3] = {};
  int LineSize[3] = {};
  int Width = 0;
  int Height = 0;
  TPlacement Place;     // rectangle inside the window
  int WindowWidth = 0;  // size the placement was computed for
  int WindowHeight = 0;
  std::int64_t PTS = 0;  // microseconds from the container start; -1 for the audio display
};

// The host's drawing surface. Present is called on the player's play thread: the display copies
// or converts what it needs before returning and repaints it later on its own thread. The rest
// of the window outside the placement is the display's own.
class IPlayerDisplay {
 public:
  virtual ~IPlayerDisplay() = default;
  virtual void Present(const TDisplayPicture& picture) = 0;
  // Main thread: the drawing area's size in pixels (used when the screen size is not set).
  virtual void ClientSize(int& width, int& height) const = 0;
};

class TCustomPlayer;

using TFileOpenEvent = std::function<void(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, std::int64_t APTS)>;
using TStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState APlayState)>;
using TPlayerVideoHookEvent =
    std::function<void(TCustomPlayer* Sender, TBitmap& ABitmap, std::int64_t APTS, bool& AUpdate)>;
using TPlayerAudioHookEvent = std::function<void(TCustomPlayer* Sender, std::int64_t APTS, std::uint8_t* ASample,
                                                 int ASize, int ASampleRate, int AChannels)>;

// A manual-reset signal.
class TSignal {
 public:
  explicit TSignal(bool set) : FSet(set) {}
  void Set();
  void Reset();
  bool IsSet() const { return FSet.load(); }
  // Waits up to `ms` milliseconds; true when set.
  bool WaitFor(int ms);

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  std::atomic<bool> FSet;
};

// Clocks of the open file in seconds (for measuring synchronisation); Valid is false without one.
struct TPlayerClocks {
  bool Valid = false;
  bool HasAudio = false;
  bool HasVideo = false;
  double Audio = 0;   // audio clock: time of the sound being played
  double Video = 0;   // picture clock: time of the picture on screen, advancing with the wall clock
  double Master = 0;  // the clock pictures are synchronised to
};

class TCustomPlayer : public TFFBaseComponent {
 public:
  TCustomPlayer();
  ~TCustomPlayer() override;

  // Published properties.
  float AspectRatio() const { return FAspectRatio.load(); }
  void SetAspectRatio(float value);  // 0 stream shape, < 0 fill the window, > 0 forced width/height
  TAudioDriver AudioDriver = adDefault;
  TVideoDriver VideoDriver = vdDefault;  // no effect: the host paints the pictures itself
  std::atomic<int> AudioVolume{128};     // 0..128, read for every audio buffer
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;  // no drawing at all (also forces DisableVideo)
  std::atomic<bool> Mute{false};
  int FrameWidth = 0, FrameHeight = 0;               // frame size hint for the demuxer
  std::atomic<int> ScreenWidth{0}, ScreenHeight{0};  // picture area; 0 = decided at open
  bool TriggerEventInMainThread = true;
  bool VideoHook = false;  // raise OnVideoHook for every picture
  bool AudioHook = false;  // raise OnAudioHook for every audio buffer

  TFileOpenEvent OnFileOpen;
  TPositionEvent OnPosition;
  TStateEvent OnState;
  TPlayerVideoHookEvent OnVideoHook;
  TPlayerAudioHookEvent OnAudioHook;

  // The FFmpeg set and SDL are loaded. Open needs only the FFmpeg set: without SDL files play
  // without sound, so a window that finds this false loads the libraries (again).
  bool LibrariesLoaded() const;
  // Loads the player's libraries from `folder` (then the system). False when FFmpeg's set cannot
  // be loaded; a missing SDL only logs a warning and leaves its text in LastErrorMessage.
  bool LoadLibraries(const std::string& folder);
  bool SoundAvailable() const;

  // Opens `fileName` (UTF-8) into `display` (nullptr: decode and report without drawing).
  // `laterFiles` continue it (a recording the camera split, in recording order): all of them
  // play as one input, as the conversion reads them.
  bool Open(const std::string& fileName, IPlayerDisplay* display, bool startPaused = false,
            const std::vector<std::string>& laterFiles = {});
  void Stop(bool wait = true);
  void TogglePause();
  // flags: bit value 2 = `position` is a byte position; otherwise microseconds from the file start.
  // A seek by time shows the picture on screen at that time (the last one that starts at or
  // before it) and starts the sound with it; ignored while an earlier seek is still pending.
  void Seek(std::uint8_t flags, bool wait, std::int64_t position);
  // The picture on screen as a 24-bit bitmap owned by the player (black of the video size before
  // the first picture, 0 x 0 without video).
  const TBitmap& GetCurrentBitmap();
  // The same picture at the proportions it is shown with (AspectRatio, the sample aspect ratio):
  // the height stays, the width follows the shape (1440 x 1080 at 4:3 pixels gives 1920 x 1080).
  const TBitmap& GetSnapshotBitmap();
  // Position of the picture on screen in microseconds from the file start; -1 before the first.
  std::int64_t ShownPosition();

  // The host display's notifications (main thread): new size, a part needs painting again.
  void DisplayResized(int width, int height);
  void DisplayExposed();

  // The player's own decoder; its information report describes the open file.
  TFFDecoder& Decoder() const { return *FDecoder; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  TPlayState PlayState() const { return FPlayState.load(); }
  // A seek was asked for and its picture is not on screen yet.
  bool Seeking() const { return FSeeking.load(); }
  bool FileOpen() const;
  bool Paused() const;
  std::int64_t CurrentPosition() const { return FCurrentPosition.load(); }
  TPlayerClocks Clocks() const;
  // Pictures dropped because they were late, since the file was opened.
  std::int64_t DroppedFrames() const;
  std::int64_t ShownFrames() const;
  // The reader is inside a read call of the demuxer.
  bool ReaderReading() const;

 private:
  friend struct TPlayerState;
  friend struct TPlayerThreads;
  enum TPlayEvent { peQuit = 1, peResize, peExpose, peAllocPicture, peRefresh, peQuitRequest, peRelayout };
  enum TRingKind { rkNone = 0, rkPosition = 1, rkState = 2, rkQuit = 3 };
  struct TRingEntry {
    TRingKind Kind = rkNone;
    TPlayState State = psStop;
    std::int64_t Position = 0;
  };

  // Component surface (FFPlayer.cpp).
  void StoreError(const std::string& message, bool log);
  void FireFileOpen();
  void ResetFileFields();
  void ReportState(TPlayState state);
  void QueueRing(const TRingEntry& entry);
  TRingEntry TakeRing();
  void DeliveryThread();
  void EndDeliveryThread();
  void PostEvent(TPlayEvent event);
  void PlayThread();
  void RunEventLoop();
  std::shared_ptr<TPlayerState> State() const;
  void WaitForPlayThread();

  // Machinery (PlayerReader.cpp, PlayerOutput.cpp).
  bool StreamOpen(const std::vector<std::string>& files, bool startPaused);
  void StreamClose();
  void TogglePauseState(TPlayerState& is);
  void ReportPosition(TPlayerState& is);
  void Refresh(TPlayerState& is, bool advance);
  void Draw(TPlayerState& is);
  void OpenVideoSurface(TPlayerState& is, bool force);
  void AllocatePicture(TPlayerState& is);
  void RunVideoHook(TPlayerState& is, AVFrame* frame, std::int64_t pts);

  std::unique_ptr<TFFDecoder> FDecoder;
  std::string FFileName;
  IPlayerDisplay* FDisplay = nullptr;
  std::string FLastErrorMessage;
  std::atomic<TPlayState> FPlayState{psStop};
  std::atomic<bool> FSeeking{false};
  std::atomic<float> FAspectRatio{0};
  std::atomic<std::int64_t> FCurrentPosition{-1};
  std::int64_t FLastReportedPosition;  // guarded by FReportMutex
  bool FSoundAvailable = false;        // SDL loaded
  bool FAudioInitialised = false;      // SDL's audio subsystem is ours for this file
  std::mutex FReportMutex;             // position report from the play thread and the video thread

  // The open file's state; the pointer is guarded by FStateMutex, the handling of play-thread
  // events and the forced close by FPlayerLock.
  mutable std::mutex FStateMutex;
  std::shared_ptr<TPlayerState> FState;
  std::timed_mutex FPlayerLock;
  TSignal FSeekDone{true};
  TSignal FPictureShown{true};
  TSignal FPlayThreadFinished{true};

  // Play-thread event queue.
  std::mutex FEventMutex;
  std::condition_variable FEventCond;
  std::deque<TPlayEvent> FEvents;
  std::thread FPlayThread;

  // Event ring towards the host, and its delivery thread.
  std::mutex FRingMutex;
  TSignal FRingNotEmpty{false};
  TRingEntry FRing[10];
  int FRingRead = 0, FRingCount = 0;
  std::thread FEventThread;
  std::atomic<bool> FEventThreadTerminated{false};
  std::atomic<bool> FEventThreadRunning{false};
  std::atomic<bool> FDestroying{false};

  // Snapshot and video-hook converters (24 bits); the picture on screen for both snapshots and
  // redraws, guarded by FShownMutex.
  TBitmapConverter FSnapshotConverter{24};
  TBitmapConverter FHookConverter{24};
  TBitmap FSnapshotBitmap;  // GetSnapshotBitmap's (main thread)
  SwsContext* FSnapshotScaler = nullptr;
  std::mutex FShownMutex;
  AVFrame* FShownFrame = nullptr;
  std::int64_t FShownPTS = -1;
};

// The published component: TCustomPlayer with version "2.5".
class TFFPlayer : public TCustomPlayer {
 public:
  TFFPlayer() = default;
};
