// Encoding on the task's thread: opening the encoders, the units from the preparation (stream
// copy, subtitles, audio, pictures, stream ends), video frame-rate conversion with the output
// hook and the preview, draining the encoders into the muxer, the two-pass log and the video
// statistics file.
#include "engine/transcode/FFEncode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/preview/FFPreview.h"

namespace engine {

TEncodeStage::TEncodeState::~TEncodeState() {
  if (ConvBuf) {
    ff::av_freep(&ConvBuf[0]);
    ff::av_freep(&ConvBuf);
  }
}

// ---------------------------------------------------------------------------------------------
// Set-up

void TEncodeStage::SetBitmapBits(int bits) {
  FBitmapBits = bits;
  FOutputHook.Conv.reset();
  FPreviewConv.reset();
}

void TEncodeStage::Prepare() {
  FStreams.clear();
  for (size_t i = 0; i < FMap.Outputs.size(); ++i) FStreams.push_back(std::make_unique<TEncodeState>());
  FPositions.assign(FMap.Inputs.size(), 0);
}

void TEncodeStage::SetUpAudio(const TOutputStream& ost) {
  const AVCodecContext* enc = ost.Enc.get();
  TEncodeState& es = Of(ost);
  es.Fifo.reset(ff::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
  if (!es.Fifo) Fail("av_fifo_alloc fail");
}

void TEncodeStage::SetUpPassLog(TOutputStream& ost) {
  AVCodecContext* enc = ost.Enc.get();
  if (!enc || !(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) return;
  std::string name = (S.PassLogFileName.empty() ? std::string("ffmpeg2pass") : S.PassLogFileName) + "-" +
                     std::to_string(ost.Number) + ".log";
  if (name.size() > 1023) name.resize(1023);
  const bool x264 = ost.Codec && std::strcmp(ost.Codec->name, "libx264") == 0;
  if (x264) {
    // libx264 keeps its own statistics file; point it at the pass log name.
    ff::av_dict_set(&ost.EncOpts, "stats", name.c_str(), 0);
    if (enc->flags & AV_CODEC_FLAG_PASS1) ff::av_dict_set(&ost.EncOpts, "fastfirstpass", "0", AV_DICT_DONT_OVERWRITE);
    return;
  }
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    Of(ost).PassLog.reset(std::fopen(name.c_str(), "wb"));
    if (!Of(ost).PassLog) Fail(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    return;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) Fail(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string stats = ss.str();
  enc->stats_in = static_cast<char*>(ff::av_malloc(stats.size() + 1));
  if (!enc->stats_in)
    Fail(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
  std::memcpy(enc->stats_in, stats.c_str(), stats.size() + 1);
}

namespace {
// An encoder that cannot be had: the mapping and `logged` go to the log first, so the reader sees
// which stream it was.
[[noreturn]] void FailOpeningEncoder(const TStreamMap& map, int verbose, const std::string& message,
                                     const std::string& logged) {
  LogStreamMapping(map, verbose);
  Log(AV_LOG_ERROR, "%s\n", logged.c_str());
  Fail(message);
}
}  // namespace

void TEncodeStage::OpenEncoder(TOutputStream& ost, int threads) {
  AVCodecContext* enc = ost.Enc.get();
  if (!ost.Codec) {
    const std::string msg = Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                   static_cast<int>(enc->codec_id), ost.FileIndex, ost.Index, KindName(ost.Kind));
    FailOpeningEncoder(FMap, S.Verbose, msg, msg);
  }
  enc->thread_count = threads;
  if (ost.Kind == AVMEDIA_TYPE_VIDEO &&
      ost.Codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS))
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
    const AVCodecParameters* ipar = FMap.SourceOf(ost).St->codecpar;
    if (ipar->field_order != AV_FIELD_PROGRESSIVE && ipar->field_order != AV_FIELD_UNKNOWN &&
        (enc->flags & AV_CODEC_FLAG_INTERLACED_DCT))
      enc->field_order = ipar->field_order;
  }
  int ret;
  {
    TCodecLockGuard lock;
    ret = ff::avcodec_open2(enc, ost.Codec, &ost.EncOpts);
  }
  if (ret < 0) {
    const std::string msg = Format(
        "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as bit_rate, "
        "rate, width or height. Please check error log message to find out more detail information.",
        ost.FileIndex, ost.Index, KindName(ost.Kind));
    FailOpeningEncoder(FMap, S.Verbose, msg, msg + " (" + ErrorText(ret) + ")");
  }
  ost.Opened = true;
}

// The opened encoder's parameters go to the output stream; its packet and, for a fixed audio frame
// size, its frame are allocated.
void TEncodeStage::AdoptEncoderParameters(TOutputStream& ost) {
  const AVCodecContext* enc = ost.Enc.get();
  TEncodeState& es = Of(ost);
  if (ff::avcodec_parameters_from_context(ost.St->codecpar, enc) < 0) Fail("avcodec_parameters_from_context failed");
  ost.St->time_base = enc->time_base;
  if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
    ost.St->avg_frame_rate = enc->framerate;
    ost.St->r_frame_rate = enc->framerate;
  }
  es.EncPkt = NewPacket();
  if (ost.Kind != AVMEDIA_TYPE_AUDIO) return;
  es.AudioFrame = NewFrame();
  if (enc->frame_size > 0 && !(ost.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
    es.AudioFrame->nb_samples = enc->frame_size;
    es.AudioFrame->format = enc->sample_fmt;
    ff::av_channel_layout_copy(&es.AudioFrame->ch_layout, &enc->ch_layout);
    es.AudioFrame->sample_rate = enc->sample_rate;
    if (ff::av_frame_get_buffer(es.AudioFrame.get(), 0) < 0) Fail("Out of memory in do_audio_out");
  }
}

void TEncodeStage::OpenEncoders(int threads) {
  for (auto& op : FMap.Outputs) {
    TOutputStream& ost = *op;
    if (!ost.EncodingNeeded) continue;
    OpenEncoder(ost, threads);
    AdoptEncoderParameters(ost);
    // Options the encoder did not take are only reported.
    const AVDictionaryEntry* t = nullptr;
    while ((t = ff::av_dict_get(ost.EncOpts, "", t, AV_DICT_IGNORE_SUFFIX)))
      Log(AV_LOG_DEBUG, "Codec option '%s' not used by %s\n", t->key, ost.Codec->name);
  }
}

// ---------------------------------------------------------------------------------------------
// The run

void TEncodeStage::Run(TPipeline& pipe) {
  FStartWallTime = FLastReportTime = ff::av_gettime();
  TPipeUnit unit;
  for (;;) {
    FGate.WaitWhilePaused();
    if (!pipe.Prepared.Pop(unit)) break;
    FLastFileIndex = unit.FileIndex;
    EncodeUnit(unit, pipe);
    unit = TPipeUnit{};
    AfterUnit(pipe);
  }
}

// The frame limits, the size limit's position and the progress report after every unit.
void TEncodeStage::AfterUnit(TPipeline& pipe) {
  for (auto& op : FMap.Outputs)
    if (Of(*op).FrameNumber >= op->MaxFrames) op->FrameLimitReached = true;
  if (S.LimitFileSize)
    if (const std::optional<int64_t> position = FMux.FirstFilePosition()) pipe.OutputPosition = *position;
  const int64_t now = ff::av_gettime();
  if (now - FLastReportTime > FEvents.ProgressIntervalUs) {
    FLastReportTime = now;
    ReportProgress(false);
  }
}

void TEncodeStage::EncodeUnit(TPipeUnit& u, TPipeline& pipe) {
  TInputStream& ist = *u.Ist;
  auto started = [&] { return S.StartTime == 0 || PositionOf(ist) >= S.StartTime; };
  switch (u.Kind) {
    case TPipeUnit::TKind::kPicture:
      PositionOf(ist) = u.Pts;
      if (!FGate.StopRequested()) VideoEncodeFrame(*u.Ost, u.Frame.get(), u.DurationUs);
      break;
    case TPipeUnit::TKind::kAudioFrame: {
      PositionOf(ist) = u.Pts;
      AVFrame* chunk = u.Frame.get();
      if (FEvents.AudioHookEnabled && FAudioHookOn && FEvents.OnAudioHook) chunk = RunAudioHook(ist, chunk);
      if (S.AudioVolume != 256) ApplyVolume(chunk);
      if (S.RateEmu) {
        const int64_t ahead = PositionOf(ist) - (ff::av_gettime() - ist.RateEmuStart);
        if (ahead > 1000) ff::av_usleep(static_cast<unsigned>(ahead));
      }
      if (started())
        for (TOutputStream* ost : ist.Outputs) AudioOut(*ost, chunk);
      break;
    }
    case TPipeUnit::TKind::kPacket:
      PositionOf(ist) = u.Pts;
      PacketUnit(ist, u.Packet.get());
      break;
    case TPipeUnit::TKind::kStreamEnd:
      if (!u.KeepEncodersOpen) StreamEnd(ist);
      break;
    case TPipeUnit::TKind::kBarrier:
      pipe.Barrier.ArriveAndWait();
      break;
    case TPipeUnit::TKind::kVideoFrame:
      break;  // never reaches the task thread
  }
}

// A packet: copied to the outputs that copy the stream, decoded when it is a subtitle to encode.
void TEncodeStage::PacketUnit(TInputStream& ist, AVPacket* pkt) {
  const AVMediaType kind = ist.St->codecpar->codec_type;
  const AVRational tb = ist.St->time_base;
  const bool started = S.StartTime == 0 || PositionOf(ist) >= S.StartTime;
  if (started)
    for (TOutputStream* ost : ist.Outputs)
      if (ost->StreamCopy) CopyPacket(*ost, kind, pkt, tb, FInput.Files()[ist.FileIndex].StartMark != kNoPts);
  if (!ist.DecodingNeeded || kind != AVMEDIA_TYPE_SUBTITLE) return;
  AVSubtitle sub{};
  int got = 0;
  if (ff::avcodec_decode_subtitle2(FInput.SubtitleDecoder(ist), &sub, &got, pkt) < 0) {
    ReportDecodeError(S, ist);
    return;
  }
  if (!got) return;
  if (started) {
    const int64_t pts = pkt->pts == kNoPts ? kNoPts : ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
    for (TOutputStream* ost : ist.Outputs) SubtitleOut(*ost, &sub, pts);
  }
  ff::avsubtitle_free(&sub);
}

// End of an input stream: the encoders it feeds are drained.
void TEncodeStage::StreamEnd(const TInputStream& ist) {
  for (TOutputStream* ost : ist.Outputs) {
    if (!ost->EncodingNeeded) continue;
    if (ost->Kind == AVMEDIA_TYPE_AUDIO && ost->Enc->frame_size <= 1 && !Of(*ost).Fifo) continue;
    FlushEncoder(*ost);
  }
}

void TEncodeStage::Finish() {
  for (auto& op : FMap.Outputs) FlushEncoder(*op);
  FMux.WriteTrailers();
  ReportProgress(true);
}

double TEncodeStage::SegmentEnd(int fileIndex) const {
  double segmentEnd = 0;
  for (auto& op : FMap.Outputs)
    if (op->Enc) segmentEnd = std::max(segmentEnd, Of(*op).SyncOpts * av_q2d(op->Enc->time_base));
  for (auto& op : FMap.Outputs)
    if (!op->Enc && op->SourceIndex >= 0) {
      const TInputStream& ist = FMap.SourceOf(*op);
      if (ist.FileIndex == fileIndex) segmentEnd = std::max(segmentEnd, FPositions[ist.Index] / 1e6);
    }
  return segmentEnd;
}

void TEncodeStage::SourceChanged(const TOutputStream& ost) { Of(ost).AudioStart = true; }

void TEncodeStage::Free() {
  FStreams.clear();
  FVStatsFile.reset();
  FHookSwr.reset();
  FHookAudio.reset();
}

// ---------------------------------------------------------------------------------------------
// Packets

void TEncodeStage::CopyPacket(TOutputStream& ost, AVMediaType kind, const AVPacket* pkt, AVRational tb,
                              bool fromTimeZero) {
  TEncodeState& es = Of(ost);
  if (!es.CopyStarted) {
    if (fromTimeZero) {
      // A trimmed input: nothing from before its start (time 0, give or take rounding; the key
      // frame the trim was moved to, for copied video), and the video starts with a key frame.
      // The sound starts with the picture: with the packet that still sounds at time 0.
      const int64_t ts = pkt->pts != kNoPts ? pkt->pts : pkt->dts;
      if (ts == kNoPts) return;
      const int64_t startUs = ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q);
      const int64_t endUs = ff::av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), tb, AV_TIME_BASE_Q);
      if (startUs < -1000 && (kind == AVMEDIA_TYPE_VIDEO || endUs <= 1000)) return;
      if (kind == AVMEDIA_TYPE_VIDEO && !(pkt->flags & AV_PKT_FLAG_KEY)) return;
    } else if (!(pkt->flags & AV_PKT_FLAG_KEY) && !S.CopyInitialNonKeyframes) {
      return;
    }
  }
  es.CopyStarted = true;
  if (!es.CopyPkt) es.CopyPkt = NewPacket();
  AVPacket* out = es.CopyPkt.get();
  if (ff::av_packet_ref(out, pkt) < 0) Fail("av_packet_ref failed");
  const int64_t shift = ff::av_rescale_q(S.StartTime, AV_TIME_BASE_Q, ost.St->time_base);
  ff::av_packet_rescale_ts(out, tb, ost.St->time_base);
  if (out->pts != kNoPts) out->pts -= shift;
  if (out->dts != kNoPts) out->dts -= shift;
  if (kind == AVMEDIA_TYPE_VIDEO) {
    FVideoSize += out->size;
    ++es.FrameNumber;
  } else if (kind == AVMEDIA_TYPE_AUDIO) {
    FAudioSize += out->size;
  }
  FMux.Write(ost, out);  // the muxer takes the reference
  ff::av_packet_unref(out);
}

