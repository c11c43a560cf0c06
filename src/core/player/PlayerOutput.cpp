// The output side of a playback: the video thread with its filter graph to planar YUV 4:2:0, the
// subtitle thread, the display queue with target clocks against the master clock, frame dropping,
// the refresh and drawing, the waveform display, the position and end reports and the video hook.
// The sound is PlayerAudio.cpp's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "medialib/FFLogger.h"
#include "medialib/FFUtil.h"
#include "medialib/MediaTexts.h"
#include "player/PlayerState.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The decoded pictures' filter graph: "ffplay_input" (the codec's format) -> "ffplay_output"
// (planar YUV 4:2:0 only); the filter library converts between the two.
struct TVideoGraph {
  AVFilterGraph* Graph = nullptr;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  int Width = -1, Height = -1, Format = -1;

  ~TVideoGraph() { ff::avfilter_graph_free(&Graph); }

  bool Matches(const AVFrame* f) const {
    return Graph && f->width == Width && f->height == Height && f->format == Format;
  }

  int Build(const AVFrame* f, AVRational timeBase) {
    ff::avfilter_graph_free(&Graph);
    Graph = ff::avfilter_graph_alloc();
    if (!Graph) return AVERROR(ENOMEM);
    const AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : AVRational{0, 1};
    const std::string args =
        StringPrintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", f->width, f->height, f->format,
                     timeBase.num, timeBase.den, sar.num, sar.den ? sar.den : 1);
    int ret = ff::avfilter_graph_create_filter(&Source, ff::avfilter_get_by_name("buffer"), "ffplay_input",
                                               args.c_str(), nullptr, Graph);
    if (ret >= 0)
      ret = ff::avfilter_graph_create_filter(&Sink, ff::avfilter_get_by_name("buffersink"), "ffplay_output", nullptr,
                                             nullptr, Graph);
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    // The format list has to be set before avfilter_graph_config, which negotiates the formats and
    // inserts the conversion.
    if (ret >= 0) ret = FFOptSetIntList(Sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0) ret = ff::avfilter_link(Source, 0, Sink, 0);
    if (ret >= 0) ret = ff::avfilter_graph_config(Graph, nullptr);
    if (ret < 0) {
      ff::avfilter_graph_free(&Graph);
      return ret;
    }
    Width = f->width;
    Height = f->height;
    Format = f->format;
    return 0;
  }
};

// Target clock of a picture: the frame timer advanced by the picture's delay, shortened or
// lengthened when the picture clock runs ahead of or behind the master clock. PictMutex held.
double ComputeTargetClock(TPlayerState& is, double pts) {
  // At 25 pictures per second a step from 1.96 to 2.00 s gives 0.04 s. A repeated or backward
  // time, or a jump of 10 s or more, falls back to the last good delay.
  double delay = pts - is.FrameLastPts;
  if (delay <= 0 || delay >= 10.0)
    delay = is.FrameLastDelay;
  else
    is.FrameLastDelay = delay;
  is.FrameLastPts = pts;
  if (is.AudioSt) {
    const double diff = is.VideoClockNow() - is.MasterClock();
    // Deviations smaller than the picture's own delay are tolerated. Beyond that a late picture
    // gets no delay and an early one a double delay; a gap of kNoSyncThreshold or more is left
    // alone.
    const double threshold = std::max(kSyncThreshold, delay);
    if (std::fabs(diff) < kNoSyncThreshold) {
      if (diff <= -threshold)
        delay = 0;
      else if (diff >= threshold)
        delay = 2 * delay;
    }
  }
  // The corrected delays add up in FrameTimer, so the result is a wall clock time that Refresh can
  // compare with WallClock().
  is.FrameTimer += delay;
  return is.FrameTimer;
}

