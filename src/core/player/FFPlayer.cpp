// The player component's surface: library loading, open, stop with its rounds, pause, seek, the
// snapshot, the play thread's event loop and the event ring with its delivery thread.
#include "player/FFPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "medialib/MediaTexts.h"
#include "player/PlayerState.h"
#include "probe/FFDecoder.h"

namespace {

constexpr auto kStep = std::chrono::milliseconds(5);
// Stop waits up to this long for the play thread to finish, then up to this long again for the
// player lock.
constexpr auto kRound = std::chrono::milliseconds(100);
// Limit for each wait in TogglePauseState, first for a running seek and then for a picture; after
// it the toggle goes ahead anyway.
constexpr auto kPauseWait = std::chrono::milliseconds(250);

}  // namespace

const char* AudioDriverName(TAudioDriver driver) {
  switch (driver) {
    case adDirectSound:
      return "dsound";
    case adWaveOut:
      return "waveout";
    default:
      return "";
  }
}

const char* VideoDriverName(TVideoDriver driver) {
  switch (driver) {
    case vdDirectDraw:
      return "directx";
    case vdGDI:
      return "windib";
    default:
      return "";
  }
}

// A negative aspectRatio fills the window (800x600 gives 1.333), zero takes the picture's own
// shape and a positive value is used as it is. A negative one without a known window size falls
// back to the picture: 720x576 with a sample ratio of 16:15 gives 1.333. The result is above zero,
// so PicturePlacement can divide by it.
double DisplayAspectRatio(float aspectRatio, int windowWidth, int windowHeight, int pictureWidth, int pictureHeight,
                          double sampleAspectRatio) {
  double ratio;
  if (aspectRatio < 0 && windowWidth > 0 && windowHeight > 0) {
    ratio = static_cast<double>(windowWidth) / windowHeight;
  } else if (aspectRatio <= 0) {
    const double sar = sampleAspectRatio > 0 ? sampleAspectRatio : 1.0;
    ratio = pictureHeight > 0 ? sar * pictureWidth / pictureHeight : 1.0;
  } else {
    ratio = aspectRatio;
  }
  return ratio > 0 ? ratio : 1.0;
}

// Fits the full window height first and turns to the full width only when the picture would be too
// wide. For 800x600 and 16:9 the height gives 1067, made even as 1066; that exceeds 800, so the
// picture becomes 800x450 at X 0, Y 75.
TPlacement PicturePlacement(float aspectRatio, int windowWidth, int windowHeight, int pictureWidth, int pictureHeight,
                            double sampleAspectRatio) {
  const double ratio =
      DisplayAspectRatio(aspectRatio, windowWidth, windowHeight, pictureWidth, pictureHeight, sampleAspectRatio);
  TPlacement p;
  p.Height = windowHeight;
  p.Width = static_cast<int>(std::lrint(p.Height * ratio)) & ~1;
  if (p.Width > windowWidth) {
    p.Width = windowWidth;
    p.Height = static_cast<int>(std::lrint(p.Width / ratio)) & ~1;
  }
  p.X = (windowWidth - p.Width) / 2;
  p.Y = (windowHeight - p.Height) / 2;
  return p;
}

void TSignal::Set() {
  {
    // Changing the flag under the mutex keeps a waiter that has just tested it, but does not sleep
    // yet, from missing the notification.
    std::lock_guard lock(FMutex);
    FSet = true;
  }
  FCond.notify_all();
}

void TSignal::Reset() {
  std::lock_guard lock(FMutex);
  FSet = false;
}

// Returns true at once when the signal is already set, and false after ms milliseconds without it.
// Waiting does not clear the signal; only Reset does.
bool TSignal::WaitFor(int ms) {
  std::unique_lock lock(FMutex);
  return FCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FSet.load(); });
}

TCustomPlayer::TCustomPlayer() : FDecoder(std::make_unique<TFFDecoder>()), FLastReportedPosition(AV_NOPTS_VALUE) {
  FVersion = "2.5";
}