// What the encoder reports of a video packet (quality, picture type, PSNR), the two-pass log and
// the video statistics.
void TEncodeStage::NoteVideoPacket(TOutputStream& ost, const AVPacket* pkt) {
  TEncodeState& es = Of(ost);
  size_t sz = 0;
  const uint8_t* q = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sz);
  if (q && sz >= 8) {
    const auto lambda = static_cast<int32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
    if (lambda >= 0) es.LastQuality = lambda / static_cast<double>(FF_QP2LAMBDA);
    es.LastPictType = q[4];
    if (lambda >= 0) ++es.QpHistogram[std::clamp(static_cast<int>(es.LastQuality), 0, 51)];
    const int errors = q[5];
    if (errors >= 3 && sz >= 8 + 8 * 3) {
      for (int j = 0; j < 3; ++j) {
        uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = v << 8 | q[8 + 8 * j + b];
        es.PsnrLast[j] = v;
        es.PsnrTotal[j] += v;
      }
      ++es.PsnrFrames;
    }
  }
  FVideoSize += pkt->size;
  if (es.PassLog && ost.Enc->stats_out) std::fputs(ost.Enc->stats_out, es.PassLog.get());
  if (!S.VStatsFileName.empty()) WriteVideoStats(ost, pkt);
}

// Takes every packet the encoder has ready and writes it.
void TEncodeStage::WriteEncoded(TOutputStream& ost) {
  TEncodeState& es = Of(ost);
  AVPacket* pkt = es.EncPkt.get();
  for (;;) {
    const int ret = ff::avcodec_receive_packet(ost.Enc.get(), pkt);
    if (ret == AVERROR(EAGAIN)) return;
    if (ret == AVERROR_EOF) {
      es.EncoderEof = true;
      return;
    }
    if (ret < 0) Fail(ost.Kind == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
    if (ost.Kind == AVMEDIA_TYPE_VIDEO)
      NoteVideoPacket(ost, pkt);
    else
      FAudioSize += pkt->size;
    ff::av_packet_rescale_ts(pkt, ost.Enc->time_base, ost.St->time_base);
    FMux.Write(ost, pkt);
    ff::av_packet_unref(pkt);
  }
}

void TEncodeStage::FlushEncoder(TOutputStream& ost) {
  if (!ost.EncodingNeeded || !ost.Opened || Of(ost).EncoderEof) return;
  if (ost.Kind == AVMEDIA_TYPE_AUDIO) AudioEncodeFifo(ost, true);
  if (ost.Kind == AVMEDIA_TYPE_SUBTITLE) return;
  int ret = ff::avcodec_send_frame(ost.Enc.get(), nullptr);
  if (ret < 0 && ret != AVERROR_EOF)
    Fail(ost.Kind == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
  WriteEncoded(ost);
}

// ---------------------------------------------------------------------------------------------
// Video

namespace {
// Picture times within this part of an output picture's slot count as on the slot.
constexpr double kSlotTolerance = 0.01;
}  // namespace

int64_t TEncodeStage::VideoCopies(TOutputStream& ost, double syncIpts, int64_t durationUs, int method,
                                  int64_t& previous) {
  TEncodeState& es = Of(ost);
  // A picture covers its whole duration (one slot when unknown), so the last picture fills the
  // output up to the source's end.
  const double duration = durationUs > 0 ? durationUs / 1e6 / av_q2d(ost.Enc->time_base) : 1.0;
  // A picture that is over before the output starts (decoded ahead of a trim's start) is not in it.
  if (syncIpts < -kSlotTolerance && syncIpts + duration <= kSlotTolerance) return 0;
  if (method == 0) {
    es.SyncOpts = std::max<int64_t>(std::llround(syncIpts), es.FrameNumber ? es.SyncOpts : INT64_MIN);
    return 1;
  }
  // A picture takes the slots whose middle falls within it: each picture lands on the slot nearest
  // its time, so that picture and sound stay within half a slot of each other at any rate.
  const auto first = static_cast<int64_t>(std::ceil(syncIpts - 0.5));
  const auto end = static_cast<int64_t>(std::ceil(syncIpts + duration - 0.5));
  if (end <= std::max(first, es.SyncOpts)) return 0;  // between two slots' middles: dropped
  if (method == 2) {
    es.SyncOpts = std::max(es.SyncOpts, first);  // a variable rate leaves a gap as a gap
    return 1;
  }
  // A constant rate fills a gap before the picture with the picture before it.
  previous = std::max<int64_t>(first - es.SyncOpts, 0);
  return end - es.SyncOpts;
}

void TEncodeStage::VideoEncodeFrame(TOutputStream& ost, AVFrame* pic, int64_t durationUs) {
  TEncodeState& es = Of(ost);
  const AVCodecContext* enc = ost.Enc.get();
  const AVFormatContext* oc = FMux.Files()[ost.FileIndex].Ctx;
  const double syncIpts = (FPositions[ost.SyncIndex] - S.StartTime) / 1e6 / av_q2d(enc->time_base);
  int method = S.VideoSyncMethod;
  if (method == -1) method = (oc->oformat->flags & AVFMT_VARIABLE_FPS) ? 2 : 1;
  int64_t nbPrevious = 0;  // of the copies, how many fill a gap before this picture with the last one
  int64_t nb = VideoCopies(ost, syncIpts, durationUs, method, nbPrevious);
  if (nb == 0) {
    ++FDropFrames;
    FDupDropChanged = true;
    if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "*** drop!\n");
    return;
  }
  if (nb > 1) {
    FDupFrames += nb - 1;
    FDupDropChanged = true;
    if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "*** %d dup!\n", static_cast<int>(nb - 1));
  }
  nb = std::min<int64_t>(nb, ost.MaxFrames - es.FrameNumber);
  if (nb <= 0) return;
  if (!es.LastPicture || !es.LastPicture->buf[0]) nbPrevious = 0;
  nbPrevious = std::min(nbPrevious, nb);
  if (!es.EncFrame) es.EncFrame = NewFrame();
  // A gap in the source shows the picture before it until this one is due.
  for (int64_t i = 0; i < nb && !FGate.StopRequested(); ++i)
    EncodeVideoCopy(ost, i < nbPrevious ? es.LastPicture.get() : pic, pic);
  if (method == 1) {
    if (!es.LastPicture) es.LastPicture = NewFrame();
    ff::av_frame_unref(es.LastPicture.get());
    if (ff::av_frame_ref(es.LastPicture.get(), pic) < 0) ff::av_frame_unref(es.LastPicture.get());
  }
}

