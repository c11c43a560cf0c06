// Preparing a transcoding run: the stream tables, stream mapping, copy or encode set-up, opening
// the encoders and decoders, metadata maps, chapters, headers and the stream mapping lines.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/transcode/FFEngine.h"

using namespace engine;

namespace {

bool PassFlags(const AVCodecContext* enc) { return enc && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)); }

void SetupPassLog(TEngineState& e, TOutputStream& ost, int streamNumber) {
  AVCodecContext* enc = ost.Enc.get();
  if (!PassFlags(enc)) return;
  std::string name = (e.S.PassLogFileName.empty() ? std::string("ffmpeg2pass") : e.S.PassLogFileName) + "-" +
                     std::to_string(streamNumber) + ".log";
  if (name.size() > 1023) name.resize(1023);
  ost.PassLogName = name;
  const bool x264 = ost.Codec && std::strcmp(ost.Codec->name, "libx264") == 0;
  if (x264) {
    // libx264 keeps its own statistics file; point it at the pass log name.
    ff::av_dict_set(&ost.EncOpts, "stats", name.c_str(), 0);
    if (enc->flags & AV_CODEC_FLAG_PASS1) ff::av_dict_set(&ost.EncOpts, "fastfirstpass", "0", AV_DICT_DONT_OVERWRITE);
    return;
  }
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    ost.PassLog.reset(std::fopen(name.c_str(), "wb"));
    if (!ost.PassLog) Fail(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
  } else {
    std::ifstream in(name, std::ios::binary);
    if (!in) Fail(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    std::stringstream ss;
    ss << in.rdbuf();
    ost.StatsIn = ss.str();
    enc->stats_in = static_cast<char*>(ff::av_malloc(ost.StatsIn.size() + 1));
    if (!enc->stats_in)
      Fail(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    std::memcpy(enc->stats_in, ost.StatsIn.c_str(), ost.StatsIn.size() + 1);
  }
}

bool FormatAcceptsTag(const AVOutputFormat* fmt, AVCodecID id, uint32_t tag) {
  if (!fmt->codec_tag) return true;
  return ff::av_codec_get_id(fmt->codec_tag, tag) == id || ff::av_codec_get_tag(fmt->codec_tag, id) == tag;
}

}  // namespace

void TEngineState::AlignStartToKeyFrame(TInputFile& in, int streamIndex) {
  AVFormatContext* ic = in.Ctx;
  const AVRational tb = ic->streams[streamIndex]->time_base;
  const int64_t origin = ic->start_time != kNoPts ? ic->start_time : 0;
  const int64_t target = origin + in.StartMark;
  int64_t keyPts = kNoPts, keyPos = -1;
  PacketPtr pkt = NewPacket();
  // Read the stream from a little before the mark, further back each time no key frame shows.
  for (int64_t back = AV_TIME_BASE; keyPts == kNoPts; back *= 2) {
    const int64_t from = std::max(origin, target - back);
    if (ff::av_seek_frame(ic, -1, from, AVSEEK_FLAG_BACKWARD) < 0) break;
    while (ff::av_read_frame(ic, pkt.get()) >= 0) {
      const bool ours = pkt->stream_index == streamIndex;
      const int64_t dts = ours && pkt->dts != kNoPts ? ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q) : kNoPts;
      const int64_t pts = ours && pkt->pts != kNoPts ? ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) : kNoPts;
      if (ours && (pkt->flags & AV_PKT_FLAG_KEY) && pts != kNoPts && pts <= target) {
        keyPts = pkt->pts;
        keyPos = pkt->pos;
      }
      ff::av_packet_unref(pkt.get());
      if (dts != kNoPts && dts > target) break;
    }
    if (from == origin) break;
  }
  if (keyPts == kNoPts) {
    // No key frame before the mark: read on from the mark as the input was opened.
    ff::av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD);
    return;
  }
  const int64_t keyTime = ff::av_rescale_q(keyPts, tb, AV_TIME_BASE_Q);
  if (keyPos < 0 || ff::av_seek_frame(ic, -1, keyPos, AVSEEK_FLAG_BYTE) < 0)
    ff::av_seek_frame(ic, -1, keyTime, AVSEEK_FLAG_BACKWARD);
  in.TsOffset += target - keyTime;
  if (S.RecordingTime != INT64_MAX) S.RecordingTime += target - keyTime;
  in.KeyFrameStart = true;
  Log(AV_LOG_INFO, "Copying starts at the key frame %.3f s before the start mark\n", (target - keyTime) / 1e6);
}

