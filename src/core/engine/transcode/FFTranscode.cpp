// The transcoding run as a pipeline of three threads (FFPipeline.h): the reader (input choice,
// packet reading and time-stamp correction, decoding, the join switch), the preparation thread's
// unit step, and the task thread's (stream copy, subtitles, audio, encoding, packet writing,
// flushing, trailers and progress reports); and the clean-up of the run's state.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/transcode/FFEngine.h"
#include "engine/transcode/FFPipeline.h"
#include "engine/transcode/FFFrameHook.h"
#include "medialib/FFLoader.h"
#include "medialib/UnicodeIO.h"
#include "probe/RecordingDate.h"

using namespace engine;

// ---------------------------------------------------------------------------------------------
// Clean-up

void CodecContextDeleter::operator()(AVCodecContext* c) const {
  ff::av_freep(&c->stats_in);  // never freed by FFmpeg
  TCodecLockGuard lock;
  ff::avcodec_free_context(&c);
}

void TOutputStream::FreeRunState() {
  Prep.Sws.reset();
  Swr.reset();
  Fifo.reset();
  Prep.Graph.reset();
  if (ConvBuf) {
    ff::av_freep(&ConvBuf[0]);
    ff::av_freep(&ConvBuf);
    ConvBufSamples = 0;
  }
  PassLog.reset();
}

TOutputStream::~TOutputStream() {
  FreeRunState();
  ff::av_dict_free(&EncOpts);
}

void TEngineState::CloseEncoders() {
  for (auto& op : OutputStreams) {
    op->Enc.reset();
    op->Opened = false;
  }
}

void TEngineState::CloseDecoders() {
  for (auto& ip : InputStreams) ip->Dec.reset();
}

void TEngineState::FreeStreamTables() {
  for (auto& op : OutputStreams) op->FreeRunState();
  InputStreams.clear();
  VStatsFile.reset();
  HookSwr.reset();
  HookAudio.reset();
  if (FrameHooks) FrameHooks->ReleaseAll();
}

void TEngineState::CloseFiles() {
  std::string closeError;
  for (auto& of : OutputFiles) {
    if (of.Shared) {
      of.Ctx = nullptr;
      continue;
    }
    if (of.IoOpen && of.Ctx) {
      // A write error that only shows when the last buffer is flushed still fails the task.
      if (CloseOutputIO(of.Ctx) < 0 && closeError.empty()) closeError = "Could not finish writing " + of.FileName;
      of.IoOpen = false;
      // A file of size 0, or one that got a header but no packet, holds no media: remove it.
      struct stat sb {};
      if (::stat(of.FileName.c_str(), &sb) == 0 && (sb.st_size == 0 || (of.HeaderWritten && of.PacketsWritten == 0)))
        ::unlink(of.FileName.c_str());
      else if (of.TrailerWritten && of.FileTime != 0)
        SetFileTime(of.FileName, of.FileTime);
    }
    ff::av_dict_free(&of.FormatOpts);
    if (of.Ctx) ff::avformat_free_context(of.Ctx);
    of.Ctx = nullptr;
  }
  OutputFiles.clear();
  OutputStreams.clear();
  for (auto& in : InputFiles) {
    if (in.Ctx) CloseInputFormat(&in.Ctx);
  }
  InputFiles.clear();
  if (!closeError.empty()) Fail(closeError);
}

// ---------------------------------------------------------------------------------------------
// Packet writing

void TEngineState::WritePacket(TOutputStream& ost, AVPacket* pkt) {
  AVFormatContext* oc = OutputFiles[ost.FileIndex].Ctx;
  auto write = [&](AVPacket* p) {
    p->stream_index = ost.Index;
    const int ret = ff::av_interleaved_write_frame(oc, p);
    if (ret < 0) Fail("av_interleaved_write_frame(): " + ErrorText(ret));
    ++OutputFiles[ost.FileIndex].PacketsWritten;
  };
  if (ost.Bsfs.empty()) {
    write(pkt);
    return;
  }
  // Bitstream filters run in order; each may give zero or more packets. A packet a filter
  // refuses goes on as it came in.
  std::vector<PacketPtr> stage;
  stage.push_back(NewPacket());
  if (ff::av_packet_ref(stage.back().get(), pkt) < 0) Fail("av_packet_ref failed");
  for (const BsfPtr& filter : ost.Bsfs) {
    AVBSFContext* bsf = filter.get();
    const std::string codec = ost.Codec ? ost.Codec->name : "copy";
    if (!bsf->par_in->codec_id || !bsf->time_base_in.den) {
      ff::avcodec_parameters_copy(bsf->par_in, ost.St->codecpar);
      bsf->time_base_in = ost.St->time_base;
      if (ff::av_bsf_init(bsf) < 0)
        Fail(Format("%s failed for stream %d, codec %s", bsf->filter->name, ost.Index, codec.c_str()));
    }
    std::vector<PacketPtr> next;
    for (PacketPtr& p : stage) {
      PacketPtr original = NewPacket();
      if (ff::av_packet_ref(original.get(), p.get()) < 0) Fail("av_packet_ref failed");
      int ret = ff::av_bsf_send_packet(bsf, p.get());
      const bool taken = ret >= 0;
      while (ret >= 0) {
        PacketPtr out = NewPacket();
        ret = ff::av_bsf_receive_packet(bsf, out.get());
        if (ret >= 0) next.push_back(std::move(out));
      }
      if (taken && (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)) continue;
      const std::string msg = Format("%s failed for stream %d, codec %s", bsf->filter->name, ost.Index, codec.c_str()) +
                              ": " + ErrorText(ret);
      if (S.ExitOnError) Fail(msg);
      Log(AV_LOG_ERROR, "%s\n", msg.c_str());
      next.push_back(std::move(original));
    }
    stage.swap(next);
  }
  for (PacketPtr& p : stage) write(p.get());
}

