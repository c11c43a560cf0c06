// Opening the input and output files, adding output streams, and preparing a transcoding run:
// stream mapping, copy or encode, crop and scale, encoders and decoders, chapters, headers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "engine/transcode/FFEngine.h"
#include "medialib/SpannedIO.h"
#include "medialib/UnicodeIO.h"
#include "probe/RecordingDate.h"

using namespace engine;

namespace {
// How far before a trim's start decoding begins: a camcorder's group of pictures is at most
// about a second long; two cover it with room.
constexpr int64_t kTrimPrerollUs = 3 * AV_TIME_BASE;
}  // namespace

namespace {

// Looks a codec up by name, with the experimental-codec refusal.
// `strict` is the codec defaults' "strict" value: experimental codecs need -2 ("experimental").
const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder, int64_t strict) {
  const char* kind = encoder ? "encoder" : "decoder";
  const AVCodec* codec =
      encoder ? ff::avcodec_find_encoder_by_name(name.c_str()) : ff::avcodec_find_decoder_by_name(name.c_str());
  if (!codec) Fail(Format("Unknown %s '%s'", kind, name.c_str()));
  if (codec->type != type) Fail(Format("Invalid %s type '%s'", kind, name.c_str()));
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string msg = Format(
        "%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want to use it.",
        kind, name.c_str());
    const AVCodec* other = encoder ? ff::avcodec_find_encoder(codec->id) : ff::avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      msg += Format("\r\nOr use the non experimental %s '%s'.", kind, other->name);
    Fail(msg);
  }
  return codec;
}

uint32_t Tag4(const std::string& s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

bool IsTextSubtitle(AVCodecID id) {
  const AVCodecDescriptor* d = ff::avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// Muxers whose default video codec is a picture codec (mp3, flac: cover art) want no video.
bool DefaultVideoIsPicture(const AVOutputFormat* fmt) {
  if (fmt->video_codec != AV_CODEC_ID_PNG && fmt->video_codec != AV_CODEC_ID_MJPEG) return false;
  const std::string name = fmt->name;
  return name.find("image2") == std::string::npos && name != "apng" && name != "mjpeg" && name != "mpjpeg" &&
         name != "avi" && name != "mov";
}

void SetLanguage(AVStream* st, const std::string& lang) {
  if (!lang.empty()) ff::av_dict_set(&st->metadata, "language", lang.c_str(), 0);
}

void ParseRcOverride(AVCodecContext* enc, const std::string& text) {
  if (text.empty()) return;
  std::vector<RcOverride> items;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    int start = 0, stop = 0, q = 0;
    if (std::sscanf(item.c_str(), "%d,%d,%d", &start, &stop, &q) != 3) Fail("error parsing rc_override");
    RcOverride o{};
    o.start_frame = start;
    o.end_frame = stop;
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -q / 100.0f;
    }
    items.push_back(o);
    pos = end + 1;
  }
  enc->rc_override = static_cast<RcOverride*>(ff::av_mallocz(sizeof(RcOverride) * items.size()));
  if (!enc->rc_override) Fail("av_mallocz fail");
  std::memcpy(enc->rc_override, items.data(), sizeof(RcOverride) * items.size());
  enc->rc_override_count = static_cast<int>(items.size());
}

uint16_t* CopyMatrix(const std::vector<uint16_t>& m) {
  if (m.size() != 64) return nullptr;
  auto* p = static_cast<uint16_t*>(ff::av_malloc(64 * sizeof(uint16_t)));
  if (p) std::memcpy(p, m.data(), 64 * sizeof(uint16_t));
  return p;
}

bool HasStreamOfKind(AVFormatContext* ic, AVMediaType type) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == type) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open input