void TEngineState::PrepareTranscoding() {
  // 1. input stream table
  InputStreams.clear();
  for (size_t f = 0; f < InputFiles.size(); ++f) {
    TInputFile& in = InputFiles[f];
    in.FirstStream = static_cast<int>(InputStreams.size());
    in.Eof = in.NoPacketNow = false;
    for (unsigned k = 0; k < in.Ctx->nb_streams; ++k) {
      auto ist = std::make_unique<TInputStream>();
      ist->FileIndex = static_cast<int>(f);
      ist->St = in.Ctx->streams[k];
      ist->Discard = true;
      if (S.RateEmu) ist->RateEmuStart = ff::av_gettime();
      InputStreams.push_back(std::move(ist));
    }
  }

  // 2. every output has a stream; maps are consistent
  for (size_t o = 0; o < OutputFiles.size(); ++o) {
    if (OutputFiles[o].Shared) continue;
    if (OutputFiles[o].Ctx->nb_streams == 0) Fail(Format("Output file #%d does not contain any stream", static_cast<int>(o)));
  }
  if (!S.StreamMaps.empty()) {
    if (S.StreamMaps.size() != OutputStreams.size()) Fail("Number of stream maps must match number of output streams");
    for (auto& m : S.StreamMaps) {
      if (m.File < 0 || m.File >= static_cast<int>(InputFiles.size()) || m.Stream < 0 ||
          m.Stream >= static_cast<int>(InputFiles[m.File].Ctx->nb_streams))
        Fail(Format("Could not find input stream #%d.%d", m.File, m.Stream));
      if (m.SyncFile < 0 || m.SyncFile >= static_cast<int>(InputFiles.size()) || m.SyncStream < 0 ||
          m.SyncStream >= static_cast<int>(InputFiles[m.SyncFile].Ctx->nb_streams))
        Fail(Format("Could not find sync stream #%d.%d", m.SyncFile, m.SyncStream));
    }
  }

  // 3. each output stream takes an input stream
  for (size_t i = 0; i < OutputStreams.size(); ++i) {
    TOutputStream& ost = *OutputStreams[i];
    if (!S.StreamMaps.empty()) {
      const auto& m = S.StreamMaps[i];
      const int idx = InputFiles[m.File].FirstStream + m.Stream;
      const AVMediaType itype = InputStreams[idx]->St->codecpar->codec_type;
      if (itype != ost.Kind)
        Fail(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.File, m.Stream, KindName(itype),
                    ost.FileIndex, ost.Index, KindName(ost.Kind)));
      ost.SourceIndex = idx;
      ost.SyncIndex = InputFiles[m.SyncFile].FirstStream + m.SyncStream;
    } else {
      int best = -1;
      int bestScore = -1;
      for (size_t f = 0; f < InputFiles.size(); ++f) {
        if (Joining && f != 0) continue;  // a joined output starts from the first input
        AVFormatContext* ic = InputFiles[f].Ctx;
        const int preferred = ff::av_find_best_stream(ic, ost.Kind, -1, -1, nullptr, 0);
        for (unsigned k = 0; k < ic->nb_streams; ++k) {
          TInputStream& ist = *InputStreams[InputFiles[f].FirstStream + k];
          if (!ist.Discard || ist.St->discard == AVDISCARD_ALL || ist.St->codecpar->codec_type != ost.Kind) continue;
          const int score = (static_cast<int>(k) == preferred ? 2 : 1);
          if (score > bestScore) { bestScore = score; best = InputFiles[f].FirstStream + static_cast<int>(k); }
        }
      }
      if (best < 0 && S.ProgramId == 0 && !Joining) {
        for (size_t k = 0; k < InputStreams.size(); ++k)
          if (InputStreams[k]->St->codecpar->codec_type == ost.Kind) { best = static_cast<int>(k); break; }
      }
      if (best < 0)
        Fail(Format("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex, ost.Index,
                    KindName(ost.Kind)));
      ost.SourceIndex = best;
      ost.SyncIndex = best;
    }
    InputStreams[ost.SourceIndex]->Discard = false;
    InputStreams[ost.SourceIndex]->Outputs.push_back(&ost);
  }

  // 4. copy or encode
  const bool videoHooks = (VideoInputHookEnabled() || VideoOutputHookEnabled());
  const bool previews = Owner.Preview.load() || Owner.PreviewBitmap.load();
  int streamNumber = 0;
  for (auto& op : OutputStreams) {
    TOutputStream& ost = *op;
    TInputStream& ist = *InputStreams[ost.SourceIndex];
    AVStream* st = ost.St;
    AVCodecParameters* ipar = ist.St->codecpar;
    AVFormatContext* oc = OutputFiles[ost.FileIndex].Ctx;
    ff::av_dict_copy(&st->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
    st->disposition = ist.St->disposition;
    if (ost.StreamCopy) {
      if (ipar->extradata_size < 0) Fail("icodec.extradata_size is invalid (too large)");
      if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
        if (videoHooks) Fail("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
        if (FrameHooksUsed) Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (previews) Fail("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
      } else if (ost.Kind == AVMEDIA_TYPE_AUDIO) {
        if (S.AudioVolume != 256) Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
        if (AudioHookEnabled()) Fail("-acodec copy and AudioHook are incompatible (frames are not decoded)");
      } else if (ost.Kind != AVMEDIA_TYPE_SUBTITLE) {
        Fail("invalid codec_type of output stream");
      }
      const uint32_t tag = st->codecpar->codec_tag;
      const AVRational sar = st->sample_aspect_ratio;
      if (ff::avcodec_parameters_copy(st->codecpar, ipar) < 0) Fail("avcodec_parameters_copy failed");
      if (tag) st->codecpar->codec_tag = tag;
      else if (!FormatAcceptsTag(oc->oformat, ipar->codec_id, ipar->codec_tag)) st->codecpar->codec_tag = 0;
      if (ost.Kind == AVMEDIA_TYPE_VIDEO && sar.num) st->sample_aspect_ratio = sar;
      else st->sample_aspect_ratio = ist.St->sample_aspect_ratio;
      if (ost.Kind == AVMEDIA_TYPE_AUDIO &&
          ((ipar->codec_id == AV_CODEC_ID_MP3 && ipar->block_align == 1) || ipar->codec_id == AV_CODEC_ID_AC3))
        st->codecpar->block_align = 0;
      // Camcorder audio has a fixed frame length the demuxer leaves unset; MP4 wants it.
      if (ost.Kind == AVMEDIA_TYPE_AUDIO && st->codecpar->frame_size <= 0) {
        if (ipar->codec_id == AV_CODEC_ID_AC3) st->codecpar->frame_size = 1536;
        else if (ipar->codec_id == AV_CODEC_ID_MP2) st->codecpar->frame_size = 1152;
      }
      st->time_base = ist.St->time_base;
      st->avg_frame_rate = ist.St->avg_frame_rate;
      st->r_frame_rate = ist.St->r_frame_rate;
    } else {
      ist.DecodingNeeded = true;
      ost.EncodingNeeded = true;
      AVCodecContext* enc = ost.Enc.get();
      switch (ost.Kind) {
        case AVMEDIA_TYPE_AUDIO:
          ost.Fifo.reset(ff::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
          if (!ost.Fifo) Fail("av_fifo_alloc fail");
          ost.AudioResample = ipar->sample_rate != enc->sample_rate || S.AudioSyncMethod > 1 ||
                              ipar->ch_layout.nb_channels != enc->ch_layout.nb_channels;
          break;
        case AVMEDIA_TYPE_VIDEO: {
          if (enc->pix_fmt == AV_PIX_FMT_NONE) Fail("Video pixel format is unknown, stream cannot be encoded");
          ost.Prep.CropTop = S.CropTop;
          ost.Prep.CropBottom = S.CropBottom;
          ost.Prep.CropLeft = S.CropLeft;
          ost.Prep.CropRight = S.CropRight;
          ost.Prep.VideoCrop = S.CropTop || S.CropBottom || S.CropLeft || S.CropRight;
          ost.Prep.OrigW = ipar->width;
          ost.Prep.OrigH = ipar->height;
          ost.Prep.OrigFmt = ipar->format;
          if (enc->width <= 0 || enc->height <= 0) {
            enc->width = ipar->width - ost.Prep.CropLeft - ost.Prep.CropRight;
            enc->height = ipar->height - ost.Prep.CropTop - ost.Prep.CropBottom;
          }
          ost.Prep.VideoResample = (ipar->width - ost.Prep.CropLeft - ost.Prep.CropRight) != enc->width ||
                              (ipar->height - ost.Prep.CropTop - ost.Prep.CropBottom) != enc->height || ipar->format != enc->pix_fmt;
          PlanDeinterlacing(ost, ist);
          if (!S.Filters.empty()) {
            try {
              BuildFilterGraph(ost, ist);
            } catch (const FFmpegException& e) {
              Fail(std::string("Error opening filters: ") + e.what());
            }
          }
          break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
          enc->time_base = AV_TIME_BASE_Q;
          if (!enc->width) {
            enc->width = ipar->width;
            enc->height = ipar->height;
          }
          break;
        default:
          Fail("invalid codec_type of output stream");
      }
      SetupPassLog(*this, ost, streamNumber);
    }
    ++streamNumber;
  }

  // Trimmed inputs whose video is copied start at a key frame: nothing before it can be decoded.
  for (auto& op : OutputStreams) {
    TInputStream& ist = *InputStreams[op->SourceIndex];
    TInputFile& in = InputFiles[ist.FileIndex];
    if (op->StreamCopy && op->Kind == AVMEDIA_TYPE_VIDEO && in.StartMark != kNoPts && !in.KeyFrameStart && !Joining)
      AlignStartToKeyFrame(in, ist.St->index);
  }

  auto logMapping = [this] {
    if (S.Verbose < 0) return;
    Log(AV_LOG_VERBOSE, "Stream mapping:\n");
    for (auto& op : OutputStreams) {
      TInputStream& ist = *InputStreams[op->SourceIndex];
      Log(AV_LOG_VERBOSE, "  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.St->index, op->FileIndex, op->Index,
          KindName(op->Kind));
      if (op->SyncIndex != op->SourceIndex) {
        TInputStream& sy = *InputStreams[op->SyncIndex];
        Log(AV_LOG_VERBOSE, " [sync #%d.%d (%s)]", sy.FileIndex, sy.St->index, KindName(sy.St->codecpar->codec_type));
      }
      Log(AV_LOG_VERBOSE, "\n");
    }
  };

  // 5. open the encoders
  const int threads = TCustomFFmpeg::CodecThreadCount();
  for (auto& op : OutputStreams) {
    TOutputStream& ost = *op;
    if (!ost.EncodingNeeded) continue;
    AVCodecContext* enc = ost.Enc.get();
    if (!ost.Codec) {
      const std::string msg = Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                     static_cast<int>(enc->codec_id), ost.FileIndex, ost.Index, KindName(ost.Kind));
      logMapping();
      Log(AV_LOG_ERROR, "%s\n", msg.c_str());
      Fail(msg);
    }
    enc->thread_count = threads;
    if (ost.Kind == AVMEDIA_TYPE_VIDEO && ost.Codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS))
      enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
      TInputStream& ist = *InputStreams[ost.SourceIndex];
      if (ist.St->codecpar->field_order != AV_FIELD_PROGRESSIVE && ist.St->codecpar->field_order != AV_FIELD_UNKNOWN &&
          (enc->flags & AV_CODEC_FLAG_INTERLACED_DCT))
        enc->field_order = ist.St->codecpar->field_order;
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
      logMapping();
      Log(AV_LOG_ERROR, "%s (%s)\n", msg.c_str(), ErrorText(ret).c_str());
      Fail(msg);
    }
    ost.Opened = true;
    if (ff::avcodec_parameters_from_context(ost.St->codecpar, enc) < 0) Fail("avcodec_parameters_from_context failed");
    ost.St->time_base = enc->time_base;
    if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
      ost.St->avg_frame_rate = enc->framerate;
      ost.St->r_frame_rate = enc->framerate;
    }
    ost.EncPkt = NewPacket();
    if (ost.Kind == AVMEDIA_TYPE_AUDIO) {
      ost.AudioFrame = NewFrame();
      if (enc->frame_size > 0 && !(ost.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        ost.AudioFrame->nb_samples = enc->frame_size;
        ost.AudioFrame->format = enc->sample_fmt;
        ff::av_channel_layout_copy(&ost.AudioFrame->ch_layout, &enc->ch_layout);
        ost.AudioFrame->sample_rate = enc->sample_rate;
        if (ff::av_frame_get_buffer(ost.AudioFrame.get(), 0) < 0) Fail("Out of memory in do_audio_out");
      }
    }
    // Options the encoder did not take are only reported.
    const AVDictionaryEntry* t = nullptr;
    while ((t = ff::av_dict_get(ost.EncOpts, "", t, AV_DICT_IGNORE_SUFFIX)))
      Log(AV_LOG_DEBUG, "Codec option '%s' not used by %s\n", t->key, ost.Codec->name);
  }

  // 6. open the decoders
  for (auto& ip : InputStreams) {
    TInputStream& ist = *ip;
    if (!ist.DecodingNeeded) continue;
    AVCodecParameters* par = ist.St->codecpar;
    const AVCodec* codec = ist.ForcedDecoder;
    AVFormatContext* ic = InputFiles[ist.FileIndex].Ctx;
    if (!codec && par->codec_type == AVMEDIA_TYPE_VIDEO && ic->video_codec) codec = ic->video_codec;
    if (!codec && par->codec_type == AVMEDIA_TYPE_AUDIO && ic->audio_codec) codec = ic->audio_codec;
    if (!codec && par->codec_type == AVMEDIA_TYPE_SUBTITLE && ic->subtitle_codec) codec = ic->subtitle_codec;
    if (!codec) codec = ff::avcodec_find_decoder(par->codec_id);
    if (!codec)
      Fail(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)", static_cast<int>(par->codec_id),
                  ist.FileIndex, ist.St->index, KindName(par->codec_type)));
    ist.Dec.reset(ff::avcodec_alloc_context3(codec));
    if (!ist.Dec) Fail("avcodec_alloc_context failed");
    AVCodecContext* dec = ist.Dec.get();
    ff::avcodec_parameters_to_context(dec, par);
    dec->pkt_timebase = ist.St->time_base;
    dec->thread_count = TCustomFFmpeg::DecoderThreadCount();
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    AVDictionary* opts = OptCtx.ApplyCodecOptions(dec, par->codec_type, false);
    int ret;
    {
      TCodecLockGuard lock;
      ret = ff::avcodec_open2(dec, codec, &opts);
    }
    ff::av_dict_free(&opts);
    if (ret < 0)
      Fail(Format("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex, ist.St->index,
                  KindName(par->codec_type)));
    ist.Decoded = NewFrame();
  }

  // 7. initial time stamps
  for (auto& ip : InputStreams) {
    TInputStream& ist = *ip;
    ist.Pts = 0;
    const AVRational fr = ist.St->avg_frame_rate;
    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist.St->codecpar->video_delay > 0 && fr.num && fr.den)
      ist.Pts = -static_cast<int64_t>(ist.St->codecpar->video_delay * AV_TIME_BASE / av_q2d(fr));
    ist.NextPts = kNoPts;
    ist.IsStart = true;
  }

  // 8. metadata maps and chapters
  for (auto& m : S.MetaMaps) {
    if (m.Out < 0 || m.Out >= static_cast<int>(OutputFiles.size()))
      Fail(Format("Invalid output file index %d map_meta_data(%d,%d)", m.Out, m.Out, m.In));
    if (m.In < 0 || m.In >= static_cast<int>(InputFiles.size()))
      Fail(Format("Invalid input file index %d map_meta_data(%d,%d)", m.In, m.Out, m.In));
    ff::av_dict_copy(&OutputFiles[m.Out].Ctx->metadata, InputFiles[m.In].Ctx->metadata, 0);
  }
  for (auto& in : InputFiles) {
    AVFormatContext* ic = in.Ctx;
    for (auto& of : OutputFiles) {
      if (of.Shared) continue;
      AVFormatContext* oc = of.Ctx;
      for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        const AVChapter* in_ch = ic->chapters[c];
        const int64_t ts_off = ff::av_rescale_q(S.StartTime - in.TsOffset, AV_TIME_BASE_Q, in_ch->time_base);
        const int64_t rt = S.RecordingTime == INT64_MAX ? INT64_MAX
                                                         : ff::av_rescale_q(S.RecordingTime, AV_TIME_BASE_Q, in_ch->time_base);
        if (in_ch->end < ts_off) continue;
        if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;
        auto** chapters = static_cast<AVChapter**>(ff::av_realloc(oc->chapters, sizeof(AVChapter*) * (oc->nb_chapters + 1)));
        if (!chapters) Fail("av_realloc fail");
        oc->chapters = chapters;
        auto* out = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
        if (!out) Fail("av_mallocz fail");
        out->id = in_ch->id;
        out->time_base = in_ch->time_base;
        out->start = std::max<int64_t>(0, in_ch->start - ts_off);
        out->end = rt == INT64_MAX ? in_ch->end - ts_off : std::min(rt, in_ch->end - ts_off);
        ff::av_dict_copy(&out->metadata, in_ch->metadata, 0);
        oc->chapters[oc->nb_chapters++] = out;
      }
    }
  }

  // 9. headers
  for (size_t o = 0; o < OutputFiles.size(); ++o) {
    TOutputFile& of = OutputFiles[o];
    if (of.Shared) continue;
    const int ret = ff::avformat_write_header(of.Ctx, &of.FormatOpts);
    if (ret < 0) {
      Log(AV_LOG_ERROR, "%s\n", ErrorText(ret).c_str());
      Fail(Format("Could not write header for output file #%d (incorrect codec parameters ?)", static_cast<int>(o)));
    }
    of.HeaderWritten = true;
    if (std::strcmp(of.Ctx->oformat->name, "rtp") == 0) {
      char sdp[2048];
      AVFormatContext* list[1] = {of.Ctx};
      ff::av_sdp_create(list, 1, sdp, sizeof sdp);
      Log(AV_LOG_INFO, "SDP:\r\n%s\n", sdp);
    }
  }
  // 10. stream mapping
  logMapping();
  Prepared = true;
}