// Takes every packet the encoder has ready and writes it.
void TEngineState::WriteEncoded(TOutputStream& ost) {
  AVPacket* pkt = ost.EncPkt.get();
  for (;;) {
    const int ret = ff::avcodec_receive_packet(ost.Enc.get(), pkt);
    if (ret == AVERROR(EAGAIN)) return;
    if (ret == AVERROR_EOF) {
      ost.EncoderEof = true;
      return;
    }
    if (ret < 0) Fail(ost.Kind == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
    if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
      size_t sz = 0;
      const uint8_t* q = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sz);
      if (q && sz >= 8) {
        const auto lambda = static_cast<int32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
        if (lambda >= 0) ost.LastQuality = lambda / static_cast<double>(FF_QP2LAMBDA);
        ost.LastPictType = q[4];
        if (lambda >= 0) ++ost.QpHistogram[std::clamp(static_cast<int>(ost.LastQuality), 0, 51)];
        const int errors = q[5];
        if (errors >= 3 && sz >= 8 + 8 * 3) {
          for (int j = 0; j < 3; ++j) {
            uint64_t v = 0;
            for (int b = 7; b >= 0; --b) v = v << 8 | q[8 + 8 * j + b];
            ost.PsnrLast[j] = v;
            ost.PsnrTotal[j] += v;
          }
          ++ost.PsnrFrames;
        }
      }
      VideoSize += pkt->size;
      ost.LastSize = pkt->size;
      if (ost.PassLog && ost.Enc->stats_out) std::fputs(ost.Enc->stats_out, ost.PassLog.get());
      if (!S.VStatsFileName.empty()) WriteVideoStats(ost, pkt);
    } else {
      AudioSize += pkt->size;
    }
    ff::av_packet_rescale_ts(pkt, ost.Enc->time_base, ost.St->time_base);
    WritePacket(ost, pkt);
    ff::av_packet_unref(pkt);
  }
}

void TEngineState::FlushEncoder(TOutputStream& ost) {
  if (!ost.EncodingNeeded || !ost.Opened || ost.EncoderEof) return;
  if (ost.Kind == AVMEDIA_TYPE_AUDIO) AudioEncodeFifo(ost, true);
  if (ost.Kind == AVMEDIA_TYPE_SUBTITLE) return;
  int ret = ff::avcodec_send_frame(ost.Enc.get(), nullptr);
  if (ret < 0 && ret != AVERROR_EOF)
    Fail(ost.Kind == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
  WriteEncoded(ost);
}

// ---------------------------------------------------------------------------------------------
// Per-packet step

namespace {
int64_t FrameDurationUs(const TInputStream& ist, const AVFrame* f) {
  AVRational rate = ist.St->avg_frame_rate;
  if (!rate.num || !rate.den) rate = ist.St->r_frame_rate;
  if (!rate.num || !rate.den) return 0;
  const int64_t base = static_cast<int64_t>(AV_TIME_BASE / av_q2d(rate));
  return f ? base + base * f->repeat_pict / 2 : base;
}
}  // namespace

void TEngineState::CopyPacket(TOutputStream& ost, AVMediaType kind, const AVPacket* pkt, AVRational tb,
                              bool fromTimeZero) {
  if (!ost.CopyStarted) {
    if (fromTimeZero) {
      // A trimmed input: nothing from before its start (time 0, give or take rounding; the key
      // frame the trim was moved to, for copied video), and the video starts with a key frame.
      const int64_t ts = pkt->pts != kNoPts ? pkt->pts : pkt->dts;
      if (ts == kNoPts || ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q) < -1000) return;
      if (kind == AVMEDIA_TYPE_VIDEO && !(pkt->flags & AV_PKT_FLAG_KEY)) return;
    } else if (!(pkt->flags & AV_PKT_FLAG_KEY) && !S.CopyInitialNonKeyframes) {
      return;
    }
  }
  ost.CopyStarted = true;
  if (!ost.CopyPkt) ost.CopyPkt = NewPacket();
  AVPacket* out = ost.CopyPkt.get();
  if (ff::av_packet_ref(out, pkt) < 0) Fail("av_packet_ref failed");
  const int64_t shift = ff::av_rescale_q(S.StartTime, AV_TIME_BASE_Q, ost.St->time_base);
  ff::av_packet_rescale_ts(out, tb, ost.St->time_base);
  if (out->pts != kNoPts) out->pts -= shift;
  if (out->dts != kNoPts) out->dts -= shift;
  if (kind == AVMEDIA_TYPE_VIDEO) {
    VideoSize += out->size;
    ++ost.FrameNumber;
  } else if (kind == AVMEDIA_TYPE_AUDIO) {
    AudioSize += out->size;
  }
  WritePacket(ost, out);  // the muxer takes the reference
  ff::av_packet_unref(out);
}

