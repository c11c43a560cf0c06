#include "engine/transcode/FFVerify.h"

#include <algorithm>

#include "engine/transcode/FFThreads.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/MediaTexts.h"
#include "medialib/UiText.h"
#include "medialib/UnicodeIO.h"

namespace {

// How much of the end is decoded: enough to reach back to a key frame of a camcorder-like GOP.
constexpr int64_t kTailUs = 2 * AV_TIME_BASE;

std::string KindText(AVMediaType kind) {
  switch (kind) {
    case AVMEDIA_TYPE_VIDEO:
      return MTS_TR("TOutputCheck", "视频");
    case AVMEDIA_TYPE_AUDIO:
      return MTS_TR("TOutputCheck", "音频");
    case AVMEDIA_TYPE_SUBTITLE:
      return MTS_TR("TOutputCheck", "字幕");
    default:
      return MTS_TR("TOutputCheck", "数据");
  }
}

std::string KindList(const std::vector<AVMediaType>& kinds) {
  std::string s;
  for (AVMediaType k : kinds) s += std::string(s.empty() ? "" : "+") + KindText(k);
  return s.empty() ? MTS_TR("TOutputCheck", "无") : s;
}

struct TInput {
  AVFormatContext* Ctx = nullptr;
  ~TInput() {
    if (Ctx) CloseInputFormat(&Ctx);
  }
};

struct TDecoder {
  AVCodecContext* Ctx = nullptr;
  ~TDecoder() {
    if (!Ctx) return;
    TCodecLockGuard lock;
    ff::avcodec_free_context(&Ctx);
  }
};

struct TPacket {
  AVPacket* P = ff::av_packet_alloc();
  ~TPacket() { ff::av_packet_free(&P); }
};

struct TFrame {
  AVFrame* F = ff::av_frame_alloc();
  ~TFrame() { ff::av_frame_free(&F); }
};

// Seconds with two decimals, for the texts.
std::string Seconds(int64_t us) { return StringPrintf("%.2f", us / 1e6); }

}  // namespace

int64_t DurationTolerance(int64_t expectedUs) { return std::max<int64_t>(AV_TIME_BASE / 2, expectedUs / 50); }

namespace {

// The streams written, whatever order the demuxer lists them in, each with usable parameters;
// data streams a muxer adds of its own (navigation packets of a DVD) are not media. The error
// text, empty when they are as expected.
std::string CheckStreams(const AVFormatContext* ic, const TOutputExpectation& expected) {
  std::vector<AVMediaType> found, wanted = expected.Streams;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVMediaType kind = ic->streams[i]->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_SUBTITLE)
      found.push_back(kind);
  }
  std::sort(found.begin(), found.end());
  std::sort(wanted.begin(), wanted.end());
  if (found != wanted) return UiFormat(MTS_TR("TOutputCheck", "流为 %1, 应为 %2"), {KindList(found), KindList(wanted)});
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const bool usable = par->codec_type == AVMEDIA_TYPE_VIDEO ? par->width > 0 && par->height > 0
                                                              : par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    if (par->codec_id == AV_CODEC_ID_NONE || !usable)
      return UiFormat(MTS_TR("TOutputCheck", "第 %1 个流 (%2) 没有可用的编码参数"),
                      {std::to_string(i + 1), KindText(par->codec_type)});
  }
  return {};
}

