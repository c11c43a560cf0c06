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

// Every stream of every input, each discarded until an output stream takes it.
void BuildInputStreamTable(TEngineState& e) {
  e.InputStreams.clear();
  for (size_t f = 0; f < e.InputFiles.size(); ++f) {
    TInputFile& in = e.InputFiles[f];
    in.FirstStream = static_cast<int>(e.InputStreams.size());
    in.Eof = in.NoPacketNow = false;
    for (unsigned k = 0; k < in.Ctx->nb_streams; ++k) {
      auto ist = std::make_unique<TInputStream>();
      ist->FileIndex = static_cast<int>(f);
      ist->St = in.Ctx->streams[k];
      ist->Discard = true;
      if (e.S.RateEmu) ist->RateEmuStart = ff::av_gettime();
      e.InputStreams.push_back(std::move(ist));
    }
  }
}

bool InputHasStream(const TEngineState& e, int file, int stream) {
  return file >= 0 && file < static_cast<int>(e.InputFiles.size()) && stream >= 0 &&
         stream < static_cast<int>(e.InputFiles[file].Ctx->nb_streams);
}

// Every output file has a stream of its own, and explicit maps name one existing input per output stream.
void CheckOutputsAndMaps(const TEngineState& e) {
  for (size_t o = 0; o < e.OutputFiles.size(); ++o) {
    if (e.OutputFiles[o].Shared) continue;
    if (e.OutputFiles[o].Ctx->nb_streams == 0)
      Fail(Format("Output file #%d does not contain any stream", static_cast<int>(o)));
  }
  if (e.S.StreamMaps.empty()) return;
  if (e.S.StreamMaps.size() != e.OutputStreams.size())
    Fail("Number of stream maps must match number of output streams");
  for (auto& m : e.S.StreamMaps) {
    if (!InputHasStream(e, m.File, m.Stream)) Fail(Format("Could not find input stream #%d.%d", m.File, m.Stream));
    if (!InputHasStream(e, m.SyncFile, m.SyncStream))
      Fail(Format("Could not find sync stream #%d.%d", m.SyncFile, m.SyncStream));
  }
}

// Without maps: an input stream of the output's kind no other output took, the demuxer's preferred
// one first; failing that, any stream of that kind.
int PickInputStream(const TEngineState& e, const TOutputStream& ost) {
  int best = -1;
  int bestScore = -1;
  for (size_t f = 0; f < e.InputFiles.size(); ++f) {
    if (e.Joining && f != 0) continue;  // a joined output starts from the first input
    AVFormatContext* ic = e.InputFiles[f].Ctx;
    const int preferred = ff::av_find_best_stream(ic, ost.Kind, -1, -1, nullptr, 0);
    for (unsigned k = 0; k < ic->nb_streams; ++k) {
      const TInputStream& ist = *e.InputStreams[e.InputFiles[f].FirstStream + k];
      if (!ist.Discard || ist.St->discard == AVDISCARD_ALL || ist.St->codecpar->codec_type != ost.Kind) continue;
      const int score = (static_cast<int>(k) == preferred ? 2 : 1);
      if (score > bestScore) {
        bestScore = score;
        best = e.InputFiles[f].FirstStream + static_cast<int>(k);
      }
    }
  }
  if (best < 0 && e.S.ProgramId == 0 && !e.Joining) {
    for (size_t k = 0; k < e.InputStreams.size(); ++k)
      if (e.InputStreams[k]->St->codecpar->codec_type == ost.Kind) {
        best = static_cast<int>(k);
        break;
      }
  }
  if (best < 0)
    Fail(Format("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex, ost.Index,
                KindName(ost.Kind)));
  return best;
}