void TEngineState::OpenInput(const std::string& fileName, const std::vector<std::string>& spannedFiles) {
  if (InputFiles.size() >= kMaxFiles) Fail(Format("max input files %d reached", kMaxFiles));
  const AVInputFormat* fmt = nullptr;
  if (!S.ForcedFormat.empty()) {
    fmt = ff::av_find_input_format(S.ForcedFormat.c_str());
    if (!fmt) Fail(Format("Unknown input format: \"%s\"", S.ForcedFormat.c_str()));
    S.ForcedFormat.clear();
  }
  AVFormatContext* ic = ff::avformat_alloc_context();
  if (!ic) Fail("avformat_alloc_context failed");
  AVDictionary* opts = FormatDict(false);
  struct Guard {
    AVFormatContext*& ic;
    AVDictionary*& opts;
    ~Guard() {
      if (ic) CloseInputFormat(&ic);
      ff::av_dict_free(&opts);
    }
  } guard{ic, opts};

  // Parameters for raw demuxers (a transport stream ignores them).
  if (fmt) {
    if (S.AudioSampleRate > 0) ff::av_dict_set_int(&opts, "sample_rate", S.AudioSampleRate, 0);
    if (S.AudioChannels > 0) ff::av_dict_set_int(&opts, "channels", S.AudioChannels, 0);
    if (S.FrameRate.num && S.FrameRate.den)
      ff::av_dict_set(&opts, "framerate", Format("%d/%d", S.FrameRate.num, S.FrameRate.den).c_str(), 0);
    if (S.FrameWidth && S.FrameHeight)
      ff::av_dict_set(&opts, "video_size", Format("%dx%d", S.FrameWidth, S.FrameHeight).c_str(), 0);
    if (S.PixFmt >= 0)
      ff::av_dict_set(&opts, "pixel_format", ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(S.PixFmt)), 0);
    if (S.VideoChannel) ff::av_dict_set_int(&opts, "channel", S.VideoChannel, 0);
    if (!S.VideoStandard.empty()) ff::av_dict_set(&opts, "standard", S.VideoStandard.c_str(), 0);
  }

  const AVCodec* forced[3] = {};
  if (!S.VideoCodecName.empty() && !S.VideoStreamCopy)
    forced[0] = FindCodecByName(S.VideoCodecName, AVMEDIA_TYPE_VIDEO, false,
                                OptCtx.CodecDefaultInt(AVMEDIA_TYPE_VIDEO, "strict"));
  if (!S.AudioCodecName.empty() && !S.AudioStreamCopy)
    forced[1] = FindCodecByName(S.AudioCodecName, AVMEDIA_TYPE_AUDIO, false,
                                OptCtx.CodecDefaultInt(AVMEDIA_TYPE_AUDIO, "strict"));
  if (!S.SubtitleCodecName.empty() && !S.SubtitleStreamCopy)
    forced[2] = FindCodecByName(S.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false,
                                OptCtx.CodecDefaultInt(AVMEDIA_TYPE_SUBTITLE, "strict"));
  if (forced[0]) {
    ic->video_codec = forced[0];
    ic->video_codec_id = forced[0]->id;
  }
  if (forced[1]) {
    ic->audio_codec = forced[1];
    ic->audio_codec_id = forced[1]->id;
  }
  if (forced[2]) {
    ic->subtitle_codec = forced[2];
    ic->subtitle_codec_id = forced[2]->id;
  }
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  if (S.PgmYuv) ic->video_codec_id = AV_CODEC_ID_PGMYUV;
  if (S.LoopInput) ff::av_dict_set(&opts, "loop", "1", 0);

  int ret;
  if (spannedFiles.empty()) {
    ret = OpenInputFormat(&ic, FileNameForFFmpeg(fileName), fmt, &opts);
  } else {
    std::vector<std::string> pieces{fileName};
    pieces.insert(pieces.end(), spannedFiles.begin(), spannedFiles.end());
    ret = OpenSpannedInputFormat(&ic, pieces, fmt, &opts);
  }
  if (ret < 0) {
    ic = nullptr;  // freed on failure
    Fail(fileName + ": " + ErrorText(ret));
  }

  if (S.ProgramId > 0) {
    bool found = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* prog = ic->programs[p];
      if (prog->id != S.ProgramId) continue;
      found = true;
      for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
        ic->streams[prog->stream_index[k]]->discard = AVDISCARD_DEFAULT;
    }
    if (!found) Fail("Specified program id not found");
    S.ProgramId = 0;
  }

  {
    TCodecLockGuard lock;
    ret = ff::avformat_find_stream_info(ic, nullptr);
  }
  if (ret < 0 && S.Verbose >= 0) {
    Log(AV_LOG_VERBOSE, "%s: could not find codec parameters\n", fileName.c_str());
    Fail(Format("%s: could not find codec parameters", fileName.c_str()));
  }

  const int64_t startMark = S.StartTime;
  int64_t timestamp = S.StartTime;
  if (ic->start_time != kNoPts) timestamp += ic->start_time;
  if (S.StartTime != 0) {
    // A little before the start: a seek in a transport stream lands on any packet, and the
    // pictures up to the next key frame would be lost. What is read before the start has
    // negative times and is dropped on the way out.
    ret = ff::av_seek_frame(ic, -1, timestamp - kTrimPrerollUs, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && S.Verbose > 0)
      Log(AV_LOG_VERBOSE, "%s: could not seek to position %0.3f\n", fileName.c_str(), timestamp / 1e6);
  }
  S.StartTime = 0;

  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        S.FrameWidth = par->width;
        S.FrameHeight = par->height;
        S.PixFmt = par->format < 0 ? 0 : par->format;
        const AVRational sar = ff::av_guess_sample_aspect_ratio(ic, st, nullptr);
        if (par->width && par->height) {
          const double s = sar.num && sar.den ? av_q2d(sar) : 1.0;
          S.AspectRatio = par->width * s / par->height;
        } else {
          S.AspectRatio = 4.0 / 3.0;
        }
        AVRational rate = st->r_frame_rate;
        const AVRational guessed = ff::av_guess_frame_rate(ic, st, nullptr);
        const AVRational ctb = ff::av_stream_get_codec_timebase(st);
        if (ctb.num && ctb.den && rate.num && rate.den) {
          const int ticks = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_MPEG2VIDEO ? 2 : 1;
          const AVRational codecRate{ctb.den, ctb.num * ticks};
          if (av_cmp_q(codecRate, rate) != 0 && S.Verbose >= 0)
            Log(AV_LOG_INFO,
                "\nSeems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
                "(%d/%d)\n",
                static_cast<int>(i), av_q2d(codecRate), codecRate.num, codecRate.den, av_q2d(rate), rate.num, rate.den);
        }
        if (guessed.num && guessed.den) rate = guessed;
        S.FrameRate = rate;
        S.FrameRateGiven = false;
        if (S.VideoDisable)
          st->discard = AVDISCARD_ALL;
        else if (S.VideoDiscard)
          st->discard = static_cast<AVDiscard>(S.VideoDiscard);
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        S.AudioChannels = par->ch_layout.nb_channels;
        S.AudioSampleRate = par->sample_rate;
        S.SampleFmt = par->format;
        if (S.AudioDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (S.SubtitleDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      default:
        Fail("invalid codec_type");
    }
  }

  TInputFile in;
  in.FileName = fileName;
  in.Duration = ic->duration;
  if (ic->duration != kNoPts && ic->duration > S.ExpectedTotalDuration) S.ExpectedTotalDuration = ic->duration;
  in.TsOffset = S.InputTsOffset - (S.CopyTs ? 0 : timestamp);
  if (startMark != 0 && !S.CopyTs) in.StartMark = startMark;
  in.SkippedStart = timestamp - (ic->start_time != kNoPts ? ic->start_time : 0);
  for (int k = 0; k < kMaxStreams; ++k) in.TsScale[k] = S.InputTsScale[k];
  std::fill(std::begin(S.InputTsScale), std::end(S.InputTsScale), 0.0);
  if (S.Verbose >= 0) ff::av_dump_format(ic, static_cast<int>(InputFiles.size()), fileName.c_str(), 0);
  in.Ctx = ic;
  ic = nullptr;
  InputFiles.push_back(std::move(in));
  S.VideoCodecName.clear();
  S.AudioCodecName.clear();
  S.SubtitleCodecName.clear();
  S.VideoDisable = S.AudioDisable = S.SubtitleDisable = false;
}