namespace {
// Hands on a picture prepared for `ost` from the picture of `ist` being prepared.
void PushPicture(TPipeline& pipe, TInputStream& ist, TOutputStream& ost, FramePtr pic, int fileIndex) {
  TPipeUnit p;
  p.Kind = TPipeUnit::TKind::kPicture;
  p.Ist = &ist;
  p.Ost = &ost;
  p.Frame = std::move(pic);
  p.Pts = ist.Prep.Pts;
  p.DurationUs = VideoFrameDurationUs(ist);
  p.FileIndex = fileIndex;
  pipe.Prepared.Push(std::move(p));
}

void PushStreamEnd(TPipeline& pipe, TInputStream& ist, bool keepEncodersOpen) {
  TPipeUnit end;
  end.Kind = TPipeUnit::TKind::kStreamEnd;
  end.Ist = &ist;
  end.FileIndex = ist.FileIndex;
  end.KeepEncodersOpen = keepEncodersOpen;
  pipe.Decoded.Push(std::move(end));
}
}  // namespace

void TEngineState::ReportDecodeError(const TInputStream& ist) {
  const std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.St->index,
                                 KindName(ist.St->codecpar->codec_type));
  if (S.ExitOnError) Fail(msg);
  if (S.Verbose >= 0) Log(AV_LOG_VERBOSE, "%s\n", msg.c_str());
}

// Reader thread: one packet (or the end of the stream, pkt null) of a stream. Copied and
// subtitle packets go on as they are; audio and video are decoded here and go on as frames.
void TEngineState::DecodePacket(TInputStream& ist, AVPacket* pkt, int fileIndex, TPipeline& pipe) {
  const AVRational tb = ist.St->time_base;
  if (ist.NextPts == kNoPts) ist.NextPts = ist.Pts;
  if (pkt && pkt->dts != kNoPts) ist.NextPts = ist.Pts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
  const AVMediaType kind = ist.St->codecpar->codec_type;
  auto unit = [&](TPipeUnit::TKind unitKind) {
    TPipeUnit u;
    u.Kind = unitKind;
    u.Ist = &ist;
    u.Pts = ist.Pts;
    u.FileIndex = fileIndex;
    return u;
  };

  if (pkt) {
    if (!ist.DecodingNeeded) {
      if (pkt->duration > 0)
        ist.NextPts += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      else if (kind == AVMEDIA_TYPE_VIDEO)
        ist.NextPts += FrameDurationUs(ist, nullptr);
    }
    const bool copied =
        std::any_of(ist.Outputs.begin(), ist.Outputs.end(), [](const TOutputStream* o) { return o->StreamCopy; });
    if (copied || (ist.DecodingNeeded && kind == AVMEDIA_TYPE_SUBTITLE)) {
      TPipeUnit u = unit(TPipeUnit::TKind::kPacket);
      u.Packet = NewPacket();
      if (ff::av_packet_ref(u.Packet.get(), pkt) < 0) Fail("av_packet_ref failed");
      pipe.Decoded.Push(std::move(u));
    }
  }
  if (!ist.DecodingNeeded || kind == AVMEDIA_TYPE_SUBTITLE || ist.DecoderEof) return;

  int ret = ff::avcodec_send_packet(ist.Dec.get(), pkt);
  bool resend = ret == AVERROR(EAGAIN);  // the decoder wants its frames taken first
  if (ret < 0 && ret != AVERROR_EOF && !resend) throw TDecodeError{};
  AVFrame* frame = ist.Decoded.get();
  int framesOfPacket = 0;
  for (;;) {
    ret = ff::avcodec_receive_frame(ist.Dec.get(), frame);
    if (ret == AVERROR(EAGAIN) && resend) {
      resend = false;
      ret = ff::avcodec_send_packet(ist.Dec.get(), pkt);
      if (ret < 0 && ret != AVERROR_EOF) throw TDecodeError{};
      continue;
    }
    if (ret == AVERROR(EAGAIN)) break;
    if (ret == AVERROR_EOF) {
      ist.DecoderEof = true;
      break;
    }
    if (ret < 0) throw TDecodeError{};
    if (pkt && ++framesOfPacket == 2 && !ist.MultiFrameLogged && S.Verbose >= 0) {
      ist.MultiFrameLogged = true;
      Log(AV_LOG_ERROR, "Multiple frames in a packet from stream %d\n", ist.St->index);
    }
    const int64_t ts = frame->best_effort_timestamp;
    ist.Pts = ts != kNoPts ? ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q) : ist.NextPts;
    if (kind == AVMEDIA_TYPE_VIDEO)
      ist.NextPts = ist.Pts + FrameDurationUs(ist, frame);
    else if (frame->sample_rate > 0)
      ist.NextPts = ist.Pts + int64_t(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) {
      ff::av_frame_unref(frame);
      continue;
    }
    TPipeUnit u = unit(kind == AVMEDIA_TYPE_VIDEO ? TPipeUnit::TKind::kVideoFrame : TPipeUnit::TKind::kAudioFrame);
    u.Frame = NewFrame();
    ff::av_frame_move_ref(u.Frame.get(), frame);
    pipe.Decoded.Push(std::move(u));
  }
}

