// The reader side of a playback: packet queues, stream opening and closing, the reader thread
// with stream choice, seeking and end of input, and the opening and closing of the decoders.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "medialib/MediaTexts.h"
#include "medialib/SpannedIO.h"
#include "medialib/UnicodeIO.h"
#include "player/PlayerState.h"
#include "probe/FFDecoder.h"

namespace {

// Feeds a playback from its input and takes it down again. A reader thread opens the input, picks
// the streams and opens their decoders. It then reads packets into one queue per stream, from
// which the decoding threads and the audio callback draw. Flush markers travel through the queues
// in order with the packets, so a consumer meets a seek exactly between old and new data. The
// threads share one state object and stop through its abort request and the aborted queues.
// Closing goes from the consumers to the decoders and then to the input, because the decoders'
// streams belong to the input's context.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Seconds on a steady clock with an arbitrary origin, so just the differences between two readings
// mean anything; setting the system time does not disturb them.
double WallClock() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- Packet queue ------------------------------------------------------------------------------

void TPacketQueue::Start() {
  std::lock_guard lock(FMutex);
  FAbort = false;
}

// A null packet makes the entry a flush marker. The node's own size is counted too, so entries
// without data still add to the byte total.
void TPacketQueue::Append(AVPacket* packet, int bytes, const TFlushInfo& flush) {
  {
    std::lock_guard lock(FMutex);
    FNodes.push_back(TNode{packet, flush});
    ++FCount;
    FSize += bytes + static_cast<std::int64_t>(sizeof(TNode));
  }
  FCond.notify_one();
}

// Takes over the caller's reference in either outcome: the packet passed in is blank afterwards
// and can be used for the next read. Without memory for the node's packet the data is dropped.
void TPacketQueue::Put(AVPacket* packet) {
  AVPacket* own = ff::av_packet_alloc();
  if (!own) {
    ff::av_packet_unref(packet);
    return;
  }
  ff::av_packet_move_ref(own, packet);
  Append(own, own->size);
}

void TPacketQueue::PutFlush(const TFlushInfo& info) { Append(nullptr, 0, info); }

// The entry has a packet without data, so Get does not mistake it for a flush. libavcodec takes
// such a packet as the end of the stream and gives out the pictures it still holds back.
void TPacketQueue::PutEmpty() {
  AVPacket* empty = ff::av_packet_alloc();
  if (empty) Append(empty, 0);
}

// Returns 1 with an entry, 0 when the queue is empty and `block` is false, and -1 once aborted,
// even if entries are left. `flush` is set just for a result of 1, and for a flush marker `packet`
// stays untouched.
int TPacketQueue::Get(AVPacket* packet, bool& flush, bool block, TFlushInfo* info) {
  std::unique_lock lock(FMutex);
  for (;;) {
    if (FAbort) return -1;
    if (!FNodes.empty()) {
      TNode node = FNodes.front();
      FNodes.pop_front();
      --FCount;
      flush = node.Packet == nullptr;
      if (flush && info) *info = node.Flush;
      if (node.Packet) {
        // The size has to be read before the move, which resets the source packet; otherwise the
        // total would keep the payload's bytes.
        FSize -= node.Packet->size + static_cast<std::int64_t>(sizeof(TNode));
        ff::av_packet_move_ref(packet, node.Packet);
        ff::av_packet_free(&node.Packet);
      } else {
        FSize -= static_cast<std::int64_t>(sizeof(TNode));
      }
      return 1;
    }
    if (!block) return 0;
    // Waiting releases the lock, and the loop then tests abort and contents again, so a wakeup
    // without an entry does no harm.
    FCond.wait(lock);
  }
}

void TPacketQueue::Flush() {
  std::lock_guard lock(FMutex);
  for (TNode& node : FNodes)
    if (node.Packet) ff::av_packet_free(&node.Packet);
  FNodes.clear();
  FCount = 0;
  FSize = 0;
}

// The abort lasts until Start. It is set under the mutex so that a Get between its test and its
// wait cannot miss the wakeup.
void TPacketQueue::Abort() {
  {
    std::lock_guard lock(FMutex);
    FAbort = true;
  }
  FCond.notify_all();
}

// Flush markers and empty packets count as well, so the reader's test for finished playback also
// waits for those to be taken.
int TPacketQueue::Count() const {
  std::lock_guard lock(FMutex);
  return FCount;
}

std::int64_t TPacketQueue::Size() const {
  std::lock_guard lock(FMutex);
  return FSize;
}

// ---- Playback state ----------------------------------------------------------------------------

TPlayerState::~TPlayerState() {
  // Runs when the last shared pointer to the state goes. CloseComponents has its own share:
  // queues, decoders and the audio packet and frame.
  for (TDisplaySlot& slot : Slots)
    if (slot.Frame) ff::av_frame_free(&slot.Frame);
  if (AudioDisplayFrame) ff::av_frame_free(&AudioDisplayFrame);
  for (TSubpicture& sp : Subpictures) ff::avsubtitle_free(&sp.Sub);
  ff::av_channel_layout_uninit(&SwrInLayout);
}

double TPlayerState::AudioClockNow() const {
  // While the sound waits for a seek's picture it follows the pictures, and once that picture
  // is on screen it stands at its time until it plays.
  const int hold = AudioHold;
  if (hold == 1 && VideoSt) return VideoClockNow();
  if (hold != 0 && AudioReleaseUs != AV_NOPTS_VALUE) return AudioReleaseUs / 1e6;
  {
    std::lock_guard lock(AudioClockMutex);
    // Runs on from the start of the handed-over sound with the wall clock, but not past its span.
    // With a start of 10.0 and a span of 0.02 s, a reading 0.05 s later gives 10.02, so a late
    // callback makes the clock stand still.
    if (Handed) return HandedStart + std::min(std::max(WallClock() - HandedAt, 0.0), HandedSpan);
  }
  // AudioClock is taken as the time at the end of the buffer, so what is still unplayed is
  // subtracted. At 48000 Hz stereo with 2 bytes per sample a second has 192000 bytes, and 19200
  // pending bytes put the clock 0.1 s back.
  double pts = AudioClock;
  const int pending = AudioBufSize - AudioBufIndex;
  const int bytesPerSecond = AudioRate * AudioChannels * 2;
  if (bytesPerSecond > 0) pts -= static_cast<double>(pending) / bytesPerSecond;
  return pts;
}

double TPlayerState::VideoClockNow() const {
  if (Paused) return VideoCurrentPts;
  // The drift is an offset to the wall clock: -95 at wall time 100.5 reads 5.5. Zero stands for
  // not set yet, and the clock then gives the start time of the input, or 0 if that is unknown.
  const double drift = VideoCurrentPtsDrift;
  if (drift != 0) return drift + WallClock();
  return StartTime != AV_NOPTS_VALUE ? StartTime / 1e6 : 0.0;
}

double TPlayerState::MasterClock() const { return AudioSt ? AudioClockNow() : VideoClockNow(); }

namespace {

// FFmpeg polls this during blocking input calls and gives up on a nonzero result, so a close can
// end a read that is stuck.
int InterruptCallback(void* opaque) { return static_cast<TPlayerState*>(opaque)->AbortRequest.load() != 0; }

// Opens the input: one file, or the files of a split recording read as one. `failed` names the
// file an error is about.
int OpenPlayerInput(TPlayerState& is, AVFormatContext** ic, AVDictionary** options, std::string& failed) {
  if (is.FileNames.size() < 2) return OpenInputFormat(ic, FileNameForFFmpeg(is.FileName), nullptr, options);
  for (const std::string& name : is.FileNames) {
    if (::access(FileNameFromFFmpeg(name).c_str(), R_OK) != 0) {
      // errno is saved first because the calls that follow may change it.
      const int code = AVERROR(errno);
      failed = name;
      // Matches what avformat_open_input does with a context when it fails: the caller gets null
      // back, and Reader then has nothing to close.
      ff::avformat_free_context(*ic);
      *ic = nullptr;
      return code;
    }
  }
  return OpenSpannedInputFormat(ic, is.FileNames, nullptr, options);
}

}  // namespace

// Returns 0 or -1. The stream index and decoder are stored in the state just on success, so an
// index of 0 or more tells the other methods that the component is open and has to be closed.
int TPlayerThreads::OpenComponent(TPlayerState& is, int index) {
  TCustomPlayer& p = is.Player;
  AVFormatContext* ic = is.Ic;
  if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[index];
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = codec ? ff::avcodec_alloc_context3(codec) : nullptr;
  int ret = ctx ? ff::avcodec_parameters_to_context(ctx, st->codecpar) : -1;
  if (ret >= 0) {
    ctx->pkt_timebase = st->time_base;
    ctx->workaround_bugs = 1;
    ctx->err_recognition = AV_EF_CRCCHECK;
    ctx->error_concealment = 3;
    // Pictures: slice threads on all cores (frame threads would hold back the first pictures
    // by one picture per thread, which the sound clock then has to make up by dropping).
    ctx->thread_count = ctx->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    ctx->thread_type = FF_THREAD_SLICE;
    TCodecLockGuard lock;
    ret = ff::avcodec_open2(ctx, codec, nullptr);
  }
  if (ret < 0) {
    FFLog(&p, llError, "avcodec_open() failed.");
    ff::avcodec_free_context(&ctx);
    return -1;
  }

  if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    const int channels = ctx->ch_layout.nb_channels;
    SDL_AudioSpec wanted{}, obtained{};
    wanted.freq = ctx->sample_rate;
    wanted.format = AUDIO_S16SYS;
    // Mono and stereo are kept; for example, 6 channels open a device with 2.
    wanted.channels = static_cast<Uint8>(channels >= 1 && channels <= 2 ? channels : 2);
    wanted.samples = kAudioBufferSamples;
    wanted.callback = TPlayerThreads::AudioCallback;
    wanted.userdata = &is;
    SDL_AudioDeviceID device = 0;
    if (p.FAudioInitialised && wanted.freq > 0) device = ff::SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (!device) {
      FFLogFmt(&p, llError, "SDL_OpenAudio() failed: %s", p.FAudioInitialised ? ff::SDL_GetError() : "no audio output");
      TCodecLockGuard lock;
      ff::avcodec_free_context(&ctx);
      return -1;
    }
    is.AudioDevice = device;
    is.AudioHwBufSize = static_cast<int>(obtained.size);
    // No changes to the format were allowed at opening, so SDL converts for the hardware itself
    // and the callback keeps working in the wanted rate and channels. Just the buffer size comes
    // from the obtained values.
    is.AudioRate = wanted.freq;
    is.AudioChannels = wanted.channels;
  }