// Each output stream takes its input stream (and sync stream), by map or by kind.
void MapOutputStreams(TEngineState& e) {
  for (size_t i = 0; i < e.OutputStreams.size(); ++i) {
    TOutputStream& ost = *e.OutputStreams[i];
    if (!e.S.StreamMaps.empty()) {
      const auto& m = e.S.StreamMaps[i];
      const int idx = e.InputFiles[m.File].FirstStream + m.Stream;
      const AVMediaType itype = e.InputStreams[idx]->St->codecpar->codec_type;
      if (itype != ost.Kind)
        Fail(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.File, m.Stream, KindName(itype),
                    ost.FileIndex, ost.Index, KindName(ost.Kind)));
      ost.SourceIndex = idx;
      ost.SyncIndex = e.InputFiles[m.SyncFile].FirstStream + m.SyncStream;
    } else {
      ost.SourceIndex = ost.SyncIndex = PickInputStream(e, ost);
    }
    e.InputStreams[ost.SourceIndex]->Discard = false;
    e.InputStreams[ost.SourceIndex]->Outputs.push_back(&ost);
  }
}

// A copied stream is never decoded, so nothing that works on decoded frames or samples may ask for it.
void CheckCopyAllowed(const TEngineState& e, const TOutputStream& ost, bool videoHooks, bool previews) {
  if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
    if (videoHooks) Fail("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
    if (e.FrameHooksUsed) Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (previews) Fail("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
  } else if (ost.Kind == AVMEDIA_TYPE_AUDIO) {
    if (e.S.AudioVolume != 256) Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
    if (e.AudioHookEnabled()) Fail("-acodec copy and AudioHook are incompatible (frames are not decoded)");
  } else if (ost.Kind != AVMEDIA_TYPE_SUBTITLE) {
    Fail("invalid codec_type of output stream");
  }
}

// The output stream takes the input's parameters; a codec tag or aspect ratio set on the output stays.
void CopyStreamParameters(const TEngineState& e, TOutputStream& ost, const TInputStream& ist) {
  AVStream* st = ost.St;
  const AVCodecParameters* ipar = ist.St->codecpar;
  const AVFormatContext* oc = e.OutputFiles[ost.FileIndex].Ctx;
  const uint32_t tag = st->codecpar->codec_tag;
  const AVRational sar = st->sample_aspect_ratio;
  if (ff::avcodec_parameters_copy(st->codecpar, ipar) < 0) Fail("avcodec_parameters_copy failed");
  if (tag)
    st->codecpar->codec_tag = tag;
  else if (!FormatAcceptsTag(oc->oformat, ipar->codec_id, ipar->codec_tag))
    st->codecpar->codec_tag = 0;
  if (ost.Kind == AVMEDIA_TYPE_VIDEO && sar.num)
    st->sample_aspect_ratio = sar;
  else
    st->sample_aspect_ratio = ist.St->sample_aspect_ratio;
  if (ost.Kind == AVMEDIA_TYPE_AUDIO &&
      ((ipar->codec_id == AV_CODEC_ID_MP3 && ipar->block_align == 1) || ipar->codec_id == AV_CODEC_ID_AC3))
    st->codecpar->block_align = 0;
  // Camcorder audio has a fixed frame length the demuxer leaves unset; MP4 wants it.
  if (ost.Kind == AVMEDIA_TYPE_AUDIO && st->codecpar->frame_size <= 0) {
    if (ipar->codec_id == AV_CODEC_ID_AC3)
      st->codecpar->frame_size = 1536;
    else if (ipar->codec_id == AV_CODEC_ID_MP2)
      st->codecpar->frame_size = 1152;
  }
  st->time_base = ist.St->time_base;
  st->avg_frame_rate = ist.St->avg_frame_rate;
  st->r_frame_rate = ist.St->r_frame_rate;
}

void SetUpAudioEncoding(const TEngineState& e, TOutputStream& ost, const AVCodecParameters* ipar) {
  const AVCodecContext* enc = ost.Enc.get();
  ost.Fifo.reset(ff::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
  if (!ost.Fifo) Fail("av_fifo_alloc fail");
  ost.AudioResample = ipar->sample_rate != enc->sample_rate || e.S.AudioSyncMethod > 1 ||
                      ipar->ch_layout.nb_channels != enc->ch_layout.nb_channels;
}

// Crop, picture size (the cropped input's when none was asked for), deinterlacing and the "vf" graph.
void SetUpVideoEncoding(TEngineState& e, TOutputStream& ost, TInputStream& ist) {
  AVCodecContext* enc = ost.Enc.get();
  const AVCodecParameters* ipar = ist.St->codecpar;
  if (enc->pix_fmt == AV_PIX_FMT_NONE) Fail("Video pixel format is unknown, stream cannot be encoded");
  ost.Prep.CropTop = e.S.CropTop;
  ost.Prep.CropBottom = e.S.CropBottom;
  ost.Prep.CropLeft = e.S.CropLeft;
  ost.Prep.CropRight = e.S.CropRight;
  ost.Prep.VideoCrop = e.S.CropTop || e.S.CropBottom || e.S.CropLeft || e.S.CropRight;
  ost.Prep.OrigW = ipar->width;
  ost.Prep.OrigH = ipar->height;
  ost.Prep.OrigFmt = ipar->format;
  if (enc->width <= 0 || enc->height <= 0) {
    enc->width = ipar->width - ost.Prep.CropLeft - ost.Prep.CropRight;
    enc->height = ipar->height - ost.Prep.CropTop - ost.Prep.CropBottom;
  }
  ost.Prep.VideoResample = (ipar->width - ost.Prep.CropLeft - ost.Prep.CropRight) != enc->width ||
                           (ipar->height - ost.Prep.CropTop - ost.Prep.CropBottom) != enc->height ||
                           ipar->format != enc->pix_fmt;
  e.PlanDeinterlacing(ost, ist);
  if (!e.S.Filters.empty()) {
    try {
      e.BuildFilterGraph(ost, ist);
    } catch (const FFmpegException& err) {
      Fail(std::string("Error opening filters: ") + err.what());
    }
  }
}

void SetUpSubtitleEncoding(TOutputStream& ost, const AVCodecParameters* ipar) {
  AVCodecContext* enc = ost.Enc.get();
  enc->time_base = AV_TIME_BASE_Q;
  if (!enc->width) {
    enc->width = ipar->width;
    enc->height = ipar->height;
  }
}

// `streamNumber` counts all output streams and names the two-pass log.
void SetUpEncoding(TEngineState& e, TOutputStream& ost, TInputStream& ist, int streamNumber) {
  ist.DecodingNeeded = true;
  ost.EncodingNeeded = true;
  switch (ost.Kind) {
    case AVMEDIA_TYPE_AUDIO:
      SetUpAudioEncoding(e, ost, ist.St->codecpar);
      break;
    case AVMEDIA_TYPE_VIDEO:
      SetUpVideoEncoding(e, ost, ist);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      SetUpSubtitleEncoding(ost, ist.St->codecpar);
      break;
    default:
      Fail("invalid codec_type of output stream");
  }
  SetupPassLog(e, ost, streamNumber);
}

// Each output stream takes its input's metadata and disposition, then is set up for copy or for encoding.
void SetUpOutputStreams(TEngineState& e) {
  const bool videoHooks = (e.VideoInputHookEnabled() || e.VideoOutputHookEnabled());
  const bool previews = e.Owner.Preview.load() || e.Owner.PreviewBitmap.load();
  int streamNumber = 0;
  for (auto& op : e.OutputStreams) {
    TOutputStream& ost = *op;
    TInputStream& ist = *e.InputStreams[ost.SourceIndex];
    ff::av_dict_copy(&ost.St->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
    ost.St->disposition = ist.St->disposition;
    if (ost.StreamCopy) {
      if (ist.St->codecpar->extradata_size < 0) Fail("icodec.extradata_size is invalid (too large)");
      CheckCopyAllowed(e, ost, videoHooks, previews);
      CopyStreamParameters(e, ost, ist);
    } else {
      SetUpEncoding(e, ost, ist, streamNumber);
    }
    ++streamNumber;
  }
}

// Trimmed inputs whose video is copied start at a key frame: nothing before it can be decoded.
void AlignCopiedStartsToKeyFrames(TEngineState& e) {
  for (auto& op : e.OutputStreams) {
    TInputStream& ist = *e.InputStreams[op->SourceIndex];
    TInputFile& in = e.InputFiles[ist.FileIndex];
    if (op->StreamCopy && op->Kind == AVMEDIA_TYPE_VIDEO && in.StartMark != kNoPts && !in.KeyFrameStart && !e.Joining)
      e.AlignStartToKeyFrame(in, ist.St->index);
  }
}

void LogStreamMapping(const TEngineState& e) {
  if (e.S.Verbose < 0) return;
  Log(AV_LOG_VERBOSE, "Stream mapping:\n");
  for (auto& op : e.OutputStreams) {
    const TInputStream& ist = *e.InputStreams[op->SourceIndex];
    Log(AV_LOG_VERBOSE, "  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.St->index, op->FileIndex, op->Index,
        KindName(op->Kind));
    if (op->SyncIndex != op->SourceIndex) {
      const TInputStream& sy = *e.InputStreams[op->SyncIndex];
      Log(AV_LOG_VERBOSE, " [sync #%d.%d (%s)]", sy.FileIndex, sy.St->index, KindName(sy.St->codecpar->codec_type));
    }
    Log(AV_LOG_VERBOSE, "\n");
  }
}

// An encoder that cannot be had: the mapping and `logged` go to the log first, so the reader sees
// which stream it was.
[[noreturn]] void FailOpeningEncoder(const TEngineState& e, const std::string& message, const std::string& logged) {
  LogStreamMapping(e);
  Log(AV_LOG_ERROR, "%s\n", logged.c_str());
  Fail(message);
}

void OpenEncoder(const TEngineState& e, TOutputStream& ost, int threads) {
  AVCodecContext* enc = ost.Enc.get();
  if (!ost.Codec) {
    const std::string msg = Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                   static_cast<int>(enc->codec_id), ost.FileIndex, ost.Index, KindName(ost.Kind));
    FailOpeningEncoder(e, msg, msg);
  }
  enc->thread_count = threads;
  if (ost.Kind == AVMEDIA_TYPE_VIDEO &&
      ost.Codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS))
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
    const AVCodecParameters* ipar = e.InputStreams[ost.SourceIndex]->St->codecpar;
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
    FailOpeningEncoder(e, msg, msg + " (" + ErrorText(ret) + ")");
  }
  ost.Opened = true;
}