TCustomPlayer::~TCustomPlayer() {
  FDestroying = true;  // no handler is called from here on
  // Both threads have to be joined before the members they work with are released. Stop comes
  // first, because the play thread queues a last entry as it ends.
  Stop(true);
  EndDeliveryThread();
  FDecoder.reset();
  // The function pointer is tested too, so that a player can be destroyed without the libraries
  // ever having been loaded.
  if (FSnapshotScaler && ff::sws_freeContext) ff::sws_freeContext(FSnapshotScaler);
  std::lock_guard lock(FShownMutex);
  if (FShownFrame && ff::av_frame_free) ff::av_frame_free(&FShownFrame);
}

bool TCustomPlayer::LibrariesLoaded() const { return FFLoader().AreLoaded(kPlayerLibraries); }

bool TCustomPlayer::SoundAvailable() const { return FFLoader().IsLoaded(TLibrary::SDL); }

// Fails only for the engine libraries. A missing SDL still returns true, leaving its message in
// FLastErrorMessage and a warning in the log.
bool TCustomPlayer::LoadLibraries(const std::string& folder) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(folder);
  // Only what is missing is loaded, so a failure never releases what other components hold.
  if (!loader.AreLoaded(kEngineLibraries) && !loader.LoadLibraries(kEngineLibraries)) {
    FLastErrorMessage = loader.LastError();
    return false;
  }
  if (!loader.IsLoaded(TLibrary::SDL) && !loader.LoadLibrary(TLibrary::SDL)) {
    FLastErrorMessage = loader.LastError();
    FFLogFmt(this, llWarning, "%s; files play without sound.", FLastErrorMessage.c_str());
  }
  return true;
}

void TCustomPlayer::StoreError(const std::string& message, bool log) {
  FLastErrorMessage = message;
  if (log) FFLog(this, llError, message);
}

// The returned copy keeps the state object alive for the caller even if the file is closed
// meanwhile. Null means no open file, so callers take one copy, test it and work on that instead
// of asking twice.
std::shared_ptr<TPlayerState> TCustomPlayer::State() const {
  std::lock_guard lock(FStateMutex);
  return FState;
}

bool TCustomPlayer::FileOpen() const { return State() != nullptr; }

bool TCustomPlayer::Paused() const {
  auto is = State();
  return is && is->Paused;
}

bool TCustomPlayer::ReaderReading() const {
  auto is = State();
  return is && is->Reading;
}

std::int64_t TCustomPlayer::DroppedFrames() const {
  auto is = State();
  return is ? is->Dropped.load() : 0;
}

std::int64_t TCustomPlayer::ShownFrames() const {
  auto is = State();
  return is ? is->Shown.load() : 0;
}

TPlayerClocks TCustomPlayer::Clocks() const {
  TPlayerClocks c;
  auto is = State();
  if (!is) return c;
  c.Valid = true;
  c.HasAudio = is->AudioSt != nullptr;
  c.HasVideo = is->VideoSt != nullptr;
  c.Audio = is->AudioClockNow();
  c.Video = is->VideoClockNow();
  c.Master = is->MasterClock();
  return c;
}