  st->discard = AVDISCARD_DEFAULT;
  switch (ctx->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
      is.VideoStream = index;
      is.VideoSt = st;
      is.VideoDec = ctx;
      is.VideoWidth = ctx->width;
      is.VideoHeight = ctx->height;
      const AVRational rate = ff::av_guess_frame_rate(ic, st, nullptr);
      // The duration is the inverse of the rate: 30000/1001 gives about 0.0334 s. An unknown rate
      // leaves the earlier value.
      if (rate.num > 0 && rate.den > 0) is.FrameDuration = static_cast<double>(rate.den) / rate.num;
      // The fields above are set and the queue is started before the thread exists, as Get returns
      // -1 on a queue that is still aborted.
      is.VideoQ.Start();
      is.VideoQ.PutFlush();
      is.VideoThread = std::thread(TPlayerThreads::Video, std::ref(is));
      break;
    }
    case AVMEDIA_TYPE_AUDIO:
      is.AudioStream = index;
      is.AudioSt = st;
      is.AudioDec = ctx;
      is.AudioDuration =
          st->duration != AV_NOPTS_VALUE ? ff::av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q) : -1;
      is.AudioBufSize = 0;
      is.AudioBufIndex = 0;
      is.AudioPkt = ff::av_packet_alloc();
      is.AudioFrame = ff::av_frame_alloc();
      is.AudioQ.Start();
      is.AudioQ.PutFlush();
      // SDL opens a device paused. It is released last, when decoder, packet, frame and queue are
      // in place for the callback.
      ff::SDL_PauseAudioDevice(is.AudioDevice, 0);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is.SubtitleStream = index;
      is.SubtitleSt = st;
      is.SubtitleDec = ctx;
      is.SubtitleQ.Start();
      is.SubtitleQ.PutFlush();
      is.SubtitleThread = std::thread(TPlayerThreads::Subtitle, std::ref(is));
      break;
    default:
      st->discard = AVDISCARD_ALL;
      TCodecLockGuard lock;
      ff::avcodec_free_context(&ctx);
      return -1;
  }
  return 0;
}