// The opened encoder's parameters go to the output stream; its packet and, for a fixed audio frame
// size, its frame are allocated.
void AdoptEncoderParameters(TOutputStream& ost) {
  const AVCodecContext* enc = ost.Enc.get();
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
}

void OpenEncoders(TEngineState& e, int threads) {
  for (auto& op : e.OutputStreams) {
    TOutputStream& ost = *op;
    if (!ost.EncodingNeeded) continue;
    OpenEncoder(e, ost, threads);
    AdoptEncoderParameters(ost);
    // Options the encoder did not take are only reported.
    const AVDictionaryEntry* t = nullptr;
    while ((t = ff::av_dict_get(ost.EncOpts, "", t, AV_DICT_IGNORE_SUFFIX)))
      Log(AV_LOG_DEBUG, "Codec option '%s' not used by %s\n", t->key, ost.Codec->name);
  }
}

// The decoder forced by option, else the input format's for the kind, else the one for the codec id.
const AVCodec* FindDecoder(const TEngineState& e, const TInputStream& ist) {
  const AVCodecParameters* par = ist.St->codecpar;
  const AVCodec* codec = ist.ForcedDecoder;
  const AVFormatContext* ic = e.InputFiles[ist.FileIndex].Ctx;
  if (!codec && par->codec_type == AVMEDIA_TYPE_VIDEO && ic->video_codec) codec = ic->video_codec;
  if (!codec && par->codec_type == AVMEDIA_TYPE_AUDIO && ic->audio_codec) codec = ic->audio_codec;
  if (!codec && par->codec_type == AVMEDIA_TYPE_SUBTITLE && ic->subtitle_codec) codec = ic->subtitle_codec;
  if (!codec) codec = ff::avcodec_find_decoder(par->codec_id);
  if (!codec)
    Fail(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)", static_cast<int>(par->codec_id),
                ist.FileIndex, ist.St->index, KindName(par->codec_type)));
  return codec;
}