// ---------------------------------------------------------------------------------------------
// Output streams

namespace {
TOutputStream& AddStream(TEngineState& e, AVFormatContext* oc, AVMediaType kind) {
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (!st) Fail("Could not alloc stream");
  const int index = static_cast<int>(oc->nb_streams) - 1;
  st->id = index < kMaxStreams ? e.S.StreamIdMap[index] : 0;
  auto ost = std::make_unique<TOutputStream>();
  ost->St = st;
  ost->Kind = kind;
  ost->Index = index;
  ost->FileIndex = static_cast<int>(e.OutputFiles.size());  // the file being opened is appended after
  for (auto& of : e.OutputFiles)
    if (of.Ctx == oc) ost->FileIndex = static_cast<int>(&of - e.OutputFiles.data());
  const auto& bsfs = kind == AVMEDIA_TYPE_VIDEO   ? e.S.VideoBsfs
                     : kind == AVMEDIA_TYPE_AUDIO ? e.S.AudioBsfs
                                                  : e.S.SubtitleBsfs;
  for (const auto& name : bsfs) {
    AVBSFContext* bsf = nullptr;
    const int ret = ff::av_bsf_list_parse_str(name.c_str(), &bsf);
    BsfPtr owned(bsf);
    if (ret < 0 || !bsf) Fail(Format("Unknown bitstream filter %s", name.c_str()));
    ost->Bsfs.push_back(std::move(owned));
  }
  e.OutputStreams.push_back(std::move(ost));
  return *e.OutputStreams.back();
}

const AVCodec* EncoderFor(AVFormatContext* oc, const std::string& name, AVMediaType kind, int64_t strict) {
  if (!name.empty()) return FindCodecByName(name, kind, true, strict);
  const AVCodecID id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, kind);
  const AVCodec* codec = ff::avcodec_find_encoder(id);
  if (!codec)
    Fail(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", static_cast<int>(id), 0,
                static_cast<int>(oc->nb_streams) - 1, KindName(kind)));
  return codec;
}
}  // namespace