namespace {

void FreeDecoder(AVCodecContext*& ctx, AVStream* st) {
  if (st) st->discard = AVDISCARD_ALL;
  TCodecLockGuard lock;
  ff::avcodec_free_context(&ctx);
}

// Each part follows the same order: abort the queue so that a blocked Get returns, wait for the
// consumer to end, and then empty the queue and free the decoder it was using.
void CloseComponents(TPlayerState& is) {
  if (is.AudioStream >= 0) {
    is.AudioQ.Abort();
    ff::SDL_CloseAudioDevice(is.AudioDevice);  // returns once the callback has finished
    is.AudioDevice = 0;
    is.AudioQ.Flush();
    ff::swr_free(&is.Swr);
    ff::av_packet_free(&is.AudioPkt);
    ff::av_frame_free(&is.AudioFrame);
    FreeDecoder(is.AudioDec, is.AudioSt);
  }
  if (is.VideoStream >= 0) {
    is.VideoQ.Abort();
    { std::lock_guard lock(is.PictMutex); }
    // Passing through the mutex before this means that a thread between testing its condition and
    // waiting has entered the wait, so it does not miss the wakeup.
    is.PictCond.notify_all();
    if (is.VideoThread.joinable()) is.VideoThread.join();
    is.VideoQ.Flush();
    FreeDecoder(is.VideoDec, is.VideoSt);
  }
  if (is.SubtitleStream >= 0) {
    is.SubtitleQ.Abort();
    is.SubtitleStreamChanged = true;
    { std::lock_guard lock(is.SubMutex); }
    is.SubCond.notify_all();
    if (is.SubtitleThread.joinable()) is.SubtitleThread.join();
    is.SubtitleQ.Flush();
    FreeDecoder(is.SubtitleDec, is.SubtitleSt);
  }
}

// Full means either too many bytes in total or enough in every open stream; a closed stream counts
// as having enough. While one open stream is short, reading goes on up to the total limit even if
// the others have plenty.
bool QueuesFull(TPlayerState& is) {
  const std::int64_t total = is.AudioQ.Size() + is.VideoQ.Size() + is.SubtitleQ.Size();
  if (total > kMaxQueueBytes) return true;
  return (is.AudioStream < 0 || is.AudioQ.Size() > kMinAudioQueueBytes) &&
         (is.VideoStream < 0 || is.VideoQ.Count() > kMinFrames) &&
         (is.SubtitleStream < 0 || is.SubtitleQ.Count() > kMinFrames);
}

}  // namespace