// Ends the former playback, prepares sound, opens the streams and calls OnFileOpen on the calling
// thread; the delivery and play threads start last. A missing audio device is no failure, but a
// failed StreamOpen gives the audio subsystem back and returns false.
bool TCustomPlayer::Open(const std::string& fileName, IPlayerDisplay* display, bool startPaused,
                         const std::vector<std::string>& laterFiles) {
  if (!FFLoader().AreLoaded(kEngineLibraries)) {
    StoreError("libav or libsdl not loaded.", true);
    return false;
  }
  Stop(true);
  FLastErrorMessage.clear();

  // SDL plays the sound only; without it (or without a device) the pictures run on their own clock.
  FAudioInitialised = false;
  if (!DisableAudio && SoundAvailable()) {
    const char* driver = AudioDriverName(AudioDriver);
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    // Copied because the setenv below may invalidate the pointer getenv returned. SDL reads the
    // variable while it initialises, so the choice is needed only around that call and the former
    // value, or its absence, is restored afterwards.
    const std::string saved = previous ? previous : "";
    if (*driver) ::setenv("SDL_AUDIODRIVER", driver, 1);
    if (ff::SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      FAudioInitialised = true;
      FFLogFmt(this, llDebug, "using audio driver: %s\n", ff::SDL_GetCurrentAudioDriver());
    } else {
      FFLogFmt(this, llWarning, "SDL audio not available (%s): playing without sound.", ff::SDL_GetError());
    }
    if (*driver) {
      if (previous)
        ::setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
      else
        ::unsetenv("SDL_AUDIODRIVER");
    }
  }

  if (DisableDisplay) DisableVideo = true;
  FDisplay = DisableDisplay ? nullptr : display;
  {
    // Stop may have posted more quit events than the old play thread took; one left here would end
    // the new playback at once.
    std::lock_guard lock(FEventMutex);
    FEvents.clear();
  }
  // Reset before the video thread of the new file starts, which uses the hook converter.
  ResetConverter(FSnapshotConverter, 24);
  ResetConverter(FHookConverter, 24);
  std::vector<std::string> files{fileName};
  files.insert(files.end(), laterFiles.begin(), laterFiles.end());
  if (!StreamOpen(files, startPaused)) {
    if (FAudioInitialised) ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
    FAudioInitialised = false;
    FDisplay = nullptr;
    return false;
  }
  FFileName = fileName;
  FDecoder->AttachFormatContext(State()->Ic);
  FireFileOpen();

  // The former delivery thread may have run to its end but is still joinable, and assigning a new
  // std::thread over a joinable one terminates the program.
  EndDeliveryThread();
  FEventThreadTerminated = false;
  FEventThreadRunning = true;
  FEventThread = std::thread([this] { DeliveryThread(); });
  // Has to be cleared before the thread starts; otherwise a Stop could take the old signal for the
  // end of the new thread.
  FPlayThreadFinished.Reset();
  FPlayThread = std::thread([this] { PlayThread(); });
  return true;
}

void TCustomPlayer::FireFileOpen() {
  auto is = State();
  if (!is) return;
  if (OnFileOpen) {
    std::int64_t duration = is->Duration;
    if (is->StillImage) duration = 0;
    const bool video = is->VideoSt && is->VideoWidth > 0;
    int width = ScreenWidth, height = ScreenHeight;
    // Width and height go in as variables the handler may change, and its values become the screen
    // size. Without video the picture size is reported as -1 by -1.
    OnFileOpen(this, duration, video ? is->VideoWidth : -1, video ? is->VideoHeight : -1, width, height);
    ScreenWidth = width;
    ScreenHeight = height;
  }
  // Only when a dimension is still zero after the handler is the display asked for its own size.
  if (FDisplay && (ScreenWidth == 0 || ScreenHeight == 0)) {
    int width = 0, height = 0;
    FDisplay->ClientSize(width, height);
    ScreenWidth = width;
    ScreenHeight = height;
  }
}

void TCustomPlayer::ResetFileFields() {
  {
    std::lock_guard lock(FReportMutex);
    FLastReportedPosition = AV_NOPTS_VALUE;
  }
  FCurrentPosition = -1;
  // Both signals are set, not reset, so that a Seek or pause still waiting for this file is let
  // go.
  FSeekDone.Set();
  FPictureShown.Set();
  FSeeking = false;
}

void TCustomPlayer::WaitForPlayThread() {
  if (!FPlayThread.joinable()) return;
  WaitWhilePumping([&] { return FPlayThreadFinished.IsSet(); }, kStep);
  FPlayThread.join();
}