void OpenDecoder(TEngineState& e, TInputStream& ist, int threads) {
  const AVCodec* codec = FindDecoder(e, ist);
  const AVCodecParameters* par = ist.St->codecpar;
  ist.Dec.reset(ff::avcodec_alloc_context3(codec));
  if (!ist.Dec) Fail("avcodec_alloc_context failed");
  AVCodecContext* dec = ist.Dec.get();
  ff::avcodec_parameters_to_context(dec, par);
  dec->pkt_timebase = ist.St->time_base;
  dec->thread_count = threads;
  dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  AVDictionary* opts = e.OptCtx.ApplyCodecOptions(dec, par->codec_type, false);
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

void OpenDecoders(TEngineState& e, int threads) {
  for (auto& ip : e.InputStreams)
    if (ip->DecodingNeeded) OpenDecoder(e, *ip, threads);
}

// Video with a decoder delay starts that many pictures before time 0.
void SetInitialTimestamps(TEngineState& e) {
  for (auto& ip : e.InputStreams) {
    TInputStream& ist = *ip;
    ist.Pts = 0;
    const AVRational fr = ist.St->avg_frame_rate;
    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist.St->codecpar->video_delay > 0 && fr.num && fr.den)
      ist.Pts = -static_cast<int64_t>(ist.St->codecpar->video_delay * AV_TIME_BASE / av_q2d(fr));
    ist.NextPts = kNoPts;
    ist.IsStart = true;
  }
}