// Preparation thread: pictures are deinterlaced, hooked, cropped and scaled; every other unit
// passes in its place.
void TEngineState::PrepareUnit(TPipeUnit& u, TPipeline& pipe) {
  TInputStream& ist = *u.Ist;
  auto started = [&] { return S.StartTime == 0 || ist.Prep.Pts >= S.StartTime; };
  auto deliverTo = [&](TOutputStream& ost) {
    return [&, target = &ost](FramePtr pic) { PushPicture(pipe, ist, *target, std::move(pic), u.FileIndex); };
  };
  auto toOutputs = [&](AVFrame* pic) {
    if (S.RateEmu) {
      const int64_t ahead = ist.Prep.Pts - (ff::av_gettime() - ist.RateEmuStart);
      if (ahead > 1000) ff::av_usleep(static_cast<unsigned>(ahead));
    }
    if (Owner.StopRequested() || !started()) return;  // a stopped task encodes nothing more
    for (TOutputStream* ost : ist.Outputs)
      if (ost->EncodingNeeded) PrepareOutputPicture(*ost, ist, pic, deliverTo(*ost));
  };
  switch (u.Kind) {
    case TPipeUnit::TKind::kVideoFrame:
      ist.Prep.Pts = u.Pts;
      VideoPreprocess(ist, u.Frame.get(), toOutputs);
      if (ist.Prep.DeintFrame) ff::av_frame_unref(ist.Prep.DeintFrame.get());
      return;
    case TPipeUnit::TKind::kStreamEnd:
      if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) DrainDeinterlacer(ist, toOutputs);
      if (!u.KeepEncodersOpen)
        for (TOutputStream* ost : ist.Outputs)
          if (ost->EncodingNeeded && ost->Kind == AVMEDIA_TYPE_VIDEO) FlushFilterGraph(*ost, deliverTo(*ost));
      break;
    default:
      break;
  }
  pipe.Prepared.Push(std::move(u));
}

// Task's thread: encoding, stream copy and subtitles.
void TEngineState::EncodeUnit(TPipeUnit& u, TPipeline& pipe) {
  TInputStream& ist = *u.Ist;
  const AVMediaType kind = ist.St->codecpar->codec_type;
  auto started = [&] { return S.StartTime == 0 || ist.Position >= S.StartTime; };
  switch (u.Kind) {
    case TPipeUnit::TKind::kPicture:
      ist.Position = u.Pts;
      if (!Owner.StopRequested()) VideoEncodeFrame(*u.Ost, u.Frame.get(), u.DurationUs);
      break;
    case TPipeUnit::TKind::kAudioFrame: {
      ist.Position = u.Pts;
      AVFrame* chunk = u.Frame.get();
      if (AudioHookEnabled() && AudioHookOn && Owner.OnAudioHook) chunk = RunAudioHook(ist, chunk);
      if (S.AudioVolume != 256) ApplyVolume(chunk);
      if (S.RateEmu) {
        const int64_t ahead = ist.Position - (ff::av_gettime() - ist.RateEmuStart);
        if (ahead > 1000) ff::av_usleep(static_cast<unsigned>(ahead));
      }
      if (started())
        for (TOutputStream* ost : ist.Outputs) AudioOut(*ost, ist, chunk);
      break;
    }
    case TPipeUnit::TKind::kPacket: {
      ist.Position = u.Pts;
      AVPacket* pkt = u.Packet.get();
      const AVRational tb = ist.St->time_base;
      if (started())
        for (TOutputStream* ost : ist.Outputs)
          if (ost->StreamCopy) CopyPacket(*ost, kind, pkt, tb, InputFiles[ist.FileIndex].StartMark != kNoPts);
      if (!ist.DecodingNeeded || kind != AVMEDIA_TYPE_SUBTITLE) break;
      AVSubtitle sub{};
      int got = 0;
      if (ff::avcodec_decode_subtitle2(ist.Dec.get(), &sub, &got, pkt) < 0) {
        ReportDecodeError(ist);
        break;
      }
      if (!got) break;
      if (started()) {
        const int64_t pts = pkt->pts == kNoPts ? kNoPts : ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
        for (TOutputStream* ost : ist.Outputs) SubtitleOut(*ost, ist, &sub, pts);
      }
      ff::avsubtitle_free(&sub);
      break;
    }
    case TPipeUnit::TKind::kStreamEnd:
      // End of this input stream: drain the encoders it feeds.
      if (u.KeepEncodersOpen) break;
      for (TOutputStream* ost : ist.Outputs) {
        if (!ost->EncodingNeeded) continue;
        if (ost->Kind == AVMEDIA_TYPE_AUDIO && ost->Enc->frame_size <= 1 && !ost->Fifo) continue;
        FlushEncoder(*ost);
      }
      break;
    case TPipeUnit::TKind::kBarrier:
      pipe.Barrier.ArriveAndWait();
      break;
    case TPipeUnit::TKind::kVideoFrame:
      break;  // never reaches the task thread
  }
}