// Leaves the packet blank in every branch, so the caller can reuse or free it. Packets of streams
// that are not open are released here.
void TPlayerThreads::QueuePacket(TPlayerState& is, AVPacket* pkt) {
  if (pkt->stream_index == is.AudioStream)
    is.AudioQ.Put(pkt);
  else if (pkt->stream_index == is.VideoStream)
    is.VideoQ.Put(pkt);
  else if (pkt->stream_index == is.SubtitleStream)
    is.SubtitleQ.Put(pkt);
  else
    ff::av_packet_unref(pkt);
}

void TPlayerThreads::ReadLoop(TPlayerState& is) {
  TCustomPlayer& p = is.Player;
  AVFormatContext* ic = is.Ic;
  AVPacket* pkt = ff::av_packet_alloc();
  bool endOfInput = false;
  std::int64_t lastKeyUs = AV_NOPTS_VALUE;  // the last key picture read since the last seek
  while (pkt && !is.AbortRequest) {
    if (is.Paused != is.LastPaused) {
      is.LastPaused = is.Paused;
      if (is.LastPaused)
        is.ReadPauseReturn = ff::av_read_pause(ic);
      else
        ff::av_read_play(ic);
    }
    // Served before the test for full queues, since a paused playback with full queues would
    // otherwise never get to its seek.
    if (is.SeekRequest) {
      PerformSeek(is, endOfInput);
      // Key pictures on either side of a seek are not neighbours, so their distance must not
      // become the key interval.
      lastKeyUs = AV_NOPTS_VALUE;
    }
    if (QueuesFull(is)) {
      SleepMs(10);
      continue;
    }
    // The loop stays alive at the end of input so that a later seek can still be carried out;
    // PerformSeek then sets endOfInput anew.
    if (endOfInput || (ic->pb && ic->pb->eof_reached)) {
      if (is.VideoStream >= 0) is.VideoQ.PutEmpty();
      // No further picture may come, so whoever waits for one is let go.
      if (is.VideoSt) p.FPictureShown.Set();
      SleepMs(10);
      // Finished just when the consumers have taken everything, including the empty packet queued
      // above.
      if (is.AudioQ.Count() + is.VideoQ.Count() + is.SubtitleQ.Count() == 0) is.PlaybackFinished = true;
      continue;
    }
    is.Reading = true;
    const int ret = ff::av_read_frame(ic, pkt);
    is.Reading = false;
    if (is.AbortRequest) {
      ff::av_packet_unref(pkt);
      break;
    }
    if (ret < 0) {
      if (ret == AVERROR(EAGAIN)) {
        SleepMs(10);
        continue;
      }
      if (is.VideoSt) p.FPictureShown.Set();
      // Reported once per run to the end, as the loop may come through here repeatedly;
      // PerformSeek allows the next report.
      if (!is.StillImage && !is.ReadErrorReported) {
        is.ReadErrorReported = true;
        if (ret == AVERROR_EOF)
          FFLogFmt(&p, llInfo, "reach end of file: %s", is.FileName.c_str());
        else
          FFLogFmt(&p, llError, "error #%d while reading file: %s", ret, is.FileName.c_str());
      }
      if (ret == AVERROR_EOF) endOfInput = true;
      // An error of the input itself ends reading. Other errors are tried again after a pause.
      if (ic->pb && ic->pb->error && ic->pb->error != AVERROR_EOF) break;
      SleepMs(100);
      continue;
    }
    if (pkt->stream_index == is.VideoStream && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE) {
      // The distance of the key pictures tells a seek how far back to look for one.
      const std::int64_t keyUs = ff::av_rescale_q(pkt->pts, is.VideoSt->time_base, AV_TIME_BASE_Q);
      // Key pictures at 2.0 s and 4.5 s give an interval of 2.5 s. A time that does not increase
      // is left out.
      if (lastKeyUs != AV_NOPTS_VALUE && keyUs > lastKeyUs) is.KeyInterval = (keyUs - lastKeyUs) / 1e6;
      lastKeyUs = keyUs;
    }
    QueuePacket(is, pkt);
  }
  ff::av_packet_free(&pkt);
}