// The decoder of the stream whose end must decode; the error text, empty when it opened.
std::string OpenTailDecoder(const AVFormatContext* ic, int checked, TDecoder& dec) {
  const AVCodecParameters* par = ic->streams[checked]->codecpar;
  const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
  if (!codec) return UiFormat(MTS_TR("TOutputCheck", "没有 %1 解码器"), {ff::avcodec_get_name(par->codec_id)});
  dec.Ctx = ff::avcodec_alloc_context3(codec);
  if (!dec.Ctx || ff::avcodec_parameters_to_context(dec.Ctx, par) < 0) return MTS_TR("TOutputCheck", "无法建立解码器");
  dec.Ctx->pkt_timebase = ic->streams[checked]->time_base;
  // A long group of pictures may have to be decoded: all cores for the only task; one thread
  // when tasks share the cores, where frame threads only add work (a 10 s group of 720p
  // pictures: 0.6 CPU-s on one thread, 1.05 on fifteen).
  dec.Ctx->thread_count = engine::CodecThreadCount() == 0 ? 0 : 1;
  dec.Ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // The check is whether the pictures decode, not how they look: no deblocking (20% less work).
  dec.Ctx->skip_loop_filter = AVDISCARD_ALL;
  TCodecLockGuard lock;
  if (ff::avcodec_open2(dec.Ctx, codec, nullptr) < 0) return MTS_TR("TOutputCheck", "无法打开解码器");
  return {};
}

// Reads from a key frame shortly before the end to the end of the file: every packet gives the
// end time reached; the checked stream is decoded from its first key frame on. Containers that
// seek to a byte position rather than a key frame may land in a long group of pictures: then the
// window grows until it holds a key frame.
class TTailReader {
 public:
  TTailReader(AVFormatContext* ic, int checked, AVCodecContext* dec, TOutputCheck& result)
      : Start(ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0),
        DeclaredEnd(ic->duration != AV_NOPTS_VALUE ? Start + ic->duration : AV_NOPTS_VALUE),
        FIc(ic),
        FChecked(checked),
        FDec(dec),
        FResult(result) {}

  const int64_t Start;        // µs: the file's start time
  const int64_t DeclaredEnd;  // µs: where the container says it ends

  void Read() {
    for (int64_t window = kTailUs;; window *= 4) {
      const bool fromStart = ReadWindow(window);
      if (FKeySeen || !FDec || fromStart) break;
    }
    if (FDec) {
      ff::avcodec_send_packet(FDec, nullptr);
      Receive();
    }
  }
  int64_t End() const { return FEnd; }
  int Errors() const { return FErrors; }

 private:
  // The last `window` µs; true when that reaches back to the file's start.
  bool ReadWindow(int64_t window) {
    const bool fromStart = DeclaredEnd == AV_NOPTS_VALUE || DeclaredEnd - window <= Start;
    // A short file is read from where opening left it: a seek to its start time may land past
    // the first key frame in a transport stream (it seeks by bytes and time stamps).
    if (fromStart) {
      if (window != kTailUs) ff::av_seek_frame(FIc, -1, Start - AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);
    } else {
      ff::av_seek_frame(FIc, -1, DeclaredEnd - window, AVSEEK_FLAG_BACKWARD);
    }
    if (FDec) ff::avcodec_flush_buffers(FDec);
    FResult.TailPackets = FResult.TailFrames = FErrors = 0;
    FClean = false;
    // From the file's start every packet is decoded: key-frame flags depend on the demuxer's
    // parser (a transport stream of field pictures may flag none), the decoder finds its start.
    FKeySeen = fromStart;
    while (ff::av_read_frame(FIc, FPacket.P) >= 0) {
      TakePacket(FPacket.P);
      ff::av_packet_unref(FPacket.P);
    }
    return fromStart;
  }