// One picture of the output: the output hook and the preview see it, then the encoder; the
// interlacing flags come from `source`, the picture being converted.
void TEncodeStage::EncodeVideoCopy(TOutputStream& ost, AVFrame* shown, const AVFrame* source) {
  TEncodeState& es = Of(ost);
  AVCodecContext* enc = ost.Enc.get();
  AVFrame* out = shown;
  const int64_t ptsUs = ff::av_rescale_q(es.SyncOpts, enc->time_base, AV_TIME_BASE_Q);
  FPreviewFromHook = false;
  if (FEvents.VideoOutputHookEnabled && FOutputHook.On && FEvents.OnVideoOutputHook) {
    // What the hook draws goes into a private picture; the one other outputs see stays untouched.
    out = FOutputHook.Run(FEvents.OnVideoOutputHook, FBitmapBits, shown, es.HookCopy,
                          static_cast<int>(es.FrameNumber + 1), ptsUs);
    FPreviewFromHook = out != shown;
  }
  if ((FEvents.PreviewBitmap.load() && FEvents.OnPreviewBitmap) || (FEvents.Preview.load() && FEvents.OnPreviewWindow))
    OfferPreview(out, static_cast<int>(es.FrameNumber + 1), ptsUs);

  AVFrame* ef = es.EncFrame.get();
  ff::av_frame_ref(ef, out);
  ef->pts = es.SyncOpts;
  ef->pict_type = AV_PICTURE_TYPE_NONE;
  ef->quality = enc->global_quality;
  if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) {
    ef->interlaced_frame = source->interlaced_frame;
    ef->top_field_first = ost.TopFieldFirst != -1 ? ost.TopFieldFirst : source->top_field_first;
    if (ost.TopFieldFirst != -1) ef->interlaced_frame = 1;
  }
  const int ret = ff::avcodec_send_frame(enc, ef);
  ff::av_frame_unref(ef);
  if (ret < 0) Fail("Video encoding failed");
  WriteEncoded(ost);
  ++es.SyncOpts;
  ++es.FrameNumber;
}