// ---------------------------------------------------------------------------------------------
// Progress

void TEngineState::ReportProgress(bool final) {
  AVFormatContext* oc = OutputFiles.empty() ? nullptr : OutputFiles[0].Ctx;
  int64_t total = 0;
  if (oc && oc->pb) {
    total = ff::avio_size(oc->pb);
    if (total < 0) total = ff::avio_seek(oc->pb, 0, SEEK_CUR);
    if (total < 0) total = 0;
  }
  int frameNumber = -1, fps = -1;
  float quality = -1.0f;
  double ti1 = 1e10;
  bool haveVideo = false;
  std::string status;
  const double elapsed = (ff::av_gettime() - StartWallTime) / 1e6;
  for (auto& op : OutputStreams) {
    TOutputStream& ost = *op;
    if (!ost.Active) continue;
    if (ost.Kind == AVMEDIA_TYPE_VIDEO && (ost.EncodingNeeded || ost.StreamCopy)) {
      if (!haveVideo) {
        haveVideo = true;
        frameNumber = static_cast<int>(ost.FrameNumber);
        if (frameNumber < 1) return;  // the final report too: nothing of the video was encoded
        fps = elapsed > 1 ? static_cast<int>(frameNumber / elapsed + 0.5) : 0;
        quality = ost.StreamCopy ? -1.0f : static_cast<float>(ost.LastQuality);
        status += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
        if (final) status += "L";
        if (S.QpHist) {
          for (int q = 0; q < 52; ++q)
            status += Format("%X", static_cast<int>(std::lrint(std::log2(ost.QpHistogram[q] + 1))));
          status += " ";
        }
        if (ost.Enc && (ost.Enc->flags & AV_CODEC_FLAG_PSNR) && ost.PsnrFrames > 0) {
          // final report: the whole stream; otherwise the last frame
          const double frames = final ? std::max<int64_t>(1, ost.PsnrFrames) : 1.0;
          const uint64_t* err = final ? ost.PsnrTotal : ost.PsnrLast;
          const double pixels = static_cast<double>(ost.Enc->width) * ost.Enc->height;
          auto psnr = [](double e) { return -10.0 * std::log10(std::max(e, 1e-20)); };
          status += "PSNR=";
          double all = 0;
          for (int j = 0; j < 3; ++j) {
            const double scale = j ? pixels / 4 : pixels;
            const double e = err[j] / (scale * 255.0 * 255.0 * frames);
            all += err[j];
            status += Format("%c:%2.2f ", "YUV"[j], psnr(e));
          }
          status += Format("*:%2.2f ", psnr(all / (pixels * 1.5 * 255.0 * 255.0 * frames)));
        }
      } else {
        status += Format("q=%2.1f ", ost.LastQuality);
      }
    }
    // position reached by the stream, in seconds
    double t = 0;
    if (ost.EncodingNeeded && ost.Enc)
      t = ost.SyncOpts * av_q2d(ost.Enc->time_base);
    else {
      const TInputStream& ist = *InputStreams[ost.SourceIndex];
      t = (ist.Position - S.StartTime) / 1e6;
    }
    if (t > 0 && t < ti1) ti1 = t;
  }
  if (ti1 >= 1e10 || ti1 < 0.01) ti1 = 0.01;  // no stream has a position yet
  const double bitrate = total * 8 / ti1 / 1000.0;
  status += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", total / 1024.0, ti1, bitrate);
  if (DupFrames || DropFrames)
    status += Format(" dup=%d drop=%d", static_cast<int>(DupFrames), static_cast<int>(DropFrames));

  if (Owner.OnProgress) {
    TProgressInfo& p = Progress;
    p.FileIndex = final ? -1 : LastFileIndex;
    p.FrameNumber = haveVideo ? frameNumber : -1;
    p.FPS = haveVideo ? fps : -1;
    p.Quality = haveVideo ? quality : -1.0f;
    p.BitRate = static_cast<float>(bitrate);
    p.TotalSize = total;
    p.CurrentDuration = static_cast<int64_t>(ti1 * 1e6);
    p.TotalDuration = S.ExpectedTotalDuration;
    Owner.OnProgress(&p);
    if (DupDropChanged && S.Verbose >= 0) Log(AV_LOG_VERBOSE, "%s\n", status.c_str());
  } else if (S.Verbose >= 0) {
    Log(AV_LOG_VERBOSE, "%s\n", status.c_str());
  }
  DupDropChanged = false;
  if (final && S.Verbose >= 0) {
    const double enc = static_cast<double>(VideoSize + AudioSize + ExtraSize);
    const double overhead = enc > 0 ? 100.0 * (total - enc) / enc : 0.0;
    Log(AV_LOG_VERBOSE, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
        VideoSize / 1024.0, AudioSize / 1024.0, ExtraSize / 1024.0, overhead);
  }
}