// Waveform of the recent samples of every channel, white on black, into a YUV 4:2:0 frame.
void DrawWaveform(TPlayerState& is, AVFrame* f) {
  const int w = f->width, h = f->height;
  for (int y = 0; y < h; ++y) std::memset(f->data[0] + y * f->linesize[0], 16, static_cast<size_t>(w));
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < (h + 1) / 2; ++y)
      std::memset(f->data[p] + y * f->linesize[p], 128, static_cast<size_t>((w + 1) / 2));
  const int channels = std::max(1, is.AudioChannels);
  // Each channel gets a horizontal strip: a height of 480 with two channels gives strips of 240
  // rows with their middles at rows 120 and 360.
  const int band = h / channels;
  if (band <= 0) return;
  std::lock_guard lock(is.SampleMutex);
  // The newest w samples of each channel end at the write index.
  int start = is.SampleIndex - w * channels;
  while (start < 0) start += kSampleHistory;
  start -= start % channels;
  for (int ch = 0; ch < channels; ++ch) {
    const int middle = ch * band + band / 2;
    int index = start + ch;
    for (int x = 0; x < w; ++x) {
      const int sample = is.SampleArray[static_cast<size_t>(index)];
      // In a strip of 240 rows a sample of 16384 reaches 16384 * 120 / 32768 = 60 rows, drawn
      // upwards from the middle; a negative one goes below it.
      int extent = sample * (band / 2) / 32768;
      const int from = std::min(middle, middle - extent), to = std::max(middle, middle - extent);
      for (int y = std::max(from, 0); y <= std::min(to, h - 1); ++y) f->data[0][y * f->linesize[0] + x] = 235;
      index = (index + channels) % kSampleHistory;
    }
  }
}

}  // namespace

// ---- Video thread ------------------------------------------------------------------------------