// Runs the whole life of the input on its own thread. OpenResult starts at 0 and becomes 1 when
// playback can begin; on failure it goes to -1 and, once everything is closed, to -2. The opener
// waits on these values.
void TPlayerThreads::Reader(TPlayerState& is) {
  TCustomPlayer& p = is.Player;
  AVFormatContext* ic = ff::avformat_alloc_context();
  bool attached = false;
  if (ic) {
    // Set before opening, so that opening and probing can be interrupted too.
    ic->interrupt_callback.callback = InterruptCallback;
    ic->interrupt_callback.opaque = &is;
  }
  AVDictionary* options = nullptr;
  if (p.FrameWidth > 0 && p.FrameHeight > 0) {
    const std::string size = std::to_string(p.FrameWidth) + "x" + std::to_string(p.FrameHeight);
    ff::av_dict_set(&options, "video_size", size.c_str(), 0);
  }
  std::string failed = is.FileName;
  int err = ic ? OpenPlayerInput(is, &ic, &options, failed) : AVERROR(ENOMEM);
  ff::av_dict_free(&options);
  if (err < 0) {
    p.FLastErrorMessage = FFmpegErrorText(failed, err);
  } else {
    is.Ic = ic;
    {
      TCodecLockGuard lock;
      err = ff::avformat_find_stream_info(ic, nullptr);
    }
    if (err < 0) p.FLastErrorMessage = StringPrintf("%s: could not find codec parameters", is.FileName.c_str());
  }

  if (err >= 0) {
    // Probing may already have read a short file to its end, and ReadLoop would take the mark left
    // by that as the end of input.
    if (ic->pb) ic->pb->eof_reached = 0;
    const std::string format = ic->iformat && ic->iformat->name ? ic->iformat->name : "";
    // A single picture file opens with its image pipe demuxer ("png_pipe", "jpeg_pipe", ...).
    is.StillImage = format == "image2" || (format.size() > 5 && format.compare(format.size() - 5, 5, "_pipe") == 0);
    is.Capture = format == "vfwcap" || format == "vfwcapture" || format == "video4linux2,v4l2";
    is.StartTime = ic->start_time;
    is.Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

    // All streams start out discarded; OpenComponent turns on those that it opens.
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    const int video = p.DisableVideo ? -1 : ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Naming the video stream as related makes FFmpeg prefer sound from the same program.
    const int audio = p.DisableAudio ? -1 : ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
    const int subtitle =
        p.DisableVideo ? -1 : ff::av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, video, nullptr, 0);
    if (audio >= 0) OpenComponent(is, audio);
    if (video >= 0) OpenComponent(is, video);
    if (subtitle >= 0) OpenComponent(is, subtitle);
    if (is.VideoStream < 0 && p.FDisplay) is.DisplayMode = 2;

    if (is.AudioStream < 0 && is.VideoStream < 0) {
      p.FLastErrorMessage = StringPrintf("%s: could not open codecs, no stream to play.", is.FileName.c_str());
      err = -1;
    }
  }

  if (err >= 0) {
    attached = true;
    // Set after the streams and their fields are in place, because it lets StreamOpen go on and
    // use them.
    is.OpenResult = 1;
    // ReadLoop can also return after an input error. The thread then idles until the abort
    // request, so the state stays whole while the player still uses it.
    ReadLoop(is);
    while (!is.AbortRequest) SleepMs(100);
  }

  if (is.OpenResult != 1) is.OpenResult = -1;
  // Comes before the input is closed, since freeing a decoder also writes to its stream, which the
  // input context owns.
  CloseComponents(is);
  if (attached) {
    // The decoder is the main thread's; it forgets the context there before the context goes.
    RunOnMain([&] { p.FDecoder->AttachFormatContext(nullptr); });
  }
  is.Ic = nullptr;
  if (ic) CloseInputFormat(&ic);
  if (is.OpenResult == -1) is.OpenResult = -2;
  // Comes last, so StreamClose can join without a long wait in which it would not pump.
  is.ReaderDone = true;
}