// ---------------------------------------------------------------------------------------------
// The loop

// Reader thread: chooses the input to read, reads and corrects the packet time stamps, and
// decodes. Ends with the decoders drained and every stream's end handed on.
void TEngineState::ReadAndDecode(TPipeline& pipe) {
  for (auto& in : InputFiles) in.NoPacketNow = false;
  CurrentJoinInput = 0;
  int noPacketCount = 0;
  PacketPtr pkt = NewPacket();

  while (!Owner.StopRequested()) {
    Owner.WaitWhilePaused();
    if (Owner.StopRequested()) break;
    // 1. choose the input to read: the one whose stream is furthest behind
    int fileIndex = -1;
    bool limitReached = false;
    for (auto& op : OutputStreams)
      if (op->FrameLimitReached.load()) limitReached = true;
    if (!Joining) {
      double best = 1e300;
      for (auto& op : OutputStreams) {
        TInputStream& ist = *InputStreams[op->SourceIndex];
        if (ist.PastRecordingTime) continue;
        const TInputFile& in = InputFiles[ist.FileIndex];
        if (in.Eof || in.NoPacketNow) continue;
        const double pos = ist.Pts / 1e6;
        if (pos < best) {
          best = pos;
          fileIndex = ist.FileIndex;
        }
      }
    } else {
      fileIndex = CurrentJoinInput;
    }
    if (limitReached) fileIndex = -1;
    // 2. nothing to read
    if (fileIndex < 0) {
      if (Joining || noPacketCount == 0 || limitReached) break;
      for (auto& in : InputFiles) in.NoPacketNow = false;
      noPacketCount = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // 3. size limit
    if (S.LimitFileSize && OutputPosition.load() >= S.LimitFileSize) break;
    // 4. read
    TInputFile& in = InputFiles[fileIndex];
    int ret = ff::av_read_frame(in.Ctx, pkt.get());
    if (ret == AVERROR(EAGAIN)) {
      in.NoPacketNow = true;
      ++noPacketCount;
      continue;
    }
    if (ret < 0) {
      in.Eof = true;
      if (Joining) {
        if (!SwitchJoinedInput(fileIndex, pipe)) break;
        continue;
      }
      if (S.Shortest) break;
      continue;
    }
    // 5. a packet
    for (auto& f : InputFiles) f.NoPacketNow = false;
    noPacketCount = 0;
    if (S.DoPktDump)
      ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt.get(), S.DoHexDump, in.Ctx->streams[pkt->stream_index]);
    // 6. unknown or discarded stream
    const int istIndex = in.FirstStream + pkt->stream_index;
    if (pkt->stream_index >= static_cast<int>(in.Ctx->nb_streams) ||
        istIndex >= static_cast<int>(InputStreams.size()) ||
        InputStreams[istIndex]->St != in.Ctx->streams[pkt->stream_index] || InputStreams[istIndex]->Discard) {
      ff::av_packet_unref(pkt.get());
      continue;
    }
    TInputStream& ist = *InputStreams[istIndex];
    const AVRational tb = ist.St->time_base;
    // 7. offsets and scales
    const int64_t offset = ff::av_rescale_q(in.TsOffset, AV_TIME_BASE_Q, tb);
    if (pkt->dts != kNoPts) pkt->dts += offset;
    if (pkt->pts != kNoPts) pkt->pts += offset;
    const double scale = pkt->stream_index < kMaxStreams ? in.TsScale[pkt->stream_index] : 0.0;
    if (scale > 0) {
      if (pkt->dts != kNoPts) pkt->dts = std::llround(pkt->dts * scale);
      if (pkt->pts != kNoPts) pkt->pts = std::llround(pkt->pts * scale);
    }
    // 8. discontinuities
    if (pkt->dts != kNoPts && ist.NextPts != kNoPts && (in.Ctx->iformat->flags & AVFMT_TS_DISCONT) && !S.CopyTs) {
      const int64_t pktDts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
      const int64_t delta = pktDts - ist.NextPts;
      if (std::llabs(delta) > static_cast<int64_t>(S.DtsDeltaThreshold * AV_TIME_BASE) || pktDts + 1 < ist.Pts) {
        in.TsOffset -= delta;
        in.TsCorrected = true;
        const int64_t d = ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        pkt->dts -= d;
        if (pkt->pts != kNoPts) pkt->pts -= d;
        if (S.Verbose >= 3)
          Log(AV_LOG_VERBOSE, "timestamp discontinuity %d, new offset= %d\n", static_cast<int>(delta),
              static_cast<int>(in.TsOffset));
      }
    }
    NoteSourceSpan(ist, pkt.get());
    // 9. recording time
    if (S.RecordingTime != INT64_MAX && pkt->pts != kNoPts &&
        ff::av_compare_ts(pkt->pts, tb, S.RecordingTime + S.StartTime, AV_TIME_BASE_Q) >= 0) {
      ist.PastRecordingTime = true;
      ff::av_packet_unref(pkt.get());
      continue;
    }
    // 10. decode
    try {
      DecodePacket(ist, pkt.get(), fileIndex, pipe);
    } catch (const TDecodeError&) {
      ReportDecodeError(ist);
    }
    ff::av_packet_unref(pkt.get());
  }

  // Drain every decoder, and hand on the end of every stream.
  for (auto& ip : InputStreams) {
    if (!ip->DecodingNeeded || ip->Flushed) continue;
    try {
      DecodePacket(*ip, nullptr, ip->FileIndex, pipe);
    } catch (const TDecodeError&) {
    }
    ip->Flushed = true;
    PushStreamEnd(pipe, *ip, false);
  }
}