// Lifts a pause and posts a quit event; without wait that is all. With wait it repeats rounds
// until the play thread has finished, and closes the file itself if the thread never gets to the
// event. WaitForPlayThread joins in either case, also when no file is open any more.
void TCustomPlayer::Stop(bool wait) {
  auto is = State();
  if (is) {
    if (is->Paused) TogglePauseState(*is);
    is->SingleStep = 0;
    PostEvent(peQuit);
  }
  if (wait && is) {
    int rounds = 0;
    for (;;) {
      if (WaitWhilePumping([&] { return FPlayThreadFinished.IsSet(); }, kStep, kRound)) break;
      if (!State()) break;
      std::unique_lock lock(FPlayerLock, std::defer_lock);
      // The play thread holds this lock while it handles an event, so getting it means no event is
      // being handled. A round without the lock is not counted.
      if (!WaitWhilePumping([&] { return lock.try_lock(); }, kStep, kRound)) continue;
      rounds += rounds == 0 ? 2 : 1;
      auto current = State();
      if (!current) break;
      // The first counted round adds 2, so the tenth reaches 11 and the twentieth 21. The file is
      // thus closed from here in the tenth round while the reader is still reading, and in the
      // twentieth otherwise.
      if ((rounds <= 10 || !current->Reading) && rounds <= 20) {
        PostEvent(peQuit);
        continue;
      }
      // The play thread does not get to the quit event: close the file from here.
      FFLogFmt(this, llWarning, "closing the playback after %d rounds", rounds);
      StreamClose();
      PostEvent(peQuit);  // wakes the play thread, which finds no state and ends
      break;
    }
  }
  if (wait) WaitForPlayThread();
}

void TCustomPlayer::TogglePause() {
  auto is = State();
  if (!is) return;
  TogglePauseState(*is);
  is->SingleStep = 0;
  ReportState(is->Paused ? psPause : psResume);
}

void TCustomPlayer::TogglePauseState(TPlayerState& is) {
  // On a timeout the signal is set by hand, so that later waits for the same seek do not stall
  // again.
  if (!WaitWhilePumping([&] { return FSeekDone.IsSet(); }, kStep, kPauseWait)) FSeekDone.Set();
  if (is.Paused) {
    const double now = WallClock();
    // The drift is the picture time minus the wall clock when it was last set, so this gives the
    // time since then. With picture time 10 and drift -90, set at wall clock 100, a resume at 103
    // gives 103 - 90 - 10 = 3 seconds.
    const double pausedFor = now + is.VideoCurrentPtsDrift - is.VideoCurrentPts;
    {
      // Pictures already queued keep their distance to the frame timer.
      std::lock_guard lock(is.PictMutex);
      is.FrameTimer += pausedFor;
      for (int i = 0, k = is.PictRead; i < is.PictSize; ++i, k = (k + 1) % kDisplayQueueSize)
        is.Slots[k].TargetClock += pausedFor;
    }
    // In the example above, the first line moves the picture time from 10 to 13 and the drift
    // stays -90. When ReadPauseReturn is AVERROR(ENOSYS), the time stays 10 and the drift becomes
    // -93, so the clock resumes where it stood.
    if (is.ReadPauseReturn != AVERROR(ENOSYS)) is.VideoCurrentPts = is.VideoCurrentPtsDrift + now;
    is.VideoCurrentPtsDrift = is.VideoCurrentPts - now;
    is.Paused = 0;
  } else {
    if (is.VideoSt && !WaitWhilePumping([&] { return FPictureShown.IsSet(); }, kStep, kPauseWait)) FPictureShown.Set();
    // The wait pumps other work, which may have closed the file meanwhile.
    if (!State()) return;
    is.Paused = 1;
  }
}

