#include "engine/transcode/FFVerify.h"

#include <algorithm>

#include "engine/transcode/FFmpeg.h"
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

  // The streams written, whatever order the demuxer lists them in; data streams a muxer adds of
  // its own (navigation packets of a DVD) are not media.
  std::vector<AVMediaType> found, wanted = expected.Streams;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVMediaType kind = ic->streams[i]->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_SUBTITLE)
      found.push_back(kind);
  }
  std::sort(found.begin(), found.end());
  std::sort(wanted.begin(), wanted.end());
  if (found != wanted)
    return fail(UiFormat(MTS_TR("TOutputCheck", "流为 %1, 应为 %2"), {KindList(found), KindList(wanted)}));
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const bool usable = par->codec_type == AVMEDIA_TYPE_VIDEO ? par->width > 0 && par->height > 0
                                                              : par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    if (par->codec_id == AV_CODEC_ID_NONE || !usable)
      return fail(UiFormat(MTS_TR("TOutputCheck", "第 %1 个流 (%2) 没有可用的编码参数"),
                           {std::to_string(i + 1), KindText(par->codec_type)}));
  }

  // The stream whose end must decode: the first video stream, else the first audio stream.
  int checked = ff::av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (checked < 0) checked = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);

  const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  const int64_t declaredEnd = ic->duration != AV_NOPTS_VALUE ? start + ic->duration : AV_NOPTS_VALUE;

  TDecoder dec;
  if (checked >= 0) {
    const AVCodecParameters* par = ic->streams[checked]->codecpar;
    const AVCodec* codec = ff::avcodec_find_decoder(par->codec_id);
    if (!codec) return fail(UiFormat(MTS_TR("TOutputCheck", "没有 %1 解码器"), {ff::avcodec_get_name(par->codec_id)}));
    dec.Ctx = ff::avcodec_alloc_context3(codec);
    if (!dec.Ctx || ff::avcodec_parameters_to_context(dec.Ctx, par) < 0)
      return fail(MTS_TR("TOutputCheck", "无法建立解码器"));
    dec.Ctx->pkt_timebase = ic->streams[checked]->time_base;
    // A long group of pictures may have to be decoded: all cores for the only task; one thread
    // when tasks share the cores, where frame threads only add work (a 10 s group of 720p
    // pictures: 0.6 CPU-s on one thread, 1.05 on fifteen).
    dec.Ctx->thread_count = TCustomFFmpeg::CodecThreadCount() == 0 ? 0 : 1;
    dec.Ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The check is whether the pictures decode, not how they look: no deblocking (20% less work).
    dec.Ctx->skip_loop_filter = AVDISCARD_ALL;
    TCodecLockGuard lock;
    if (ff::avcodec_open2(dec.Ctx, codec, nullptr) < 0) return fail(MTS_TR("TOutputCheck", "无法打开解码器"));
  }

  // Read from a key frame shortly before the end to the end of the file: every packet gives the
  // end time reached; the checked stream is decoded from its first key frame on. Containers that
  // seek to a byte position rather than a key frame may land in a long group of pictures: then
  // the window grows until it holds a key frame.
  TPacket pkt;
  TFrame frame;
  int64_t end = AV_NOPTS_VALUE;
  int errors = 0;
  bool clean = false;  // a picture decoded without error: later errors are damage, not the seek
  auto receive = [&] {
    for (;;) {
      const int r = ff::avcodec_receive_frame(dec.Ctx, frame.F);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        if (clean) ++errors;
        return;
      }
      ++result.TailFrames;
      if (frame.F->decode_error_flags) {
        if (clean) ++errors;
      } else {
        clean = true;
      }
      ff::av_frame_unref(frame.F);
    }
  };
  bool keySeen = false;
  for (int64_t window = kTailUs;; window *= 4) {
    const bool fromStart = declaredEnd == AV_NOPTS_VALUE || declaredEnd - window <= start;
    // A short file is read from where opening left it: a seek to its start time may land past
    // the first key frame in a transport stream (it seeks by bytes and time stamps).
    if (fromStart) {
      if (window != kTailUs) ff::av_seek_frame(ic, -1, start - AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);
    } else {
      ff::av_seek_frame(ic, -1, declaredEnd - window, AVSEEK_FLAG_BACKWARD);
    }
    if (dec.Ctx) ff::avcodec_flush_buffers(dec.Ctx);
    result.TailPackets = result.TailFrames = errors = 0;
    clean = false;
    // From the file's start every packet is decoded: key-frame flags depend on the demuxer's
    // parser (a transport stream of field pictures may flag none), the decoder finds its start.
    keySeen = fromStart;
    while (ff::av_read_frame(ic, pkt.P) >= 0) {
      const AVStream* st = ic->streams[pkt.P->stream_index];
      const int64_t ts = pkt.P->pts != AV_NOPTS_VALUE ? pkt.P->pts : pkt.P->dts;
      if (ts != AV_NOPTS_VALUE) {
        const int64_t e = ff::av_rescale_q(ts + std::max<int64_t>(0, pkt.P->duration), st->time_base, AV_TIME_BASE_Q);
        end = end == AV_NOPTS_VALUE ? e : std::max(end, e);
      }
      if (dec.Ctx && pkt.P->stream_index == checked && (keySeen || (pkt.P->flags & AV_PKT_FLAG_KEY))) {
        keySeen = true;
        ++result.TailPackets;
        // Pictures before the last second are only decoded as far as the last ones need them.
        const bool last = declaredEnd == AV_NOPTS_VALUE || ts == AV_NOPTS_VALUE ||
                          ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) >= declaredEnd - AV_TIME_BASE;
        dec.Ctx->skip_frame = last ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
        dec.Ctx->skip_loop_filter = last ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const int r = ff::avcodec_send_packet(dec.Ctx, pkt.P);
        if (r < 0 && r != AVERROR(EAGAIN) && clean) ++errors;
        receive();
      }
      ff::av_packet_unref(pkt.P);
    }
    if (keySeen || !dec.Ctx || fromStart) break;
  }
  if (dec.Ctx) {
    ff::avcodec_send_packet(dec.Ctx, nullptr);
    receive();
  }

  if (end == AV_NOPTS_VALUE) end = declaredEnd;
  if (end != AV_NOPTS_VALUE) result.Duration = end - start;
  if (dec.Ctx && (result.TailFrames == 0 || errors > 0)) {
    const AVMediaType kind = ic->streams[checked]->codecpar->codec_type;
    return fail(UiFormat(MTS_TR("TOutputCheck", "结尾的%1无法解码 (最后 %2 个数据包: %3 帧解码, %4 个错误)"),
                         {KindText(kind), std::to_string(result.TailPackets), std::to_string(result.TailFrames),
                          std::to_string(errors)}));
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