bool TEngineState::SwitchJoinedInput(int fileIndex, TPipeline& pipe) {
  // The decoders of the finished input drain into the outputs; the encoders go on with the next.
  for (auto& ip : InputStreams) {
    if (ip->FileIndex != fileIndex || !ip->DecodingNeeded) continue;
    try {
      DecodePacket(*ip, nullptr, fileIndex, pipe);
    } catch (const TDecodeError&) {
    }
    ip->Flushed = true;
    PushStreamEnd(pipe, *ip, true);
  }
  if (fileIndex + 1 >= static_cast<int>(InputFiles.size())) return false;
  // The segment's end is where its outputs got to: wait until everything before is encoded.
  TPipeUnit barrier;
  barrier.Kind = TPipeUnit::TKind::kBarrier;
  barrier.Ist = InputStreams[InputFiles[fileIndex].FirstStream].get();
  barrier.FileIndex = fileIndex;
  pipe.Decoded.Push(std::move(barrier));
  pipe.Barrier.WaitArrival();
  struct TReleaseOnExit {
    TJoinBarrier& Barrier;
    ~TReleaseOnExit() { Barrier.Release(); }
  } release{pipe.Barrier};

  double segmentEnd = 0;
  for (auto& op : OutputStreams)
    if (op->Enc) segmentEnd = std::max(segmentEnd, op->SyncOpts * av_q2d(op->Enc->time_base));
  for (auto& op : OutputStreams)
    if (!op->Enc && op->SourceIndex >= 0) {
      const TInputStream& ist = *InputStreams[op->SourceIndex];
      if (ist.FileIndex == fileIndex) segmentEnd = std::max(segmentEnd, ist.Position / 1e6);
    }
  const int next = fileIndex + 1;
  InputFiles[next].TsOffset += static_cast<int64_t>(std::llround(segmentEnd * 1e6));
  // the output streams now take their data from the next input's stream of the same kind
  for (auto& op : OutputStreams) {
    TInputStream& old = *InputStreams[op->SourceIndex];
    old.Outputs.erase(std::remove(old.Outputs.begin(), old.Outputs.end(), op.get()), old.Outputs.end());
    AVFormatContext* ic = InputFiles[next].Ctx;
    int pick = ff::av_find_best_stream(ic, op->Kind, -1, -1, nullptr, 0);
    if (pick < 0) {
      op->Active = false;
      continue;
    }
    const int idx = InputFiles[next].FirstStream + pick;
    TInputStream& nist = *InputStreams[idx];
    if (op->EncodingNeeded && !nist.Dec) {
      const AVCodec* codec = ff::avcodec_find_decoder(nist.St->codecpar->codec_id);
      if (!codec)
        Fail(Format("Unsupported codec for output stream #%d.%d (%s)", op->FileIndex, op->Index, KindName(op->Kind)));
      nist.Dec.reset(ff::avcodec_alloc_context3(codec));
      if (!nist.Dec) Fail("avcodec_alloc_context failed");
      ff::avcodec_parameters_to_context(nist.Dec.get(), nist.St->codecpar);
      nist.Dec->pkt_timebase = nist.St->time_base;
      nist.Dec->thread_count = TCustomFFmpeg::DecoderThreadCount();
      TCodecLockGuard lock;
      if (ff::avcodec_open2(nist.Dec.get(), codec, nullptr) < 0)
        Fail(
            Format("Error while opening codec for output stream #%d.%d (%s) - maybe incorrect parameters such as "
                   "bit_rate, rate, width or height",
                   op->FileIndex, op->Index, KindName(op->Kind)));
      nist.Decoded = NewFrame();
      nist.DecodingNeeded = true;
    }
    nist.Discard = false;
    nist.Outputs.push_back(op.get());
    op->SourceIndex = op->SyncIndex = idx;
    op->AudioStart = true;
    op->Prep.OrigW = nist.St->codecpar->width;
    op->Prep.OrigH = nist.St->codecpar->height;
    op->Prep.OrigFmt = nist.St->codecpar->format;
  }
  CurrentJoinInput = next;
  return true;
}