void TEngineState::NewVideoStream(AVFormatContext* oc) {
  TOutputStream& ost = AddStream(*this, oc, AVMEDIA_TYPE_VIDEO);
  AVStream* st = ost.St;
  if (S.VideoStreamCopy) {
    ost.StreamCopy = true;
    if (S.AspectRatio > 0 && S.FrameWidth && S.FrameHeight)
      st->sample_aspect_ratio = ff::av_d2q(S.AspectRatio * S.FrameHeight / S.FrameWidth, 255);
  } else {
    const AVCodec* codec =
        EncoderFor(oc, S.VideoCodecName, AVMEDIA_TYPE_VIDEO, OptCtx.CodecDefaultInt(AVMEDIA_TYPE_VIDEO, "strict"));
    ost.Codec = codec;
    ost.Enc.reset(ff::avcodec_alloc_context3(codec));
    if (!ost.Enc) Fail("avcodec_alloc_context failed");
    AVCodecContext* enc = ost.Enc.get();
    if ((S.VideoGlobalHeader & 1) || (S.VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
      enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ost.EncOpts = OptCtx.ApplyCodecOptions(enc, AVMEDIA_TYPE_VIDEO, true);
    AVRational rate = S.FrameRate.num && S.FrameRate.den ? S.FrameRate : AVRational{25, 1};
    if (codec->supported_framerates && !S.ForceFps)
      rate = codec->supported_framerates[ff::av_find_nearest_q_idx(rate, codec->supported_framerates)];
    // Encoders limit the time base terms (mpeg4: 16 bits).
    AVRational tb = av_inv_q(rate);
    ff::av_reduce(&tb.num, &tb.den, tb.num, tb.den, 65535);
    enc->time_base = tb;
    enc->framerate = av_inv_q(tb);
    enc->width = S.FrameWidth;
    enc->height = S.FrameHeight;
    const double sarValue =
        S.FrameWidth && S.FrameHeight ? S.AspectRatio * S.FrameHeight / S.FrameWidth : S.AspectRatio * 3.0 / 4.0;
    if (sarValue > 0) enc->sample_aspect_ratio = ff::av_d2q(sarValue, 255);
    st->sample_aspect_ratio = enc->sample_aspect_ratio;
    AVPixelFormat pix = static_cast<AVPixelFormat>(S.PixFmt);
    if (codec->pix_fmts) {
      bool listed = false;
      for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) listed |= *p == pix;
      const bool mjpegKeep = codec->id == AV_CODEC_ID_MJPEG && enc->strict_std_compliance < 0 &&
                             (pix == AV_PIX_FMT_YUV420P || pix == AV_PIX_FMT_YUV422P);
      if (!listed && !mjpegKeep) pix = codec->pix_fmts[0];
    }
    if (pix < 0) pix = AV_PIX_FMT_YUV420P;
    enc->pix_fmt = pix;
    if (S.IntraOnly) enc->gop_size = 0;
    if (S.QScale > 0 || S.SameQuality) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * (S.QScale > 0 ? S.QScale : 1));
    }
    if (auto* m = CopyMatrix(S.IntraMatrix)) enc->intra_matrix = m;
    if (auto* m = CopyMatrix(S.InterMatrix)) enc->inter_matrix = m;
    ParseRcOverride(enc, S.RcOverride);
    if (!enc->rc_initial_buffer_occupancy) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    enc->intra_dc_precision = S.IntraDcPrecision - 8;
    if (S.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
    if (S.DoPass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (S.DoPass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
    if (!S.VideoTag.empty()) enc->codec_tag = Tag4(S.VideoTag);
    ost.TopFieldFirst = S.TopFieldFirst;
  }
  if (S.VideoGlobalHeader & 2) {  // local headers: repeat the extradata in key frames
    AVBSFContext* bsf = nullptr;
    if (ff::av_bsf_list_parse_str("dump_extra", &bsf) >= 0 && bsf) ost.Bsfs.emplace_back(bsf);
  }
  if (!S.VideoTag.empty()) st->codecpar->codec_tag = Tag4(S.VideoTag);
  ost.MaxFrames = S.MaxFrames[0];
  SetLanguage(st, S.VideoLanguage);
  S.VideoLanguage.clear();
  S.VideoCodecName.clear();
  S.VideoStreamCopy = false;
  S.VideoDisable = false;
  S.PixFmt = -1;
}

void TEngineState::NewAudioStream(AVFormatContext* oc) {
  TOutputStream& ost = AddStream(*this, oc, AVMEDIA_TYPE_AUDIO);
  AVStream* st = ost.St;
  if (S.AudioStreamCopy) {
    ost.StreamCopy = true;
  } else {
    const AVCodec* codec =
        EncoderFor(oc, S.AudioCodecName, AVMEDIA_TYPE_AUDIO, OptCtx.CodecDefaultInt(AVMEDIA_TYPE_AUDIO, "strict"));
    ost.Codec = codec;
    ost.Enc.reset(ff::avcodec_alloc_context3(codec));
    if (!ost.Enc) Fail("avcodec_alloc_context failed");
    AVCodecContext* enc = ost.Enc.get();
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ost.EncOpts = OptCtx.ApplyCodecOptions(enc, AVMEDIA_TYPE_AUDIO, true);
    if (S.AudioQScale > -99999) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * S.AudioQScale);
    }
    const int channels = S.AudioChannels > 0 ? S.AudioChannels : 2;
    ff::av_channel_layout_uninit(&enc->ch_layout);
    ff::av_channel_layout_default(&enc->ch_layout, channels);
    if (codec->ch_layouts) {  // encoders with a fixed layout list (ac3, mp2): a listed layout of that count
      bool listed = false;
      for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
        listed |= ff::av_channel_layout_compare(l, &enc->ch_layout) == 0;
      if (!listed)
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
          if (l->nb_channels == channels) {
            ff::av_channel_layout_copy(&enc->ch_layout, l);
            break;
          }
    }
    AVSampleFormat fmt = static_cast<AVSampleFormat>(S.SampleFmt);
    if (codec->sample_fmts) {
      bool listed = false;
      for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) listed |= *p == fmt;
      if (!listed) fmt = codec->sample_fmts[0];
    }
    if (fmt < 0) fmt = AV_SAMPLE_FMT_S16;
    enc->sample_fmt = fmt;
    int rate = S.AudioSampleRate > 0 ? S.AudioSampleRate : 44100;
    if (codec->supported_samplerates) {
      int best = codec->supported_samplerates[0];
      for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
      if (best != rate) Log(AV_LOG_WARNING, "Requested sampling rate unsupported using closest supported (%d)\n", best);
      rate = best;
    }
    enc->sample_rate = rate;
    enc->time_base = AVRational{1, rate};
    if (!S.AudioTag.empty()) enc->codec_tag = Tag4(S.AudioTag);
  }
  if (!S.AudioTag.empty()) st->codecpar->codec_tag = Tag4(S.AudioTag);
  ost.MaxFrames = S.MaxFrames[1];
  SetLanguage(st, S.AudioLanguage);
  S.AudioLanguage.clear();
  S.AudioCodecName.clear();
  S.AudioStreamCopy = false;
  S.AudioDisable = false;
}