int TPlayerThreads::GetVideoFrame(TPlayerState& is, AVFrame* frame, AVPacket* packet, bool& draining) {
  // Gives the next picture to show in frame and returns 1, or -1 when the packet queue ends. The
  // sources are tried in order: the picture kept from a landing, the decoder, then a new packet.
  TCustomPlayer& p = is.Player;
  for (;;) {
    if (is.Pending->buf[0]) {  // the picture after the one a seek landed on, unless a new seek came
      if (!is.SeekRequest && is.LandingSerial == is.SeekSerial) {
        ff::av_frame_move_ref(frame, is.Pending);
        return 1;
      }
      ff::av_frame_unref(is.Pending);
    }
    const int got = ff::avcodec_receive_frame(is.VideoDec, frame);
    if (got == 0 && is.LandingTarget != AV_NOPTS_VALUE) {
      // While a seek is landing, LandPicture decides on each decoded picture instead of the
      // frame-skip count; false sends the loop on to the next one.
      if (LandPicture(is, frame)) return 1;
      continue;
    }
    if (got == AVERROR_EOF && is.LandingTarget != AV_NOPTS_VALUE && LandAtEnd(is, frame)) return 1;
    if (got == 0) {
      bool pass = false;
      {
        std::lock_guard lock(is.PictMutex);
        is.SkipFramesIndex += 1;
        // Lets one picture in SkipFrames through. At 1 each picture passes; at 1.5 the count runs
        // 1 (dropped), 2 (passes, 0.5 left), 1.5 (passes, 0 left), so one in three is dropped.
        if (is.SkipFramesIndex >= is.SkipFrames) {
          is.SkipFramesIndex -= std::max(is.SkipFrames, 1.0);
          pass = true;
        }
      }
      if (pass) return 1;
      ++is.Dropped;
      ff::av_frame_unref(frame);
      continue;
    }
    bool flush = false;
    TFlushInfo seek;
    if (is.VideoQ.Get(packet, flush, true, &seek) < 0) return -1;
    if (flush) {
      ff::avcodec_flush_buffers(is.VideoDec);
      draining = false;
      ForgetLanding(is);
      is.LandingTarget = seek.Target;
      is.LandingSerial = seek.Serial;
      is.LandingFirst = seek.Serial != 0;  // the flush of the opening is no seek
      std::unique_lock lock(is.PictMutex);
      // A target of 0 makes the pictures still queued due at once; the wait below needs the play
      // thread to empty the queue, and the timing fields are reset only after that, as Refresh
      // changes some of them.
      for (TDisplaySlot& slot : is.Slots) slot.TargetClock = 0;
      is.PictCond.wait(lock, [&] { return is.PictSize == 0 || is.AbortRequest; });
      is.VideoCurrentPos = -1;
      // So far back that the next delay is out of range: ComputeTargetClock then uses
      // FrameLastDelay, 0 here, and the first new picture is due at FrameTimer, which is now.
      is.FrameLastPts = -1e18;
      is.FrameLastDelay = 0;
      is.FrameTimer = WallClock();
      is.SkipFrames = 1;
      is.SkipFramesIndex = 0;
      is.VideoFlushed = true;
      continue;
    }
    if (!packet->data) {
      // End of input: the decoder gives out the pictures it still holds.
      if (!draining) ff::avcodec_send_packet(is.VideoDec, nullptr);
      draining = true;
      ff::av_packet_unref(packet);
      if (!is.EndReported) p.ReportPosition(is);
      continue;
    }
    if (draining) {  // new data after the end without a seek: start the decoder afresh
      ff::avcodec_flush_buffers(is.VideoDec);
      draining = false;
    }
    is.VideoDec->skip_frame = SkipOnTheWay(is, packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    ff::avcodec_send_packet(is.VideoDec, packet);
    ff::av_packet_unref(packet);
  }
}

int TPlayerThreads::OutputPicture(TPlayerState& is, AVFrame* frame, double pts, bool first) {
  TCustomPlayer& p = is.Player;
  // A time of 0 stands for a missing timestamp, which is what Video passes then; the time
  // predicted from the previous picture takes its place.
  if (pts != 0)
    is.VideoClock = pts;
  else
    pts = is.VideoClock;
  // Predicts the next picture's time: with a FrameDuration of 0.04 s and repeat_pict 1 it moves on
  // by 0.06 s. Refresh also uses it to tell how long a lone picture lasts.
  is.VideoClock = is.VideoClock + is.FrameDuration * (1.0 + frame->repeat_pict * 0.5);

  std::unique_lock lock(is.PictMutex);
  // A full queue shows that decoding keeps ahead of the display, so the skip ratio that Refresh
  // raises for late pictures comes down again, though not below 1 - kFrameSkipFactor.
  if (is.PictSize >= kDisplayQueueSize && !is.RefreshPending)
    is.SkipFrames = std::max(1.0 - kFrameSkipFactor, is.SkipFrames * (1.0 - kFrameSkipFactor));
  is.PictCond.wait(lock, [&] { return is.PictSize < kDisplayQueueSize || is.AbortRequest; });
  if (is.AbortRequest) return -1;
  TDisplaySlot& slot = is.Slots[is.PictWrite];
  if (!slot.Allocated || slot.Width != frame->width || slot.Height != frame->height) {
    // Cleared before the request, so that the wait below ends on the play thread's answer and not
    // on the slot's earlier state.
    slot.Allocated = false;
    slot.Width = frame->width;
    slot.Height = frame->height;
    lock.unlock();
    p.PostEvent(TCustomPlayer::peAllocPicture);
    lock.lock();
    is.PictCond.wait(lock, [&] { return slot.Allocated || is.AbortRequest; });
    if (is.AbortRequest) return -1;
  }
  // The hook is host code of unknown length and runs without the mutex, so Refresh can go on. The
  // slot is not counted in PictSize yet, so the play thread does not show it.
  lock.unlock();

  p.RunVideoHook(is, frame, std::llround(pts * 1e6) - StartOffset(is));

  lock.lock();
  // av_frame_move_ref overwrites its target without releasing it, hence the unref first;
  // afterwards frame is empty and ready for the next picture.
  ff::av_frame_unref(slot.Frame);
  ff::av_frame_move_ref(slot.Frame, frame);
  slot.PTS = pts;
  slot.Pos = slot.Frame->pkt_pos;
  slot.SampleAspect =
      slot.Frame->sample_aspect_ratio.num > 0 && slot.Frame->sample_aspect_ratio.den > 0
          ? static_cast<double>(slot.Frame->sample_aspect_ratio.num) / slot.Frame->sample_aspect_ratio.den
          : 0.0;
  slot.FirstAfterSeek = first;
  slot.SeekSerial = is.LandingSerial;
  is.PictWrite = (is.PictWrite + 1) % kDisplayQueueSize;
  if (first) {
    // The picture a seek asked for is due now, however long it took to decode the way to it.
    is.FrameTimer = WallClock();
    is.FrameLastPts = pts;
  }
  slot.TargetClock = ComputeTargetClock(is, pts);
  ++is.PictSize;
  return 0;
}

void TPlayerThreads::Video(TPlayerState& is) {
  TCustomPlayer& p = is.Player;
  AVFrame* frame = ff::av_frame_alloc();
  AVFrame* filtered = ff::av_frame_alloc();
  AVPacket* packet = ff::av_packet_alloc();
  is.Candidate = ff::av_frame_alloc();
  is.Pending = ff::av_frame_alloc();
  TVideoGraph graph;
  bool draining = false;
  const AVRational timeBase = is.VideoSt->time_base;
  while (frame && filtered && packet && is.Candidate && is.Pending) {
    while (is.Paused && !is.AbortRequest && !is.PausedAtSeek && !is.SingleStep) SleepMs(10);
    // The pause loop above lets a seek made while paused and a paused opening through, as both
    // still need a picture.
    if (is.AbortRequest) break;
    const int got = GetVideoFrame(is, frame, packet, draining);
    if (got < 0) break;
    frame->pts = frame->best_effort_timestamp;
    if (!graph.Matches(frame)) {
      const int ret = graph.Build(frame, timeBase);
      if (ret < 0) {
        FFLogFmt(&p, llError, "Cannot build the picture filter graph: %s", FFErrorString(ret).c_str());
        ff::av_frame_unref(frame);
        continue;
      }
    }
    // On success the graph takes over the reference and empties frame; on failure it still belongs
    // to this loop and has to be released.
    if (ff::av_buffersrc_add_frame_flags(graph.Source, frame, 0) < 0) {
      ff::av_frame_unref(frame);
      continue;
    }
    bool aborted = false;
    while (ff::av_buffersink_get_frame(graph.Sink, filtered) >= 0) {
      // Has to come before OutputPicture: while DropAfterSeek is set, Refresh discards the due
      // pictures it finds in the queue, and the wanted one would go with them.
      if (is.DropAfterSeek && is.VideoFlushed) {
        is.DropAfterSeek = false;
        // A seek during a pause earns one step, which lets Refresh show its picture though Paused
        // is set.
        if (is.PausedAtSeek.exchange(false)) is.StepPictures = 1;
      }
      const double pts =
          filtered->pts == AV_NOPTS_VALUE ? 0.0 : filtered->pts * static_cast<double>(timeBase.num) / timeBase.den;
      const bool first = is.LandingFirst;
      is.LandingFirst = false;
      if (OutputPicture(is, filtered, pts, first) < 0) {
        aborted = true;
        break;
      }
      // Raised when the picture is queued, not when it is drawn.
      p.FPictureShown.Set();
      // Playback that goes on after the end, for example after a seek back, can report psEnd
      // again.
      is.EndReported = false;
      if (is.SingleStep) {
        // Opened paused: the first picture is shown, the second makes the pause final (a seek
        // may have ended the step already).
        int firstPicture = 1;
        if (is.SingleStep.compare_exchange_strong(firstPicture, 2))
          is.StepPictures = is.StepPictures + 1;
        else if (is.SingleStep.exchange(0) != 0)
          p.ReportState(psPause);
      }
    }
    if (aborted) break;
  }
  ff::av_frame_free(&filtered);
  ff::av_frame_free(&frame);
  ff::av_packet_free(&packet);
  ff::av_frame_free(&is.Candidate);
  ff::av_frame_free(&is.Pending);
}

// ---- Subtitle thread ---------------------------------------------------------------------------

void TPlayerThreads::Subtitle(TPlayerState& is) {
  AVPacket* packet = ff::av_packet_alloc();
  while (packet) {
    while (is.Paused && !is.AbortRequest) SleepMs(10);
    bool flush = false;
    if (is.SubtitleQ.Get(packet, flush, true) < 0) break;
    if (flush) {
      ff::avcodec_flush_buffers(is.SubtitleDec);
      continue;
    }
    {
      std::unique_lock lock(is.SubMutex);
      is.SubCond.wait(lock, [&] { return is.SubSize < kSubpictureQueueSize || is.AbortRequest; });
    }
    if (is.AbortRequest) {
      ff::av_packet_unref(packet);
      break;
    }
    const AVRational tb = is.SubtitleSt->time_base;
    const double pts = packet->pts != AV_NOPTS_VALUE ? packet->pts * static_cast<double>(tb.num) / tb.den : 0.0;
    AVSubtitle sub{};
    int got = 0;
    ff::avcodec_decode_subtitle2(is.SubtitleDec, &sub, &got, packet);
    ff::av_packet_unref(packet);
    if (!got) continue;
    // Format 0 is bitmap graphics; text subtitles have no palette or pixels to blend and are
    // dropped.
    if (sub.format != 0) {
      ff::avsubtitle_free(&sub);
      continue;
    }
    // Palettes from RGBA to studio-range YUVA, so the blend works on the picture's planes.
    for (unsigned r = 0; r < sub.num_rects; ++r) {
      AVSubtitleRect* rect = sub.rects[r];
      auto* palette = reinterpret_cast<std::uint32_t*>(rect->data[1]);
      for (int c = 0; palette && c < rect->nb_colors; ++c) {
        const std::uint32_t rgba = palette[c];
        const int a = (rgba >> 24) & 0xFF, red = (rgba >> 16) & 0xFF, g = (rgba >> 8) & 0xFF, b = rgba & 0xFF;
        // White (255, 255, 255) gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235, with u and v
        // at 128; black gives 16.
        const int y = ((66 * red + 129 * g + 25 * b + 128) >> 8) + 16;
        const int u = ((-38 * red - 74 * g + 112 * b + 128) >> 8) + 128;
        const int v = ((112 * red - 94 * g - 18 * b + 128) >> 8) + 128;
        palette[c] = (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(y) << 16) |
                     (static_cast<std::uint32_t>(u) << 8) | static_cast<std::uint32_t>(v);
      }
    }
    std::lock_guard lock(is.SubMutex);
    TSubpicture& slot = is.Subpictures[is.SubWrite];
    ff::avsubtitle_free(&slot.Sub);
    // The slot takes over the rectangles by this plain copy, so sub must not be freed afterwards;
    // DropSubpictures or the next use of the slot does it.
    slot.Sub = sub;
    slot.PTS = pts;
    is.SubWrite = (is.SubWrite + 1) % kSubpictureQueueSize;
    ++is.SubSize;
  }
  ff::av_packet_free(&packet);
}

// ---- Refresh, drawing and reports (play thread) ------------------------------------------------

void TCustomPlayer::OpenVideoSurface(TPlayerState& is, bool force) {
  int width = ScreenWidth, height = ScreenHeight;
  // The screen size counts only when both parts are positive, then the video's, then 640 x 480 for
  // a file that gives neither.
  if (width <= 0 || height <= 0) {
    width = is.VideoWidth;
    height = is.VideoHeight;
  }
  if (width <= 0 || height <= 0) {
    width = 640;
    height = 480;
  }
  if (!force && is.SurfaceOpen && width == is.WindowWidth && height == is.WindowHeight) return;
  is.WindowWidth = width;
  is.WindowHeight = height;
  is.SurfaceOpen = true;
}

void TCustomPlayer::AllocatePicture(TPlayerState& is) {
  OpenVideoSurface(is, false);
  {
    std::lock_guard lock(is.PictMutex);
    TDisplaySlot& slot = is.Slots[is.PictWrite];
    if (!slot.Frame) slot.Frame = ff::av_frame_alloc();
    slot.Allocated = slot.Frame != nullptr;
  }
  is.PictCond.notify_all();
}

namespace {

// Subpictures whose time is over, or whose successor has started, leave the queue (all of them
// after the stream changed).
void DropSubpictures(TPlayerState& is) {
  std::lock_guard lock(is.SubMutex);
  const bool all = is.SubtitleStreamChanged.exchange(false);
  const double now = is.VideoCurrentPts;
  while (is.SubSize > 0) {
    const TSubpicture& sp = is.Subpictures[is.SubRead];
    const TSubpicture& next = is.Subpictures[(is.SubRead + 1) % kSubpictureQueueSize];
    // Display times are milliseconds after PTS: a subpicture at 10.0 s with an end of 3000 is over
    // past 13.0 s.
    const bool over = now > sp.PTS + sp.Sub.end_display_time / 1000.0;
    const bool succeeded = is.SubSize > 1 && now > next.PTS + next.Sub.start_display_time / 1000.0;
    if (!all && !over && !succeeded) break;
    ff::avsubtitle_free(&is.Subpictures[is.SubRead].Sub);
    is.SubRead = (is.SubRead + 1) % kSubpictureQueueSize;
    --is.SubSize;
  }
  is.SubCond.notify_all();
}

}  // namespace

// Takes the next due picture out of the queue and draws it, or with advance false repaints the
// current one. PictMutex is locked before FShownMutex or SubMutex, and Draw takes FShownMutex
// before SubMutex; another order could deadlock.
void TCustomPlayer::Refresh(TPlayerState& is, bool advance) {
  if (is.VideoSt) {
    bool dropped = false;
    for (;;) {
      std::unique_lock lock(is.PictMutex);
      if (is.PictSize == 0 || !advance) {
        lock.unlock();
        if (!advance) Draw(is);
        break;
      }
      // Paused: nothing advances except stale pictures after a seek and the pictures of a step.
      if (is.Paused && !is.DropAfterSeek && is.StepPictures <= 0) break;
      TDisplaySlot& slot = is.Slots[is.PictRead];
      const double now = WallClock();
      // Not due yet: the picture stays queued, and no position is reported in this call.
      if (now < slot.TargetClock) return;
      is.VideoCurrentPts = slot.PTS;
      // Picture time minus wall clock: 5.0 s shown at wall time 100.0 gives -95, and adding a
      // later wall time of 100.02 gives 5.02 s.
      is.VideoCurrentPtsDrift = slot.PTS - now;
      is.VideoCurrentPos = slot.Pos;
      double nextTarget;
      if (is.PictSize > 1) {
        // The moment this picture's turn ends; the maximum keeps it from lying before the
        // picture's own target.
        nextTarget = std::max(is.Slots[(is.PictRead + 1) % kDisplayQueueSize].TargetClock, slot.TargetClock);
      } else {
        nextTarget = slot.TargetClock + is.VideoClock - slot.PTS;
      }
      // Late pictures are dropped, never the one a seek asked for (unless a newer seek came).
      if ((now > nextTarget && !is.Capture && !slot.FirstAfterSeek) || is.DropAfterSeek) {
        is.SkipFrames *= 1.0 + kFrameSkipFactor;
        // A lone late picture is still shown unless it is later than kLateAllowance, because there
        // is no successor queued to replace it.
        if (is.PictSize > 1 || now > nextTarget + kLateAllowance || is.DropAfterSeek) {
          is.PictRead = (is.PictRead + 1) % kDisplayQueueSize;
          --is.PictSize;
          ++is.Dropped;
          dropped = true;
          lock.unlock();
          is.PictCond.notify_all();
          continue;
        }
      }
      {
        std::lock_guard shown(FShownMutex);
        if (!FShownFrame) FShownFrame = ff::av_frame_alloc();
        if (FShownFrame) {
          // Takes a reference, not a copy of the pixels, so snapshots and repaints still have the
          // picture after its slot is reused.
          ff::av_frame_unref(FShownFrame);
          ff::av_frame_ref(FShownFrame, slot.Frame);
          FShownPTS = std::llround(slot.PTS * 1e6) - StartOffset(is);
        }
      }
      // The serial check keeps a picture of an earlier seek from ending a newer one.
      if (slot.FirstAfterSeek && slot.SeekSerial == is.SeekSerial) {
        // The seek has landed: the sound starts with this picture.
        if (!is.SeekRequest) FSeeking = false;
        int held = 1;
        // Stored before the hold turns to 2, because the audio callback reads it as soon as it
        // sees that value. It is stream time without StartOffset subtracted, like AudioClock.
        is.AudioReleaseUs = std::llround(slot.PTS * 1e6);
        is.AudioHold.compare_exchange_strong(held, 2);
      }
      is.PictRead = (is.PictRead + 1) % kDisplayQueueSize;
      --is.PictSize;
      if (is.Paused && is.StepPictures > 0) --is.StepPictures;
      if (is.SubtitleSt) DropSubpictures(is);
      // Released before drawing, so the video thread can fill the freed slot while the display
      // works.
      lock.unlock();
      is.PictCond.notify_all();
      Draw(is);
      ++is.Shown;
      break;
    }
    if (!dropped) ReportPosition(is);
  } else if (is.AudioSt) {
    Draw(is);
    ReportPosition(is);
  }
}

namespace {

// Blends the bitmap subtitle rectangles (palettes in YUVA) into a YUV 4:2:0 frame.
void BlendSubtitle(AVFrame* f, const AVSubtitle& sub) {
  for (unsigned r = 0; r < sub.num_rects; ++r) {
    const AVSubtitleRect* rect = sub.rects[r];
    if (!rect->data[0] || !rect->data[1]) continue;
    const auto* palette = reinterpret_cast<const std::uint32_t*>(rect->data[1]);
    for (int y = 0; y < rect->h; ++y) {
      const int py = rect->y + y;
      if (py < 0 || py >= f->height) continue;
      for (int x = 0; x < rect->w; ++x) {
        const int px = rect->x + x;
        if (px < 0 || px >= f->width) continue;
        const std::uint32_t c = palette[rect->data[0][y * rect->linesize[0] + x]];
        const int a = c >> 24;
        if (!a) continue;
        // Alpha 128 over a value of 16 with source 235 gives (16 * 127 + 235 * 128) / 255 = 125.
        auto mix = [a](std::uint8_t& dst, int src) {
          dst = static_cast<std::uint8_t>((dst * (255 - a) + src * a) / 255);
        };
        mix(f->data[0][py * f->linesize[0] + px], (c >> 16) & 0xFF);
        // One chroma sample covers 2 x 2 pixels; the pixel at even row and column sets it.
        if (!(py & 1) && !(px & 1)) {
          mix(f->data[1][(py / 2) * f->linesize[1] + px / 2], (c >> 8) & 0xFF);
          mix(f->data[2][(py / 2) * f->linesize[2] + px / 2], c & 0xFF);
        }
      }
    }
  }
}

}  // namespace

void TCustomPlayer::Draw(TPlayerState& is) {
  if (!FDisplay) return;
  if (!is.SurfaceOpen) OpenVideoSurface(is, false);
  TDisplayPicture picture;
  picture.WindowWidth = is.WindowWidth;
  picture.WindowHeight = is.WindowHeight;
  if (is.DisplayMode && is.AudioSt && !is.VideoSt) {
    AVFrame*& f = is.AudioDisplayFrame;
    if (f && (f->width != is.WindowWidth || f->height != is.WindowHeight)) ff::av_frame_free(&f);
    if (!f) {
      f = ff::av_frame_alloc();
      if (!f) return;
      f->format = AV_PIX_FMT_YUV420P;
      f->width = is.WindowWidth;
      f->height = is.WindowHeight;
      if (ff::av_frame_get_buffer(f, 0) < 0) {
        ff::av_frame_free(&f);
        return;
      }
    }
    DrawWaveform(is, f);
    for (int i = 0; i < 3; ++i) {
      picture.Data[i] = f->data[i];
      picture.LineSize[i] = f->linesize[i];
    }
    picture.Width = f->width;
    picture.Height = f->height;
    picture.Place = TPlacement{0, 0, f->width, f->height};
    picture.PTS = -1;
    FDisplay->Present(picture);
    return;
  }

  // Held until Present returns, so that the planes stay valid; calling anything from Present that
  // locks FShownMutex would deadlock.
  std::lock_guard lock(FShownMutex);
  if (!FShownFrame || !FShownFrame->data[0]) return;
  AVFrame* f = FShownFrame;
  AVFrame* blended = nullptr;
  {
    // The subpicture whose time has come is blended into a copy of the picture.
    std::lock_guard subLock(is.SubMutex);
    if (is.SubSize > 0) {
      const TSubpicture& sp = is.Subpictures[is.SubRead];
      const double shown = is.VideoCurrentPts;
      // The clone shares its pixels with the shown frame; av_frame_make_writable gives it its own,
      // so the subtitle does not get into snapshots or later repaints. If that fails, the plain
      // picture is drawn.
      if (shown >= sp.PTS + sp.Sub.start_display_time / 1000.0 && (blended = ff::av_frame_clone(f)) &&
          ff::av_frame_make_writable(blended) >= 0) {
        BlendSubtitle(blended, sp.Sub);
        f = blended;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    picture.Data[i] = f->data[i];
    picture.LineSize[i] = f->linesize[i];
  }
  picture.Width = f->width;
  picture.Height = f->height;
  const double sar = f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0
                         ? static_cast<double>(f->sample_aspect_ratio.num) / f->sample_aspect_ratio.den
                         : 0.0;
  picture.Place = PicturePlacement(FAspectRatio, is.WindowWidth, is.WindowHeight, f->width, f->height, sar);
  picture.PTS = FShownPTS;
  FDisplay->Present(picture);
  if (blended) ff::av_frame_free(&blended);
}

void TCustomPlayer::ReportPosition(TPlayerState& is) {
  if (is.StillImage) return;
  std::lock_guard lock(FReportMutex);
  std::int64_t position;
  if (is.VideoSt) {
    position = std::llround(is.VideoClockNow() * 1e6) - StartOffset(is);
  } else {
    position = std::llround(is.AudioClockNow() * 1e6) - StartOffset(is);
    // When the sound ends before the file does, the position jumps to the full duration, so the
    // end can be reached.
    if (is.AudioDuration > 0 && position > is.AudioDuration && is.Duration > 0) position = is.Duration;
  }
  FCurrentPosition = position;
  if (is.Duration > 0 && position >= is.Duration) {
    position = is.Duration;
    // Near the end the step could stay under kPositionThreshold. Resetting to 0 makes the last
    // step large, so the full duration of a file longer than the threshold is still reported;
    // after that the values are equal and the reset stops.
    if (FLastReportedPosition != is.Duration) FLastReportedPosition = 0;
  }
  if (FLastReportedPosition == AV_NOPTS_VALUE || std::llabs(position - FLastReportedPosition) > kPositionThreshold) {
    FLastReportedPosition = position;
    if (OnPosition) QueueRing({rkPosition, psPlay, position});
  }
  // EndReported keeps psEnd from being repeated on later calls; Video clears it with the next
  // picture it outputs.
  if (!is.Capture && !is.EndReported && is.PlaybackFinished) {
    is.EndReported = true;
    ReportState(psEnd);
  }
}

void TCustomPlayer::RunVideoHook(TPlayerState&, AVFrame* frame, std::int64_t pts) {
  if (!VideoHook || !OnVideoHook) return;
  // The buffers may be shared with the decoder or the graph; writing into them would damage
  // pictures still in use, so a shared frame gets its own copy first.
  if (ff::av_frame_make_writable(frame) < 0) return;
  if (!PictureToBitmap(FHookConverter, frame, false)) {
    FFLog(this, llError, "Cannot initialize the toRGB conversion context");
    return;
  }
  bool update = true;
  // An exception leaving the video thread would end the program.
  try {
    OnVideoHook(this, *FHookConverter.Bitmap, pts, update);
  } catch (const std::exception& e) {
    FFLogFmt(this, llError, "Error occurs OnVideoHook: %s", e.what());
    return;
  }
  // If the handler leaves AUpdate alone, the bitmap is written back; setting it to false keeps the
  // original picture and saves the conversion back.
  if (!update) return;
  BitmapToSource(FHookConverter);
  if (!BitmapToPicture(FHookConverter, frame)) FFLog(this, llError, "Cannot initialize the fromRGB conversion context");
}