// Hands the request to the reading side through the state's seek fields. It is dropped without
// notice when no file is open or an earlier request is still pending. With wait it returns once
// the seek is done and, for video, a picture is shown, or as soon as the file is closed.
void TCustomPlayer::Seek(std::uint8_t flags, bool wait, std::int64_t position) {
  auto is = State();
  if (!is || is->SeekRequest) return;
  std::int64_t target = position;
  // Positions count from the start of the file, so they are limited first and shifted by StartTime
  // afterwards: with Duration 60000000 and StartTime 1400000, position 70000000 becomes 61400000.
  // Byte positions skip both steps.
  if (!(flags & AVSEEK_FLAG_BYTE)) {
    target = std::max<std::int64_t>(target, 0);
    if (is->Duration > 0 && target > is->Duration) target = is->Duration;
    if (is->StartTime != AV_NOPTS_VALUE) target += is->StartTime;
  }
  // A seek right after opening paused ends the step through the first pictures: the seek's
  // picture is the one to stay on screen.
  if (is->SingleStep.exchange(0) != 0) ReportState(psPause);
  FSeeking = true;
  is->PausedAtSeek = is->Paused != 0;
  is->SeekPos = target;
  is->SeekFlags = flags & 0x0F;
  // The order matters: SeekRequest goes last, when target and flags are complete. Resetting the
  // signal after it could wipe out the report of a seek already done and leave the wait below
  // hanging.
  FSeekDone.Reset();
  is->SeekRequest = true;
  if (!wait) return;
  WaitWhilePumping([&] { return FSeekDone.IsSet() || !State(); }, kStep);
  if (is->VideoSt) WaitWhilePumping([&] { return FPictureShown.IsSet() || !State(); }, kStep);
}

// The reference points to the converter's own bitmap, which the next call overwrites. It is 0 by 0
// without video or when the conversion fails.
const TBitmap& TCustomPlayer::GetCurrentBitmap() {
  if (!FSnapshotConverter.Bitmap) FSnapshotConverter.Bitmap = std::make_unique<TBitmap>();
  TBitmap& bitmap = *FSnapshotConverter.Bitmap;
  auto is = State();
  if (!is || !is->VideoSt) {
    bitmap.SetSize(0, 0, FSnapshotConverter.BitmapFormat);
    return bitmap;
  }
  bitmap.SetSize(is->VideoWidth, is->VideoHeight, FSnapshotConverter.BitmapFormat);
  std::lock_guard lock(FShownMutex);
  if (FShownFrame && !PictureToBitmap(FSnapshotConverter, FShownFrame, false))
    FSnapshotConverter.Bitmap->SetSize(0, 0, FSnapshotConverter.BitmapFormat);
  return *FSnapshotConverter.Bitmap;
}