void TEncodeStage::OfferPreview(AVFrame* frame, int frameNumber, int64_t pts) {
  TPumpingLockGuard lock(PreviewLock());
  const int64_t now = ff::av_gettime();
  if (now - FLastPreviewTime <= 100000) return;
  const bool bitmapEvent = FEvents.PreviewBitmap.load() && FEvents.OnPreviewBitmap;
  const bool window = !bitmapEvent && FEvents.Preview.load() && FEvents.OnPreviewWindow;
  if (!bitmapEvent && !window) return;
  FLastPreviewTime = now;
  TBitmap* bmp = nullptr;
  if (FPreviewFromHook && FOutputHook.Conv && !FEvents.PreviewSettingsChanged.load()) {
    bmp = &FOutputHook.Conv->Bitmap;  // the output hook converted this very picture
  } else {
    if (!FPreviewConv) FPreviewConv = std::make_unique<TBitmapConv>();
    if (!FPreviewConv->ToBitmap(frame, FBitmapBits)) {
      Log(AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
      if (bitmapEvent)
        FEvents.PreviewBitmap = false;
      else
        FEvents.Preview = false;
      FEvents.PreviewSettingsChanged = false;
      return;
    }
    bmp = &FPreviewConv->Bitmap;
  }
  FPreviewInfo.Bitmap = bmp;
  FPreviewInfo.FrameNumber = frameNumber;
  FPreviewInfo.PTS = pts;
  if (bitmapEvent) {
    FEvents.OnPreviewBitmap(FPreviewInfo);
  } else if (!FEvents.OnPreviewWindow(FPreviewInfo)) {
    FEvents.Preview = false;
  }
  FEvents.PreviewSettingsChanged = false;
}

void TEncodeStage::WriteVideoStats(TOutputStream& ost, const AVPacket* pkt) {
  if (!FVStatsFile) {
    FVStatsFile.reset(std::fopen(S.VStatsFileName.c_str(), "w"));
    if (!FVStatsFile) Fail("fopen fail: " + S.VStatsFileName);
  }
  TEncodeState& es = Of(ost);
  const AVCodecContext* enc = ost.Enc.get();
  FILE* f = FVStatsFile.get();
  ++es.StatsFrames;
  std::fprintf(f, "frame= %5d q= %2.1f ", static_cast<int>(es.StatsFrames), es.LastQuality);
  const double pts = pkt->pts != kNoPts ? pkt->pts * av_q2d(enc->time_base) : es.StatsFrames * av_q2d(enc->time_base);
  const double ti1 = std::max(0.01, pts);
  const double bitrate = pkt->size * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avgBitrate = FVideoSize * 8.0 / ti1 / 1000.0;
  if (enc->flags & AV_CODEC_FLAG_PSNR) {
    // the luma error of this frame
    const double err = es.PsnrLast[0] / (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0);
    std::fprintf(f, "PSNR= %6.2f ", -10.0 * std::log10(std::max(err, 1e-20)));
  }
  std::fprintf(f, "f_size= %6d ", pkt->size);
  std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ", FVideoSize / 1024.0, ti1,
               bitrate, avgBitrate);
  std::fprintf(f, "type= %c\n", ff::av_get_picture_type_char(static_cast<AVPictureType>(es.LastPictType)));
}

}  // namespace engine