void TEngineState::NewSubtitleStream(AVFormatContext* oc) {
  TOutputStream& ost = AddStream(*this, oc, AVMEDIA_TYPE_SUBTITLE);
  AVStream* st = ost.St;
  if (S.SubtitleStreamCopy) {
    ost.StreamCopy = true;
  } else {
    const AVCodec* codec = EncoderFor(oc, S.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE,
                                      OptCtx.CodecDefaultInt(AVMEDIA_TYPE_SUBTITLE, "strict"));
    ost.Codec = codec;
    ost.Enc.reset(ff::avcodec_alloc_context3(codec));
    if (!ost.Enc) Fail("avcodec_alloc_context failed");
    ost.EncOpts = OptCtx.ApplyCodecOptions(ost.Enc.get(), AVMEDIA_TYPE_SUBTITLE, true);
    if (!S.SubtitleTag.empty()) ost.Enc->codec_tag = Tag4(S.SubtitleTag);
  }
  if (!S.SubtitleTag.empty()) st->codecpar->codec_tag = Tag4(S.SubtitleTag);
  ost.MaxFrames = S.MaxFrames[3];
  SetLanguage(st, S.SubtitleLanguage);
  S.SubtitleLanguage.clear();
  S.SubtitleCodecName.clear();
  S.SubtitleStreamCopy = false;
  S.SubtitleDisable = false;
}