// Gives the shown picture in the shape it has on screen: the height stays, the width follows the
// display ratio. It uses its own bitmap and scaler, apart from those of GetCurrentBitmap, and
// returns 0 by 0 without video or when scaling fails.
const TBitmap& TCustomPlayer::GetSnapshotBitmap() {
  TBitmap& bitmap = FSnapshotBitmap;
  auto is = State();
  if (!is || !is->VideoSt) {
    bitmap.SetSize(0, 0, TBitmapFormat::pf24bit);
    return bitmap;
  }
  std::lock_guard lock(FShownMutex);
  // A frame without a first buffer holds no picture; the size then comes from the stream.
  const AVFrame* f = FShownFrame && FShownFrame->buf[0] ? FShownFrame : nullptr;
  const int width = f ? f->width : is->VideoWidth;
  const int height = f ? f->height : is->VideoHeight;
  const AVRational sar = f ? f->sample_aspect_ratio : is->VideoDec->sample_aspect_ratio;
  const double ratio = DisplayAspectRatio(FAspectRatio, ScreenWidth, ScreenHeight, width, height,
                                          sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 0.0);
  // Rounded down to an even number and at least 2: 576 lines at a ratio of 1.3333 give 768.
  const int shownWidth = std::max(2, static_cast<int>(std::lrint(height * ratio)) & ~1);
  bitmap.SetSize(shownWidth, height, TBitmapFormat::pf24bit);  // black before the first picture
  if (!f) return bitmap;
  // The call may free the context passed in and return another, so its result has to replace the
  // member.
  FSnapshotScaler =
      ff::sws_getCachedContext(FSnapshotScaler, width, height, static_cast<AVPixelFormat>(f->format), shownWidth,
                               height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  std::uint8_t* data[4] = {bitmap.Pixels.data(), nullptr, nullptr, nullptr};
  const int lines[4] = {bitmap.Stride, 0, 0, 0};
  if (!FSnapshotScaler || ff::sws_scale(FSnapshotScaler, f->data, f->linesize, 0, height, data, lines) <= 0)
    bitmap.SetSize(0, 0, TBitmapFormat::pf24bit);
  return bitmap;
}

std::int64_t TCustomPlayer::ShownPosition() {
  std::lock_guard lock(FShownMutex);
  return FShownFrame && FShownFrame->buf[0] ? FShownPTS : -1;
}

// Only stores the value and posts an event; the new layout is made on the play thread, under the
// player lock. An unchanged value posts nothing.
void TCustomPlayer::SetAspectRatio(float value) {
  if (value == FAspectRatio.load()) return;
  FAspectRatio = value;
  if (FileOpen()) PostEvent(peRelayout);
}

void TCustomPlayer::DisplayResized(int width, int height) {
  ScreenWidth = width;
  ScreenHeight = height;
  if (FileOpen()) PostEvent(peResize);
}

void TCustomPlayer::DisplayExposed() {
  if (FileOpen()) PostEvent(peExpose);
}

// ---- Play thread -------------------------------------------------------------------------------

void TCustomPlayer::PostEvent(TPlayEvent event) {
  {
    // The lock is released before the notification. An event posted while the play thread is busy
    // is not lost, as the loop tests the queue before it sleeps.
    std::lock_guard lock(FEventMutex);
    FEvents.push_back(event);
  }
  FEventCond.notify_one();
}

void TCustomPlayer::PlayThread() {
  ReportState(psPlay);
  try {
    RunEventLoop();
  } catch (const std::exception& e) {
    FFLogFmt(this, llFatal, "PlayThread Exception: %s", e.what());
    // Unwinding has already released the loop's hold on this lock, so taking it again cannot
    // deadlock.
    std::lock_guard lock(FPlayerLock);
    StreamClose();
  }
  // Reported before the finished signal, so that the stop entry is in the ring by the time Stop
  // returns and the delivery thread may be ended.
  ReportState(psStop);
  FPlayThreadFinished.Set();
}

// Takes one event at a time and handles it under FPlayerLock, having let go of the queue first so
// that PostEvent never waits for drawing. Ends on a quit event, or on any event once the state is
// gone, which is how it learns that Stop closed the file.
void TCustomPlayer::RunEventLoop() {
  for (;;) {
    TPlayEvent event;
    {
      std::unique_lock lock(FEventMutex);
      FEventCond.wait(lock, [&] { return !FEvents.empty(); });
      event = FEvents.front();
      FEvents.pop_front();
    }
    std::lock_guard lock(FPlayerLock);
    auto is = State();
    if (!is) return;
    switch (event) {
      case peQuit:
      case peQuitRequest:
        StreamClose();
        return;
      case peResize:
        OpenVideoSurface(*is, false);
        if (is->Paused) Refresh(*is, false);
        break;
      case peExpose:
        if (is->Paused)
          Refresh(*is, false);
        else
          Draw(*is);
        break;
      case peAllocPicture:
        AllocatePicture(*is);
        break;
      case peRefresh:
        Refresh(*is, true);
        // Cleared only after the refresh, so whoever tests the flag sees it pending until the work
        // is done.
        is->RefreshPending = false;
        break;
      case peRelayout:
        OpenVideoSurface(*is, true);
        Draw(*is);
        break;
    }
  }
}

// ---- Event ring and delivery -------------------------------------------------------------------

void TCustomPlayer::ReportState(TPlayState state) {
  // Without an OnState handler a stop still has to reach the ring, as rkQuit, because it is what
  // ends the delivery thread.
  FPlayState = state;
  if (OnState)
    QueueRing({rkState, state, 0});
  else if (state == psStop)
    QueueRing({rkQuit, state, 0});
}

// An entry of the same kind as the newest one replaces it, so a slow handler gets the latest
// value: positions 1000 and 1040 queued in a row leave only 1040. The same holds for states, so a
// handler may not see every change.
void TCustomPlayer::QueueRing(const TRingEntry& entry) {
  const int size = static_cast<int>(std::size(FRing));
  {
    std::lock_guard lock(FRingMutex);
    if (FRingCount > 0 && FRing[(FRingRead + FRingCount - 1) % size].Kind == entry.Kind) {
      FRing[(FRingRead + FRingCount - 1) % size] = entry;
    } else {
      if (FRingCount == size) {  // full: the oldest entry goes
        FRingRead = (FRingRead + 1) % size;
        --FRingCount;
      }
      // The index wraps round the array: with a size of 8, reading at 6 and 3 entries held, the
      // next slot is 1.
      FRing[(FRingRead + FRingCount) % size] = entry;
      ++FRingCount;
    }
  }
  FRingNotEmpty.Set();
}

TCustomPlayer::TRingEntry TCustomPlayer::TakeRing() {
  const int size = static_cast<int>(std::size(FRing));
  std::lock_guard lock(FRingMutex);
  // The default entry stands for an empty ring; DeliveryThread sees it as rkNone and waits.
  if (FRingCount == 0) return {};
  TRingEntry entry = FRing[FRingRead];
  FRingRead = (FRingRead + 1) % size;
  if (--FRingCount == 0) FRingNotEmpty.Reset();
  return entry;
}

// Calls the handlers outside the ring lock, so a slow one does not hold up the threads that
// report. The loop ends after a stop or quit entry, or once EndDeliveryThread asks for it.
void TCustomPlayer::DeliveryThread() {
  while (!FEventThreadTerminated) {
    const TRingEntry entry = TakeRing();
    if (entry.Kind == rkNone) {
      FRingNotEmpty.WaitFor(100);
      continue;
    }
    const bool last = entry.Kind == rkQuit || (entry.Kind == rkState && entry.State == psStop);
    if (entry.Kind != rkQuit && !FDestroying) {
      auto deliver = [&] {
        // Tested again because RunOnMain may get to the handler only after destruction has begun.
        if (FDestroying) return;
        if (entry.Kind == rkPosition && OnPosition)
          OnPosition(this, entry.Position);
        else if (entry.Kind == rkState && OnState)
          OnState(this, entry.State);
      };
      // An exception leaving the thread function would end the program; here it costs only this
      // one call.
      try {
        if (TriggerEventInMainThread)
          RunOnMain(deliver);
        else
          deliver();
      } catch (const std::exception& e) {
        FFLogFmt(this, llError, "Error occurs in an event handler: %s", e.what());
      }
    }
    if (last) break;
  }
  FEventThreadRunning = false;
}

void TCustomPlayer::EndDeliveryThread() {
  if (!FEventThread.joinable()) return;
  FEventThreadTerminated = true;
  FRingNotEmpty.Set();
  // The delivery thread may be in RunOnMain, waiting for the main thread. Pumping lets that call
  // finish, where a plain join from the main thread would block both.
  WaitWhilePumping([&] { return !FEventThreadRunning; }, kStep);
  FEventThread.join();
  // Entries left over belong to the old file and must not reach the handlers of the next one.
  std::lock_guard lock(FRingMutex);
  FRingRead = FRingCount = 0;
  FRingNotEmpty.Reset();
}