void ApplyMetadataMaps(TEngineState& e) {
  for (auto& m : e.S.MetaMaps) {
    if (m.Out < 0 || m.Out >= static_cast<int>(e.OutputFiles.size()))
      Fail(Format("Invalid output file index %d map_meta_data(%d,%d)", m.Out, m.Out, m.In));
    if (m.In < 0 || m.In >= static_cast<int>(e.InputFiles.size()))
      Fail(Format("Invalid input file index %d map_meta_data(%d,%d)", m.In, m.Out, m.In));
    ff::av_dict_copy(&e.OutputFiles[m.Out].Ctx->metadata, e.InputFiles[m.In].Ctx->metadata, 0);
  }
}

// The input's chapters that fall inside the converted span, moved to the output's time line.
void CopyChapters(const TEngineState& e, const TInputFile& in, AVFormatContext* oc) {
  const AVFormatContext* ic = in.Ctx;
  for (unsigned c = 0; c < ic->nb_chapters; ++c) {
    const AVChapter* in_ch = ic->chapters[c];
    const int64_t ts_off = ff::av_rescale_q(e.S.StartTime - in.TsOffset, AV_TIME_BASE_Q, in_ch->time_base);
    const int64_t rt = e.S.RecordingTime == INT64_MAX
                           ? INT64_MAX
                           : ff::av_rescale_q(e.S.RecordingTime, AV_TIME_BASE_Q, in_ch->time_base);
    if (in_ch->end < ts_off) continue;
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;
    auto** chapters =
        static_cast<AVChapter**>(ff::av_realloc(oc->chapters, sizeof(AVChapter*) * (oc->nb_chapters + 1)));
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

void CopyAllChapters(const TEngineState& e) {
  for (auto& in : e.InputFiles)
    for (auto& of : e.OutputFiles)
      if (!of.Shared) CopyChapters(e, in, of.Ctx);
}

void WriteHeaders(TEngineState& e) {
  for (size_t o = 0; o < e.OutputFiles.size(); ++o) {
    TOutputFile& of = e.OutputFiles[o];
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
  BuildInputStreamTable(*this);
  CheckOutputsAndMaps(*this);
  MapOutputStreams(*this);
  SetUpOutputStreams(*this);
  AlignCopiedStartsToKeyFrames(*this);
  // The thread counts are taken as the run starts (they follow the number of running tasks).
  OpenEncoders(*this, TCustomFFmpeg::CodecThreadCount());
  OpenDecoders(*this, TCustomFFmpeg::DecoderThreadCount());
  SetInitialTimestamps(*this);
  ApplyMetadataMaps(*this);
  CopyAllChapters(*this);
  WriteHeaders(*this);
  LogStreamMapping(*this);
  Prepared = true;
}