void TEngineState::AddStreamToLastOutput(AVMediaType kind) {
  if (OutputFiles.empty()) Fail("At least one output file must be specified");
  AVFormatContext* oc = OutputFiles.back().Ctx;
  if (kind == AVMEDIA_TYPE_VIDEO)
    NewVideoStream(oc);
  else if (kind == AVMEDIA_TYPE_AUDIO)
    NewAudioStream(oc);
  else
    NewSubtitleStream(oc);
}

// ---------------------------------------------------------------------------------------------
// Open output

void TEngineState::DropLastOutput(size_t streamsBefore) {
  while (OutputStreams.size() > streamsBefore) OutputStreams.pop_back();
  TOutputFile of = OutputFiles.back();
  OutputFiles.pop_back();
  if (of.IoOpen) {
    CloseOutputIO(of.Ctx);
    std::remove(of.FileName.c_str());
  }
  ff::av_dict_free(&of.FormatOpts);
  ff::avformat_free_context(of.Ctx);
  Joining = false;
}

int TEngineState::OpenOutput(const std::string& fileName, bool join) {
  if (Joining) Fail("Cannot join more than one output file.");
  if (OutputFiles.size() >= kMaxFiles) Fail(Format("max output files %d reached", kMaxFiles));
  const AVOutputFormat* fmt = nullptr;
  if (!S.ForcedFormat.empty()) {
    fmt = ff::av_guess_format(S.ForcedFormat.c_str(), nullptr, nullptr);
    if (!fmt) {
      const std::string name = S.ForcedFormat;
      S.ForcedFormat.clear();
      if (name == "ffm")
        Fail("Requested output format 'ffm' is not a suitable output format (ffm feeds are not supported)");
      Fail(Format("Requested output format '%s' is not a suitable output format", name.c_str()));
    }
    S.ForcedFormat.clear();
  } else {
    fmt = ff::av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!fmt) Fail(Format("Unable to find a suitable output format for '%s'", fileName.c_str()));
    // FFmpeg guesses the svcd muxer for ".vob"; a VOB file wants the vob muxer.
    const auto dot = fileName.rfind('.');
    if (std::strcmp(fmt->name, "svcd") == 0 && dot != std::string::npos &&
        strcasecmp(fileName.c_str() + dot, ".vob") == 0)
      if (const AVOutputFormat* vob = ff::av_guess_format("vob", nullptr, nullptr)) fmt = vob;
  }
  AVFormatContext* oc = nullptr;
  // The context's name is the one muxers reopen the file by (mp4 "faststart").
  if (ff::avformat_alloc_output_context2(&oc, fmt, nullptr, FileNameAsPath(fileName).c_str()) < 0 || !oc)
    Fail("avformat_alloc_context failed");
  const size_t streamsBefore = OutputStreams.size();
  OutputFiles.push_back(TOutputFile{});
  OutputFiles.back().Ctx = oc;
  OutputFiles.back().FileName = fileName;
  try {
    bool useVideo = (fmt->video_codec != AV_CODEC_ID_NONE && !DefaultVideoIsPicture(fmt)) || S.VideoStreamCopy ||
                    !S.VideoCodecName.empty();
    bool useAudio = fmt->audio_codec != AV_CODEC_ID_NONE || S.AudioStreamCopy || !S.AudioCodecName.empty();
    bool useSubtitle = S.SubtitleStreamCopy || !S.SubtitleCodecName.empty();
    bool defaultSubtitle = fmt->subtitle_codec != AV_CODEC_ID_NONE;
    if (!InputFiles.empty()) {
      bool hasV = false, hasA = false, hasS = false, textSub = false;
      const size_t n = join ? 1 : InputFiles.size();
      for (size_t i = 0; i < n; ++i) {
        AVFormatContext* ic = InputFiles[i].Ctx;
        hasV |= HasStreamOfKind(ic, AVMEDIA_TYPE_VIDEO);
        hasA |= HasStreamOfKind(ic, AVMEDIA_TYPE_AUDIO);
        for (unsigned k = 0; k < ic->nb_streams; ++k)
          if (ic->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            hasS = true;
            textSub |= IsTextSubtitle(ic->streams[k]->codecpar->codec_id);
          }
      }
      useVideo &= hasV;
      useAudio &= hasA;
      // A container's default subtitle codec is used only for text subtitles it can convert.
      useSubtitle = hasS && (useSubtitle || (defaultSubtitle && textSub && IsTextSubtitle(fmt->subtitle_codec)));
    } else {
      useSubtitle |= false;
    }
    if (S.VideoDisable) useVideo = false;
    if (S.AudioDisable) useAudio = false;
    if (S.SubtitleDisable) useSubtitle = false;
    // A copied subtitle stream the container cannot hold (picture subtitles in MP4) is left out
    // rather than failing the whole output when its header is written.
    if (useSubtitle && S.SubtitleStreamCopy && !InputFiles.empty()) {
      AVCodecID refused = AV_CODEC_ID_NONE;
      bool storable = false;
      for (size_t i = 0; i < (join ? 1 : InputFiles.size()); ++i) {
        AVFormatContext* ic = InputFiles[i].Ctx;
        for (unsigned k = 0; k < ic->nb_streams; ++k) {
          const AVCodecParameters* par = ic->streams[k]->codecpar;
          if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
          if (ff::avformat_query_codec(fmt, par->codec_id, FF_COMPLIANCE_NORMAL) != 0)
            storable = true;
          else
            refused = par->codec_id;
        }
      }
      if (!storable) {
        useSubtitle = false;
        const AVCodecDescriptor* d = ff::avcodec_descriptor_get(refused);
        Log(AV_LOG_WARNING, "Subtitle stream (%s) cannot be stored in the %s output %s and is left out\n",
            d ? d->name : "unknown", fmt->name, fileName.c_str());
      }
    }

    if (useVideo) {
      try {
        NewVideoStream(oc);
      } catch (const FFmpegException& e) {
        Fail(std::string("new_video_stream fail: ") + e.what());
      }
    }
    if (useAudio) {
      try {
        NewAudioStream(oc);
      } catch (const FFmpegException& e) {
        Fail(std::string("new_audio_stream fail: ") + e.what());
      }
    }
    if (useSubtitle) {
      try {
        NewSubtitleStream(oc);
      } catch (const FFmpegException& e) {
        Fail(std::string("new_subtitle_stream fail: ") + e.what());
      }
    }
    S.VideoDisable = S.AudioDisable = S.SubtitleDisable = false;

    // Without a creation time of the user's the output carries the time the source was
    // recorded (its camcorder date, else its file time), so libraries sort clips by it.
    const int64_t created =
        S.RecTimestamp != 0 ? S.RecTimestamp : (InputFiles.empty() ? 0 : SourceCreationTime(InputFiles[0].FileName));
    if (created != 0) {
      const time_t t = static_cast<time_t>(created);
      struct tm tmv {};
      gmtime_r(&t, &tmv);
      char buf[64];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tmv);
      ff::av_dict_set(&oc->metadata, "creation_time", buf, 0);
    }
    for (auto it = S.Metadata.rbegin(); it != S.Metadata.rend(); ++it) {
      ff::av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
      // Muxers that no longer convert the old key names get the current ones as well.
      if (it->first == "year") ff::av_dict_set(&oc->metadata, "date", it->second.c_str(), 0);
      if (it->first == "author") ff::av_dict_set(&oc->metadata, "artist", it->second.c_str(), 0);
    }
    S.Metadata.clear();
    // The file's modification time follows the creation time finally written ("metadata
    // creation_time=..." pairs included).
    if (const AVDictionaryEntry* e = ff::av_dict_get(oc->metadata, "creation_time", nullptr, 0)) {
      int64_t us = 0;
      if (ff::av_parse_time(&us, e->value, 0) >= 0) OutputFiles.back().FileTime = us / AV_TIME_BASE;
    }

    if ((fmt->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(fileName.c_str()))
      Fail(fileName + ": " + ErrorText(AVERROR(EINVAL)));
    if (!(fmt->flags & AVFMT_NOFILE)) {
      const int ret = OpenOutputIO(oc, FileNameForFFmpeg(fileName));
      if (ret < 0) Fail(fileName + ": " + ErrorText(ret));
      OutputFiles.back().IoOpen = true;
    }
    oc->max_delay = static_cast<int>(S.MuxMaxDelay * AV_TIME_BASE);
    AVDictionary*& fo = OutputFiles.back().FormatOpts;
    fo = FormatDict(true);
    if (fmt->priv_class) {
      const AVClass* cls = fmt->priv_class;
      if (ff::av_opt_find(&cls, "preload", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) &&
          !ff::av_dict_get(fo, "preload", nullptr, 0))
        ff::av_dict_set_int(&fo, "preload", static_cast<int64_t>(S.MuxPreload * AV_TIME_BASE), 0);
      if (S.LoopOutput >= 0 && ff::av_opt_find(&cls, "loop", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
        ff::av_dict_set_int(&fo, "loop", S.LoopOutput, 0);
    }
    oc->flags |= AVFMT_FLAG_NONBLOCK;
    std::fill(std::begin(S.StreamIdMap), std::end(S.StreamIdMap), 0);
  } catch (...) {
    DropLastOutput(streamsBefore);
    throw;
  }

  if (join && InputFiles.size() > 1) {
    Joining = true;
    int64_t total = 0;
    bool known = false;
    for (auto& in : InputFiles)
      if (in.Duration != kNoPts && in.Duration > 0) {
        total += in.Duration;
        known = true;
      }
    S.ExpectedTotalDuration = known ? total : -1;
  }
  return static_cast<int>(OutputFiles.size());
}