// Preparation thread.
void TEngineState::PreparePictures(TPipeline& pipe) {
  TPipeUnit unit;
  for (;;) {
    Owner.WaitWhilePaused();
    if (!pipe.Decoded.Pop(unit)) break;
    PrepareUnit(unit, pipe);
    unit = TPipeUnit{};
  }
  // Filter graphs whose input had no end of its own (no data at all) give their last pictures.
  for (auto& op : OutputStreams)
    if (op->EncodingNeeded && op->Kind == AVMEDIA_TYPE_VIDEO && op->SourceIndex >= 0) {
      TInputStream& ist = *InputStreams[op->SourceIndex];
      FlushFilterGraph(*op, [&](FramePtr pic) { PushPicture(pipe, ist, *op, std::move(pic), ist.FileIndex); });
    }
}

namespace {
// Runs one stage of the pipeline on a thread of its own; its error ends the whole pipeline, its
// end closes the queue it feeds.
template <typename Stage>
std::thread StartStage(TPipeline& pipe, TUnitQueue& output, Stage stage) {
  return std::thread([&pipe, &output, stage] {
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
}  // namespace

void TEngineState::Run() {
  PrepareTranscoding();
  StartWallTime = LastReportTime = ff::av_gettime();
  OutputPosition = 0;
  TPipeline pipe;
  std::thread reader = StartStage(pipe, pipe.Decoded, [&] { ReadAndDecode(pipe); });
  std::thread preparation = StartStage(pipe, pipe.Prepared, [&] { PreparePictures(pipe); });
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
  } joinStages{pipe, reader, preparation};

  try {
    TPipeUnit unit;
    for (;;) {
      Owner.WaitWhilePaused();
      if (!pipe.Prepared.Pop(unit)) break;
      LastFileIndex = unit.FileIndex;
      EncodeUnit(unit, pipe);
      unit = TPipeUnit{};
      for (auto& op : OutputStreams)
        if (op->FrameNumber >= op->MaxFrames) op->FrameLimitReached = true;
      if (S.LimitFileSize && !OutputFiles.empty() && OutputFiles[0].Ctx->pb)
        OutputPosition = ff::avio_seek(OutputFiles[0].Ctx->pb, 0, SEEK_CUR);
      const int64_t now = ff::av_gettime();
      if (now - LastReportTime > Owner.ProgressIntervalUs) {
        LastReportTime = now;
        ReportProgress(false);
      }
    }
  } catch (const TPipelineAborted&) {
  } catch (const std::exception& e) {
    pipe.Fail(e.what());
  }
  reader.join();
  preparation.join();
  if (pipe.Failed()) Fail(pipe.Error());

  // Encoders whose input stream had no data at all still need their end.
  for (auto& op : OutputStreams) FlushEncoder(*op);
  for (auto& of : OutputFiles) {
    if (of.Shared || !of.HeaderWritten || of.TrailerWritten) continue;
    const int ret = ff::av_write_trailer(of.Ctx);
    of.TrailerWritten = true;
    if (ret < 0) Fail(ErrorText(ret));
  }
  ReportProgress(true);
  RecordExpectations();
  CloseEncoders();
  CloseDecoders();
  FreeStreamTables();
  // An input that gave nothing to convert (damaged or cut before its first picture) must not end
  // as a success with an output that holds no media; the empty file is removed when it is closed.
  if (!Owner.StopRequested())
    for (size_t i = 0; i < OutputFiles.size(); ++i)
      if (!OutputFiles[i].Shared && OutputFiles[i].HeaderWritten && OutputFiles[i].PacketsWritten == 0)
        Fail(Format("Output file #%d is empty, nothing was encoded", static_cast<int>(i)));
}