  void TakePacket(AVPacket* pkt) {
    const AVStream* st = FIc->streams[pkt->stream_index];
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE) {
      const int64_t e = ff::av_rescale_q(ts + std::max<int64_t>(0, pkt->duration), st->time_base, AV_TIME_BASE_Q);
      FEnd = FEnd == AV_NOPTS_VALUE ? e : std::max(FEnd, e);
    }
    if (!FDec || pkt->stream_index != FChecked || !(FKeySeen || (pkt->flags & AV_PKT_FLAG_KEY))) return;
    FKeySeen = true;
    ++FResult.TailPackets;
    // Pictures before the last second are only decoded as far as the last ones need them.
    const bool last = DeclaredEnd == AV_NOPTS_VALUE || ts == AV_NOPTS_VALUE ||
                      ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) >= DeclaredEnd - AV_TIME_BASE;
    FDec->skip_frame = last ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
    FDec->skip_loop_filter = last ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const int r = ff::avcodec_send_packet(FDec, pkt);
    if (r < 0 && r != AVERROR(EAGAIN) && FClean) ++FErrors;
    Receive();
  }

  void Receive() {
    for (;;) {
      const int r = ff::avcodec_receive_frame(FDec, FFrame.F);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        if (FClean) ++FErrors;
        return;
      }
      ++FResult.TailFrames;
      if (FFrame.F->decode_error_flags) {
        if (FClean) ++FErrors;
      } else {
        FClean = true;
      }
      ff::av_frame_unref(FFrame.F);
    }
  }

  AVFormatContext* FIc;
  const int FChecked;
  AVCodecContext* FDec;  // null: nothing to decode
  TOutputCheck& FResult;
  TPacket FPacket;
  TFrame FFrame;
  int64_t FEnd = AV_NOPTS_VALUE;
  int FErrors = 0;
  bool FClean = false;  // a picture decoded without error: later errors are damage, not the seek
  bool FKeySeen = false;
};

}  // namespace

TOutputCheck VerifyOutputFile(const TOutputExpectation& expected) {
  TOutputCheck result;
  const std::string& name = expected.FileName;
  auto fail = [&](const std::string& what) {
    result.Error = UiFormat(MTS_TR("TOutputCheck", "输出文件检查未通过 (%1): %2"), {name, what});
    return result;
  };

  TInput in;
  int ret = OpenInputFormat(&in.Ctx, FileNameForFFmpeg(name), nullptr, nullptr);
  if (ret < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(ret, text, sizeof text);
    return fail(UiFormat(MTS_TR("TOutputCheck", "无法打开 (%1)"), {text}));
  }
  {
    TCodecLockGuard lock;
    ret = ff::avformat_find_stream_info(in.Ctx, nullptr);
  }
  if (ret < 0) return fail(MTS_TR("TOutputCheck", "无法读取流信息"));
  AVFormatContext* ic = in.Ctx;
  if (const std::string error = CheckStreams(ic, expected); !error.empty()) return fail(error);

  // The stream whose end must decode: the first video stream, else the first audio stream.
  int checked = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (checked < 0) checked = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  TDecoder dec;
  if (checked >= 0)
    if (const std::string error = OpenTailDecoder(ic, checked, dec); !error.empty()) return fail(error);

  TTailReader tail(ic, checked, dec.Ctx, result);
  tail.Read();
  const int64_t end = tail.End() != AV_NOPTS_VALUE ? tail.End() : tail.DeclaredEnd;
  if (end != AV_NOPTS_VALUE) result.Duration = end - tail.Start;
  if (dec.Ctx && (result.TailFrames == 0 || tail.Errors() > 0)) {
    const AVMediaType kind = ic->streams[checked]->codecpar->codec_type;
    return fail(UiFormat(MTS_TR("TOutputCheck", "结尾的%1无法解码 (最后 %2 个数据包: %3 帧解码, %4 个错误)"),
                         {KindText(kind), std::to_string(result.TailPackets), std::to_string(result.TailFrames),
                          std::to_string(tail.Errors())}));
  }
  if (expected.Duration > 0) {
    if (result.Duration < 0)
      return fail(UiFormat(MTS_TR("TOutputCheck", "时长未知, 应为 %1 秒"), {Seconds(expected.Duration)}));
    if (std::llabs(result.Duration - expected.Duration) > DurationTolerance(expected.Duration)) {
      const std::string format = result.Duration < expected.Duration
                                     ? MTS_TR("TOutputCheck", "时长 %1 秒, 应为 %2 秒 (不完整)")
                                     : MTS_TR("TOutputCheck", "时长 %1 秒, 应为 %2 秒");
      return fail(UiFormat(format, {Seconds(result.Duration), Seconds(expected.Duration)}));
    }
  }
  return result;
}