void TPlayerThreads::Refresh(TPlayerState& is) {
  while (!is.AbortRequest) {
    // Posts a refresh just when none is pending, so a slow main thread does not pile up events.
    if (!is.RefreshPending.exchange(true)) is.Player.PostEvent(TCustomPlayer::peRefresh);
    SleepMs(is.AudioSt && is.DisplayMode ? 20 : 5);
  }
}

bool TCustomPlayer::StreamOpen(const std::vector<std::string>& files, bool startPaused) {
  auto is = std::make_shared<TPlayerState>(*this);
  // Set before the reader starts, so that it sees the pause from its first turn.
  if (startPaused) {
    is->Paused = 1;
    is->SingleStep = 1;
    is->StepPictures = 1;
  }
  is->FileName = files.front();
  is->FileNames = files;
  ResetFileFields();
  is->ReaderThread = std::thread(TPlayerThreads::Reader, std::ref(*is));
  // Pumping keeps the main thread answering while the reader opens the input, which may itself
  // need the main thread.
  WaitWhilePumping([&] { return is->OpenResult != 0; }, std::chrono::milliseconds(10));
  if (is->OpenResult == 1) {
    if (!is->VideoSt && FDisplay) is->DisplayMode = 1;
    {
      // The state is published after a successful open; a failed one is not stored in FState.
      std::lock_guard lock(FStateMutex);
      FState = is;
    }
    is->RefreshThread = std::thread(TPlayerThreads::Refresh, std::ref(*is));
    return true;
  }
  // -1 came before the cleanup. Waiting for -2 keeps pumping until the reader has closed the
  // input, and the join has to precede the end of `is`, which the thread uses by reference.
  WaitWhilePumping([&] { return is->OpenResult == -2; }, std::chrono::milliseconds(10));
  is->ReaderThread.join();
  ResetFileFields();
  return false;
}

void TCustomPlayer::StreamClose() {
  // This copy keeps the state alive to the end of the method, also after FState is reset below.
  std::shared_ptr<TPlayerState> is = State();
  if (!is) return;
  is->AbortRequest = 1;
  // The queues are aborted here already, so the consumers stop without waiting for the reader to
  // reach CloseComponents.
  is->VideoQ.Abort();
  is->AudioQ.Abort();
  is->SubtitleQ.Abort();
  // The reader may wait for the main thread (a log line); the main thread keeps pumping here.
  WaitWhilePumping([&] { return is->ReaderDone.load(); }, std::chrono::milliseconds(5));
  if (is->ReaderThread.joinable()) is->ReaderThread.join();
  if (is->RefreshThread.joinable()) is->RefreshThread.join();
  {
    std::lock_guard lock(FShownMutex);
    if (FShownFrame) ff::av_frame_free(&FShownFrame);
    FShownPTS = -1;
  }
  {
    std::lock_guard lock(FStateMutex);
    FState.reset();
  }
  ResetFileFields();
  // Must follow the reader's end, as CloseComponents closes the audio device on that thread.
  if (FAudioInitialised) ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
  FAudioInitialised = false;
}
