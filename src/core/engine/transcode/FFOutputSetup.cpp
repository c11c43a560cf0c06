// The output set-up. Opening: the output format, which streams a file gets, the one start every
// kind of stream shares (copy, or the encoder and its per-kind configuration), creation time and
// metadata, the file's IO and muxer options. Preparing the run: each output stream mapped to its
// input stream, the copied streams' parameters, the metadata maps and the chapters.
#include "engine/transcode/FFOutputSetup.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "medialib/UnicodeIO.h"
#include "probe/RecordingDate.h"

namespace engine {

namespace {

// Packs four characters into a codec tag with the first in the lowest byte, the order FFmpeg uses:
// "avc1" becomes 0x31637661. It expects a text of four characters.
uint32_t Tag4(const std::string& s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// A codec without a descriptor counts as not being text.
bool IsTextSubtitle(AVCodecID id) {
  const AVCodecDescriptor* d = ff::avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// Muxers whose default video codec is a picture codec (mp3, flac: cover art) want no video.
bool DefaultVideoIsPicture(const AVOutputFormat* fmt) {
  // Any other default codec, or none, is no cover art case, so the name is only looked at for
  // these two.
  if (fmt->video_codec != AV_CODEC_ID_PNG && fmt->video_codec != AV_CODEC_ID_MJPEG) return false;
  const std::string name = fmt->name;
  // The formats named here store PNG or JPEG pictures as their real video, so a picture codec as
  // default does not rule out video for them.
  return name.find("image2") == std::string::npos && name != "apng" && name != "mjpeg" && name != "mpjpeg" &&
         name != "avi" && name != "mov";
}

bool HasStreamOfKind(AVFormatContext* ic, AVMediaType type) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == type) return true;
  return false;
}

// Reads items of the form "first frame,last frame,q" separated by '/'. A positive q is a fixed
// quantiser, otherwise -q is a quality factor in percent: "0,99,4/100,199,-50" gives frames 0 to
// 99 quantiser 4 and frames 100 to 199 the factor 0.5.
void ParseRcOverride(AVCodecContext* enc, const std::string& text) {
  if (text.empty()) return;
  std::vector<RcOverride> items;
  size_t pos = 0;
  // With <= the position just behind a final '/' is still parsed, as an empty item, so a trailing
  // separator is an error rather than being ignored.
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
  // The codec context takes over this array and frees it with FFmpeg's allocator, hence av_mallocz
  // and a copy instead of the vector's own memory.
  enc->rc_override = static_cast<RcOverride*>(ff::av_mallocz(sizeof(RcOverride) * items.size()));
  if (!enc->rc_override) Fail("av_mallocz fail");
  std::memcpy(enc->rc_override, items.data(), sizeof(RcOverride) * items.size());
  enc->rc_override_count = static_cast<int>(items.size());
}

// Null for anything but a full 8x8 matrix, and when memory runs out; the caller then leaves the
// encoder's matrix as it is. The copy belongs to the codec context it is stored in.
uint16_t* CopyMatrix(const std::vector<uint16_t>& m) {
  if (m.size() != 64) return nullptr;
  auto* p = static_cast<uint16_t*>(ff::av_malloc(64 * sizeof(uint16_t)));
  if (p) std::memcpy(p, m.data(), 64 * sizeof(uint16_t));
  return p;
}

// Without a name the container's default codec for the kind is taken. The URL goes along because
// image formats choose the codec by the file extension. The stream already exists when this runs,
// so nb_streams - 1 is its index in the message.
const AVCodec* EncoderFor(AVFormatContext* oc, const std::string& name, AVMediaType kind, int64_t strict) {
  if (!name.empty()) return FindCodecByName(name, kind, true, strict);
  const AVCodecID id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, kind);
  const AVCodec* codec = ff::avcodec_find_encoder(id);
  if (!codec)
    Fail(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", static_cast<int>(id), 0,
                static_cast<int>(oc->nb_streams) - 1, KindName(kind)));
  return codec;
}

// Encoders limit the time base terms (mpeg4: 16 bits).
void SetFrameRate(AVCodecContext* enc, AVRational rate) {
  // The time base is the inverse of the rate: 30000/1001 gives 1001/30000, which fits as it is,
  // while a term above 65535 is rounded to a near fraction. The frame rate is then taken back from
  // the reduced time base, so the two always agree.
  AVRational tb = av_inv_q(rate);
  ff::av_reduce(&tb.num, &tb.den, tb.num, tb.den, 65535);
  enc->time_base = tb;
  enc->framerate = av_inv_q(tb);
}

// The requested pixel format if the encoder takes it (mjpeg also takes YUV 4:2:0 and 4:2:2 when
// not strict), else the encoder's first.
AVPixelFormat EncoderPixelFormat(const AVCodec* codec, const AVCodecContext* enc, int requested) {
  AVPixelFormat pix = static_cast<AVPixelFormat>(requested);
  if (codec->pix_fmts) {
    bool listed = false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) listed |= *p == pix;
    const bool mjpegKeep = codec->id == AV_CODEC_ID_MJPEG && enc->strict_std_compliance < 0 &&
                           (pix == AV_PIX_FMT_YUV420P || pix == AV_PIX_FMT_YUV422P);
    if (!listed && !mjpegKeep) pix = codec->pix_fmts[0];
  }
  // A negative value means no format. If the encoder's list did not replace it, YUV 4:2:0 is used.
  return pix < 0 ? AV_PIX_FMT_YUV420P : pix;
}

// A layout of `channels` channels the encoder lists (ac3, mp2 have a fixed list).
void SetChannelLayout(const AVCodec* codec, AVCodecContext* enc, int channels) {
  // The old layout is released first, since a custom one can own memory. The default layout for
  // the count is tried first; if the encoder does not list it, the first listed layout with the
  // same number of channels replaces it. If there is none of that size either, the default stays.
  ff::av_channel_layout_uninit(&enc->ch_layout);
  ff::av_channel_layout_default(&enc->ch_layout, channels);
  if (!codec->ch_layouts) return;
  bool listed = false;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
    listed |= ff::av_channel_layout_compare(l, &enc->ch_layout) == 0;
  if (listed) return;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
    if (l->nb_channels == channels) {
      ff::av_channel_layout_copy(&enc->ch_layout, l);
      return;
    }
}

// The requested sample format if the encoder lists it, else the first one listed. A negative
// request is never in the list; without a list it becomes 16-bit samples.
AVSampleFormat EncoderSampleFormat(const AVCodec* codec, int requested) {
  AVSampleFormat fmt = static_cast<AVSampleFormat>(requested);
  if (codec->sample_fmts) {
    bool listed = false;
    for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) listed |= *p == fmt;
    if (!listed) fmt = codec->sample_fmts[0];
  }
  return fmt < 0 ? AV_SAMPLE_FMT_S16 : fmt;
}

// The supported rate nearest to the request, with 44100 standing in for a request of zero or less.
// The list ends with 0. With 48000, 44100 and 32000 listed, a request of 22050 gives 32000. On a
// tie the rate listed earlier stays, and an encoder without a list takes the rate unchanged.
int EncoderSampleRate(const AVCodec* codec, int requested) {
  int rate = requested > 0 ? requested : 44100;
  if (!codec->supported_samplerates) return rate;
  int best = codec->supported_samplerates[0];
  for (const int* r = codec->supported_samplerates; *r; ++r)
    if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
  if (best != rate) Log(AV_LOG_WARNING, "Requested sampling rate unsupported using closest supported (%d)\n", best);
  return best;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Streams

// The stream record of a new stream of `oc`: its id ("streamid") and bitstream filters.
TOutputStream& TOutputSetup::NewStream(AVFormatContext* oc, AVMediaType kind) {
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (!st) Fail("Could not alloc stream");
  const int index = static_cast<int>(oc->nb_streams) - 1;
  // Streams beyond the size of the id table get the id 0.
  st->id = index < kMaxStreams ? S.StreamIdMap[index] : 0;
  auto ost = std::make_unique<TOutputStream>();
  ost->Number = static_cast<int>(FMap.Outputs.size());
  ost->St = st;
  ost->Kind = kind;
  ost->Index = index;
  ost->FileIndex = FMux.FileCount();
  // Open adds the file to the muxer before its streams, so this finds the real index; the count
  // set above is only the fallback for a context not in the list.
  for (const TOutputFile& of : FMux.Files())
    if (of.Ctx == oc) ost->FileIndex = static_cast<int>(&of - FMux.Files().data());
  for (const auto& name : S.*KindSettings(kind).Bsfs) {
    AVBSFContext* bsf = nullptr;
    const int ret = ff::av_bsf_list_parse_str(name.c_str(), &bsf);
    // Owned before the check, so the Fail below does not leak the filter.
    BsfPtr owned(bsf);
    if (ret < 0 || !bsf) Fail(Format("Unknown bitstream filter %s", name.c_str()));
    ost->Bsfs.push_back(std::move(owned));
  }
  // Records are held by unique_ptr, so this reference, and the pointers MapStreams later stores in
  // the input streams, stay valid while more outputs are added.
  FMap.Outputs.push_back(std::move(ost));
  return *FMap.Outputs.back();
}

// Adds a stream to the file opened last. KindSettings supplies member pointers into the settings,
// so video, audio and subtitles share this one path, and only the encoder configuration differs by
// kind.
void TOutputSetup::AddStream(AVMediaType kind) {
  const TKindSettings& k = KindSettings(kind);
  AVFormatContext* oc = FMux.LastFile().Ctx;
  TOutputStream& ost = NewStream(oc, kind);
  AVStream* st = ost.St;
  const std::string& tag = S.*k.Tag;
  if (S.*k.StreamCopy) {
    ost.StreamCopy = true;
    // The setting is the shape of the whole picture, while the stream stores the shape of one
    // pixel: 16:9 at 720x576 gives 1.7778 * 576 / 720 = 1.4222, or 64/45. CopyStreamParameters
    // keeps this value instead of the input's.
    if (kind == AVMEDIA_TYPE_VIDEO && S.AspectRatio > 0 && S.FrameWidth && S.FrameHeight)
      st->sample_aspect_ratio = ff::av_d2q(S.AspectRatio * S.FrameHeight / S.FrameWidth, 255);
  } else {
    ost.Codec = EncoderFor(oc, S.*k.CodecName, kind, FOptions.CodecDefaultInt(kind, "strict"));
    ost.Enc.reset(ff::avcodec_alloc_context3(ost.Codec));
    if (!ost.Enc) Fail("avcodec_alloc_context failed");
    const bool globalHeader = oc->oformat->flags & AVFMT_GLOBALHEADER;
    // For video, bit 1 of the setting forces global headers, 0 follows the container and 2 alone
    // keeps them out. Audio follows the container, and subtitles never get the flag.
    if (kind == AVMEDIA_TYPE_VIDEO ? (S.VideoGlobalHeader & 1) || (S.VideoGlobalHeader == 0 && globalHeader)
                                   : kind == AVMEDIA_TYPE_AUDIO && globalHeader)
      ost.Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // This comes before the configuration, which reads fields of the context such as the
    // strictness and the rate control buffer size.
    ost.EncOpts = FOptions.ApplyCodecOptions(ost.Enc.get(), kind, true);
    if (kind == AVMEDIA_TYPE_VIDEO) ConfigureVideoEncoder(ost);
    if (kind == AVMEDIA_TYPE_AUDIO) ConfigureAudioEncoder(ost);
    if (!tag.empty()) ost.Enc->codec_tag = Tag4(tag);
  }
  if (kind == AVMEDIA_TYPE_VIDEO && (S.VideoGlobalHeader & 2)) {  // local headers: extradata in key frames
    AVBSFContext* bsf = nullptr;
    // Appended after the user's filters, so it works on their result. A library without this
    // filter is tolerated, unlike an unknown filter named in the settings.
    if (ff::av_bsf_list_parse_str("dump_extra", &bsf) >= 0 && bsf) ost.Bsfs.emplace_back(bsf);
  }
  // The tag goes on the stream as well, where CopyStreamParameters finds it for a copied stream.
  if (!tag.empty()) st->codecpar->codec_tag = Tag4(tag);
  ost.MaxFrames = S.MaxFrames[k.MaxFramesIndex];
  if (!(S.*k.Language).empty()) ff::av_dict_set(&st->metadata, "language", (S.*k.Language).c_str(), 0);
}

void TOutputSetup::ConfigureVideoEncoder(TOutputStream& ost) const {
  const AVCodec* codec = ost.Codec;
  AVCodecContext* enc = ost.Enc.get();
  // A rate with a zero term counts as not set and becomes 25 pictures a second.
  AVRational rate = S.FrameRate.num && S.FrameRate.den ? S.FrameRate : AVRational{25, 1};
  // Unless the rate is forced, it moves to the nearest one the encoder supports: with 24, 25 and
  // 30 listed, 26 becomes 25.
  if (codec->supported_framerates && !S.ForceFps)
    rate = codec->supported_framerates[ff::av_find_nearest_q_idx(rate, codec->supported_framerates)];
  SetFrameRate(enc, rate);
  enc->width = S.FrameWidth;
  enc->height = S.FrameHeight;
  // Without a frame size a 4:3 pixel grid is assumed, so an aspect ratio of 16:9 gives a pixel
  // shape of 1.7778 * 3 / 4 = 1.3333. An aspect ratio of 0 gives 0, and the encoder's pixel shape
  // is left unset.
  const double sarValue =
      S.FrameWidth && S.FrameHeight ? S.AspectRatio * S.FrameHeight / S.FrameWidth : S.AspectRatio * 3.0 / 4.0;
  if (sarValue > 0) enc->sample_aspect_ratio = ff::av_d2q(sarValue, 255);
  ost.St->sample_aspect_ratio = enc->sample_aspect_ratio;
  enc->pix_fmt = EncoderPixelFormat(codec, enc, S.PixFmt);
  // A group length of 0 makes every picture a key picture.
  if (S.IntraOnly) enc->gop_size = 0;
  // Constant quality. The encoder expects lambda units, 118 to one quantiser step, so a scale of 2
  // becomes 236; asking for the same quality without a scale counts as scale 1, or 118.
  if (S.QScale > 0 || S.SameQuality) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * (S.QScale > 0 ? S.QScale : 1));
  }
  if (auto* m = CopyMatrix(S.IntraMatrix)) enc->intra_matrix = m;
  if (auto* m = CopyMatrix(S.InterMatrix)) enc->inter_matrix = m;
  ParseRcOverride(enc, S.RcOverride);
  // Unless an option set it, the rate control buffer starts three quarters full: a size of 1835008
  // bits gives 1376256.
  if (!enc->rc_initial_buffer_occupancy) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
  // The setting counts bits from 8 upwards and the codec field counts from 0, so 10 bits becomes
  // 2.
  enc->intra_dc_precision = S.IntraDcPrecision - 8;
  if (S.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
  if (S.DoPass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
  if (S.DoPass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
  ost.TopFieldFirst = S.TopFieldFirst;
}

void TOutputSetup::ConfigureAudioEncoder(TOutputStream& ost) const {
  const AVCodec* codec = ost.Codec;
  AVCodecContext* enc = ost.Enc.get();
  // A value of -99999 or below leaves the quality alone; anything above it, zero included,
  // switches to constant quality.
  if (S.AudioQScale > -99999) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = static_cast<int>(FF_QP2LAMBDA * S.AudioQScale);
  }
  // Stereo when no channel count was set.
  SetChannelLayout(codec, enc, S.AudioChannels > 0 ? S.AudioChannels : 2);
  enc->sample_fmt = EncoderSampleFormat(codec, S.SampleFmt);
  enc->sample_rate = EncoderSampleRate(codec, S.AudioSampleRate);
  // One tick is one sample. This has to follow the choice of the rate, which may differ from the
  // requested one.
  enc->time_base = AVRational{1, enc->sample_rate};
}

// ---------------------------------------------------------------------------------------------
// Output files

const AVOutputFormat* TOutputSetup::FormatFor(const std::string& fileName) const {
  // A forced format that the library does not know is an error; it never falls back to guessing by
  // the file name.
  if (!S.ForcedFormat.empty()) {
    const AVOutputFormat* fmt = ff::av_guess_format(S.ForcedFormat.c_str(), nullptr, nullptr);
    if (fmt) return fmt;
    if (S.ForcedFormat == "ffm")
      Fail("Requested output format 'ffm' is not a suitable output format (ffm feeds are not supported)");
    Fail(Format("Requested output format '%s' is not a suitable output format", S.ForcedFormat.c_str()));
  }
  const AVOutputFormat* fmt = ff::av_guess_format(nullptr, fileName.c_str(), nullptr);
  if (!fmt) Fail(Format("Unable to find a suitable output format for '%s'", fileName.c_str()));
  // FFmpeg guesses the svcd muxer for ".vob"; a VOB file wants the vob muxer.
  const auto dot = fileName.rfind('.');
  if (std::strcmp(fmt->name, "svcd") == 0 && dot != std::string::npos &&
      strcasecmp(fileName.c_str() + dot, ".vob") == 0)
    if (const AVOutputFormat* vob = ff::av_guess_format("vob", nullptr, nullptr)) fmt = vob;
  return fmt;
}

// A copied subtitle stream the container cannot hold (picture subtitles in MP4) is left out
// rather than failing the whole output when its header is written.
bool TOutputSetup::CopiedSubtitleStorable(const AVOutputFormat* fmt, const std::string& fileName, bool join) const {
  AVCodecID refused = AV_CODEC_ID_NONE;
  const auto& inputs = FInput.Files();
  // A joined output starts from the first input, so only that one is looked at.
  for (size_t i = 0; i < (join ? 1 : inputs.size()); ++i) {
    AVFormatContext* ic = inputs[i].Ctx;
    for (unsigned k = 0; k < ic->nb_streams; ++k) {
      const AVCodecParameters* par = ic->streams[k]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
      // The query answers 0 only when the container surely cannot hold the codec, and a negative
      // value when it does not know. Only 0 counts as refused, and a single stream that is not
      // refused is enough to keep the subtitles.
      if (ff::avformat_query_codec(fmt, par->codec_id, FF_COMPLIANCE_NORMAL) != 0) return true;
      refused = par->codec_id;
    }
  }
  const AVCodecDescriptor* d = ff::avcodec_descriptor_get(refused);
  Log(AV_LOG_WARNING, "Subtitle stream (%s) cannot be stored in the %s output %s and is left out\n",
      d ? d->name : "unknown", fmt->name, fileName.c_str());
  return false;
}

// The kinds of stream the output gets: those its format codes by default or the settings ask
// for, of which the inputs have streams, and that are not disabled.
std::vector<AVMediaType> TOutputSetup::StreamKindsFor(const AVOutputFormat* fmt, const std::string& fileName,
                                                      bool join) const {
  // First what the format or the settings want, then what the inputs can supply, and the disabling
  // settings last, so that they win over everything else. Naming a video codec or asking for a
  // copy brings video back even for a format whose default is cover art.
  bool useVideo = (fmt->video_codec != AV_CODEC_ID_NONE && !DefaultVideoIsPicture(fmt)) || S.VideoStreamCopy ||
                  !S.VideoCodecName.empty();
  bool useAudio = fmt->audio_codec != AV_CODEC_ID_NONE || S.AudioStreamCopy || !S.AudioCodecName.empty();
  bool useSubtitle = S.SubtitleStreamCopy || !S.SubtitleCodecName.empty();
  const auto& inputs = FInput.Files();
  // Without inputs there is nothing to compare with, and the wishes stand as they are.
  if (!inputs.empty()) {
    bool hasV = false, hasA = false, hasS = false, textSub = false;
    for (size_t i = 0; i < (join ? 1 : inputs.size()); ++i) {
      AVFormatContext* ic = inputs[i].Ctx;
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
    const bool defaultSubtitle = fmt->subtitle_codec != AV_CODEC_ID_NONE;
    // Subtitles nobody asked for are converted only when both sides are text: an SRT source going
    // to Matroska is, DVD picture subtitles are not.
    useSubtitle = hasS && (useSubtitle || (defaultSubtitle && textSub && IsTextSubtitle(fmt->subtitle_codec)));
  }
  if (S.VideoDisable) useVideo = false;
  if (S.AudioDisable) useAudio = false;
  if (S.SubtitleDisable) useSubtitle = false;
  // Only copying needs this test, and it comes after the disabling settings so that no warning
  // appears for subtitles that were not wanted.
  if (useSubtitle && S.SubtitleStreamCopy && !inputs.empty()) useSubtitle = CopiedSubtitleStorable(fmt, fileName, join);
  // The order here becomes the order of the streams in the file: video, audio, subtitles.
  std::vector<AVMediaType> kinds;
  if (useVideo) kinds.push_back(AVMEDIA_TYPE_VIDEO);
  if (useAudio) kinds.push_back(AVMEDIA_TYPE_AUDIO);
  if (useSubtitle) kinds.push_back(AVMEDIA_TYPE_SUBTITLE);
  return kinds;
}

// Without a creation time of the user's the output carries the time the source was recorded
// (its camcorder date, else its file time), so libraries sort clips by it.
void TOutputSetup::SetMetadata(AVFormatContext* oc, TOutputFile& of) const {
  const auto& inputs = FInput.Files();
  // The user's time comes first, then that of the first input. A result of 0 means unknown, and no
  // creation time is written from here.
  const int64_t created =
      S.RecTimestamp != 0 ? S.RecTimestamp : (inputs.empty() ? 0 : SourceCreationTime(inputs[0].FileName));
  if (created != 0) {
    const time_t t = static_cast<time_t>(created);
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tmv);
    ff::av_dict_set(&oc->metadata, "creation_time", buf, 0);
  }
  // Walked from the back because av_dict_set replaces an existing entry: of two pairs with the
  // same key, the one earlier in the list stays. A "creation_time" pair replaces the one set above
  // in the same way.
  for (auto it = S.Metadata.rbegin(); it != S.Metadata.rend(); ++it) {
    ff::av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
    // Muxers that no longer convert the old key names get the current ones as well.
    if (it->first == "year") ff::av_dict_set(&oc->metadata, "date", it->second.c_str(), 0);
    if (it->first == "author") ff::av_dict_set(&oc->metadata, "artist", it->second.c_str(), 0);
  }
  // The file's modification time follows the creation time finally written ("metadata
  // creation_time=..." pairs included).
  if (const AVDictionaryEntry* e = ff::av_dict_get(oc->metadata, "creation_time", nullptr, 0)) {
    // The parsed time is in microseconds and FileTime in seconds. A text that cannot be parsed
    // leaves FileTime at 0, and the file then keeps its own modification time.
    int64_t us = 0;
    if (ff::av_parse_time(&us, e->value, 0) >= 0) of.FileTime = us / AV_TIME_BASE;
  }
}

// The file's IO, the muxer's delay and options.
void TOutputSetup::OpenFile(const AVOutputFormat* fmt, const std::string& fileName, TOutputFile& of) const {
  AVFormatContext* oc = of.Ctx;
  // Formats that write one file per picture need a number pattern in the name, such as
  // "img%03d.png".
  if ((fmt->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(fileName.c_str()))
    Fail(fileName + ": " + ErrorText(AVERROR(EINVAL)));
  // Formats with AVFMT_NOFILE do their own IO. IoOpen then stays false, and the muxer neither
  // closes nor deletes anything for them.
  if (!(fmt->flags & AVFMT_NOFILE)) {
    const int ret = OpenOutputIO(oc, FileNameForFFmpeg(fileName));
    if (ret < 0) Fail(fileName + ": " + ErrorText(ret));
    of.IoOpen = true;
  }
  // The setting is in seconds and the muxer's field in microseconds: 0.7 becomes 700000.
  oc->max_delay = static_cast<int>(S.MuxMaxDelay * AV_TIME_BASE);
  AVDictionary*& fo = of.FormatOpts;
  fo = FOptions.FormatOptions(true);
  if (fmt->priv_class) {
    // The muxer's class is searched without an instance, which is what the fake object flag
    // allows. Each option is added only if this muxer knows it. A "preload" given by the user wins
    // over the setting, while a loop count of 0 or more replaces an earlier "loop".
    const AVClass* cls = fmt->priv_class;
    if (ff::av_opt_find(&cls, "preload", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) &&
        !ff::av_dict_get(fo, "preload", nullptr, 0))
      ff::av_dict_set_int(&fo, "preload", static_cast<int64_t>(S.MuxPreload * AV_TIME_BASE), 0);
    if (S.LoopOutput >= 0 && ff::av_opt_find(&cls, "loop", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      ff::av_dict_set_int(&fo, "loop", S.LoopOutput, 0);
  }
  oc->flags |= AVFMT_FLAG_NONBLOCK;
}

// Opens one output in steps: format, context, streams, metadata, then IO. Each mark in attempt is
// set as its step is reached or done, so after an exception the caller can still see how far it
// got. The file on disk is created last, so a failure in the streams or the metadata does not
// touch it.
void TOutputSetup::Open(const std::string& fileName, bool join, TOutputAttempt& attempt) {
  if (FMap.Joining) Fail("Cannot join more than one output file.");
  if (FMux.FileCount() >= kMaxFiles) Fail(Format("max output files %d reached", kMaxFiles));
  // Marked before the lookup, so a format that turns out to be refused counts as used too.
  attempt.FormatUsed = true;
  const AVOutputFormat* fmt = FormatFor(fileName);
  AVFormatContext* oc = nullptr;
  // The context's name is the one muxers reopen the file by (mp4 "faststart").
  if (ff::avformat_alloc_output_context2(&oc, fmt, nullptr, FileNameAsPath(fileName).c_str()) < 0 || !oc)
    Fail("avformat_alloc_context failed");
  // Taken before the first stream is added, so that undoing removes only the streams of this file.
  const size_t streamsBefore = FMap.Outputs.size();
  TOutputFile& of = FMux.AddFile(oc, fileName);
  try {
    for (AVMediaType kind : StreamKindsFor(fmt, fileName, join)) {
      try {
        AddStream(kind);
      } catch (const FFmpegException& e) {
        // Adds the kind of stream to the message. This throws again, into the outer handler, which
        // undoes the whole output.
        Fail(std::string("new_") + KindName(kind) + "_stream fail: " + e.what());
      }
      attempt.Streams.push_back(kind);
    }
    attempt.StreamsAdded = true;
    SetMetadata(oc, of);
    attempt.MetadataUsed = true;
    OpenFile(fmt, fileName, of);
    attempt.Opened = true;
  } catch (...) {
    DropLast(streamsBefore);
    throw;
  }
}

// Undoes a failed Open. The stream records go first, because their St points into the format
// context that DropLastFile frees. Outputs opened earlier stay as they were.
void TOutputSetup::DropLast(size_t streamsBefore) {
  while (FMap.Outputs.size() > streamsBefore) FMap.Outputs.pop_back();
  FMux.DropLastFile();
  FMap.Joining = false;
}

// ---------------------------------------------------------------------------------------------
// Preparation of the run

namespace {
// Whether a copied stream may keep the tag it had in its old container. A format without a tag
// table takes any tag; otherwise the table must map the tag to this codec, or give it as the tag
// for this codec.
bool FormatAcceptsTag(const AVOutputFormat* fmt, AVCodecID id, uint32_t tag) {
  if (!fmt->codec_tag) return true;
  return ff::av_codec_get_id(fmt->codec_tag, tag) == id || ff::av_codec_get_tag(fmt->codec_tag, id) == tag;
}

// Both numbers come from the user's maps, so negative values are refused as well as those past the
// end.
bool InputHasStream(const std::vector<TInputFile>& inputs, int file, int stream) {
  return file >= 0 && file < static_cast<int>(inputs.size()) && stream >= 0 &&
         stream < static_cast<int>(inputs[file].Ctx->nb_streams);
}
}  // namespace

// Has to run before MapStreams, which uses the maps as indices without checking them again. Maps
// are all or nothing: with any given, there must be exactly one per output stream, in the order of
// the outputs.
void TOutputSetup::CheckOutputsAndMaps() const {
  for (size_t o = 0; o < FMux.Files().size(); ++o)
    if (FMux.Files()[o].Ctx->nb_streams == 0)
      Fail(Format("Output file #%d does not contain any stream", static_cast<int>(o)));
  if (S.StreamMaps.empty()) return;
  if (S.StreamMaps.size() != FMap.Outputs.size()) Fail("Number of stream maps must match number of output streams");
  for (auto& m : S.StreamMaps) {
    if (!InputHasStream(FInput.Files(), m.File, m.Stream))
      Fail(Format("Could not find input stream #%d.%d", m.File, m.Stream));
    if (!InputHasStream(FInput.Files(), m.SyncFile, m.SyncStream))
      Fail(Format("Could not find sync stream #%d.%d", m.SyncFile, m.SyncStream));
  }
}

// Without maps: an input stream of the output's kind no other output took, the demuxer's preferred
// one first; failing that, any stream of that kind.
int TOutputSetup::PickInputStream(const TOutputStream& ost) const {
  int best = -1;
  int bestScore = -1;
  const auto& inputs = FInput.Files();
  for (size_t f = 0; f < inputs.size(); ++f) {
    if (FMap.Joining && f != 0) continue;  // a joined output starts from the first input
    AVFormatContext* ic = inputs[f].Ctx;
    const int preferred = FInput.BestStream(static_cast<int>(f), ost.Kind);
    for (unsigned k = 0; k < ic->nb_streams; ++k) {
      const TInputStream& ist = *FMap.Inputs[inputs[f].FirstStream + k];
      // Discard still being set means that no output has taken the stream yet; streams the demuxer
      // was told to drop are passed over too.
      if (!ist.Discard || ist.St->discard == AVDISCARD_ALL || ist.St->codecpar->codec_type != ost.Kind) continue;
      const int score = (static_cast<int>(k) == preferred ? 2 : 1);
      // The preferred stream scores 2 and others 1, and only a higher score replaces the choice.
      // Of three free audio streams with the second preferred, the first output gets the second
      // stream and the next output the first. Between equal scores the earlier one stays.
      if (score > bestScore) {
        bestScore = score;
        best = inputs[f].FirstStream + static_cast<int>(k);
      }
    }
  }
  // The fallback lets several outputs share an input stream, as it no longer asks whether it is
  // taken. It is not used when a program was chosen or inputs are joined; the search then ends in
  // the error below.
  if (best < 0 && S.ProgramId == 0 && !FMap.Joining) {
    for (size_t k = 0; k < FMap.Inputs.size(); ++k)
      if (FMap.Inputs[k]->St->codecpar->codec_type == ost.Kind) {
        best = static_cast<int>(k);
        break;
      }
  }
  if (best < 0)
    Fail(Format("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex, ost.Index,
                KindName(ost.Kind)));
  return best;
}

// Links each output to its input stream in both directions. Outputs are handled in order, and each
// one clears Discard on its input stream before the next one picks, which is how two outputs of a
// kind get different streams.
void TOutputSetup::MapStreams() {
  const auto& inputs = FInput.Files();
  for (size_t i = 0; i < FMap.Outputs.size(); ++i) {
    TOutputStream& ost = *FMap.Outputs[i];
    if (!S.StreamMaps.empty()) {
      const auto& m = S.StreamMaps[i];
      // Maps count streams within a file, the table counts across all files: if file 1 starts at
      // index 2, its stream 1 is entry 3.
      const int idx = inputs[m.File].FirstStream + m.Stream;
      const AVMediaType itype = FMap.Inputs[idx]->St->codecpar->codec_type;
      if (itype != ost.Kind)
        Fail(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.File, m.Stream, KindName(itype),
                    ost.FileIndex, ost.Index, KindName(ost.Kind)));
      ost.SourceIndex = idx;
      // A map may name a different stream to synchronise with; without maps a stream is its own
      // reference.
      ost.SyncIndex = inputs[m.SyncFile].FirstStream + m.SyncStream;
    } else {
      ost.SourceIndex = ost.SyncIndex = PickInputStream(ost);
    }
    FMap.Inputs[ost.SourceIndex]->Discard = false;
    FMap.Inputs[ost.SourceIndex]->Outputs.push_back(&ost);
  }
}

void TOutputSetup::CopyStreamParameters(TOutputStream& ost, const TInputStream& ist) const {
  AVStream* st = ost.St;
  const AVCodecParameters* ipar = ist.St->codecpar;
  const AVFormatContext* oc = FMux.Files()[ost.FileIndex].Ctx;
  // Read before the copy, which overwrites the whole of codecpar, including the tag AddStream put
  // there.
  const uint32_t tag = st->codecpar->codec_tag;
  const AVRational sar = st->sample_aspect_ratio;
  if (ff::avcodec_parameters_copy(st->codecpar, ipar) < 0) Fail("avcodec_parameters_copy failed");
  // The user's tag comes first, then the input's if this container accepts it. Otherwise 0 leaves
  // the choice to the muxer.
  if (tag)
    st->codecpar->codec_tag = tag;
  else if (!FormatAcceptsTag(oc->oformat, ipar->codec_id, ipar->codec_tag))
    st->codecpar->codec_tag = 0;
  // Set only when AddStream worked out a pixel shape from the user's aspect ratio.
  if (ost.Kind == AVMEDIA_TYPE_VIDEO && sar.num)
    st->sample_aspect_ratio = sar;
  else
    st->sample_aspect_ratio = ist.St->sample_aspect_ratio;
  // Zero means no block size is given, so the input container's value is not carried into the new
  // file for these codecs.
  if (ost.Kind == AVMEDIA_TYPE_AUDIO &&
      ((ipar->codec_id == AV_CODEC_ID_MP3 && ipar->block_align == 1) || ipar->codec_id == AV_CODEC_ID_AC3))
    st->codecpar->block_align = 0;
  // Camcorder audio has a fixed frame length the demuxer leaves unset; MP4 wants it.
  if (ost.Kind == AVMEDIA_TYPE_AUDIO && st->codecpar->frame_size <= 0) {
    // Samples per frame, fixed by the format: at 48000 Hz an AC-3 frame lasts 32 ms and an MP2
    // frame 24 ms. A length the demuxer did supply is kept.
    if (ipar->codec_id == AV_CODEC_ID_AC3)
      st->codecpar->frame_size = 1536;
    else if (ipar->codec_id == AV_CODEC_ID_MP2)
      st->codecpar->frame_size = 1152;
  }
  // A request only: the muxer may choose another time base when the header is written.
  st->time_base = ist.St->time_base;
  st->avg_frame_rate = ist.St->avg_frame_rate;
  st->r_frame_rate = ist.St->r_frame_rate;
}

void TOutputSetup::SetUpSubtitleEncoding(TOutputStream& ost, const AVCodecParameters* ipar) {
  AVCodecContext* enc = ost.Enc.get();
  // Subtitle times are given to the encoder in microseconds.
  enc->time_base = AV_TIME_BASE_Q;
  // A size already set on the encoder is kept; otherwise both terms come from the source, whose
  // picture size the subtitle positions refer to.
  if (!enc->width) {
    enc->width = ipar->width;
    enc->height = ipar->height;
  }
}

void TOutputSetup::ApplyMetadataMaps() const {
  const auto& inputs = FInput.Files();
  for (auto& m : S.MetaMaps) {
    if (m.Out < 0 || m.Out >= FMux.FileCount())
      Fail(Format("Invalid output file index %d map_meta_data(%d,%d)", m.Out, m.Out, m.In));
    if (m.In < 0 || m.In >= static_cast<int>(inputs.size()))
      Fail(Format("Invalid input file index %d map_meta_data(%d,%d)", m.In, m.Out, m.In));
    // Entries of the input replace those of the same name in the output, including ones
    // SetMetadata wrote, and other entries stay. FileTime was taken when the output was opened and
    // does not follow a copied creation time.
    ff::av_dict_copy(&FMux.Files()[m.Out].Ctx->metadata, inputs[m.In].Ctx->metadata, 0);
  }
}

// Moves the chapters into the output's time and cuts them to the part that is written. With a
// start of 60 s, a length of 30 s and no input offset, a chapter from 50 to 80 s becomes 0 to 20
// s, one from 80 to 120 s becomes 20 to 30 s, and one starting at 95 s is left out.
void TOutputSetup::CopyChaptersOf(const TInputFile& in, AVFormatContext* oc) const {
  const AVFormatContext* ic = in.Ctx;
  for (unsigned c = 0; c < ic->nb_chapters; ++c) {
    const AVChapter* in_ch = ic->chapters[c];
    // The start of the output expressed in the file's own time: the offset added to its packets is
    // taken off again, since chapter times do not contain it.
    const int64_t ts_off = ff::av_rescale_q(S.StartTime - in.TsOffset, AV_TIME_BASE_Q, in_ch->time_base);
    // INT64_MAX stands for no limit and must stay as it is, because rescaling it or adding to it
    // would not give a usable time.
    const int64_t rt =
        S.RecordingTime == INT64_MAX ? INT64_MAX : ff::av_rescale_q(S.RecordingTime, AV_TIME_BASE_Q, in_ch->time_base);
    if (in_ch->end < ts_off) continue;
    // Ends the loop rather than skipping one chapter, which relies on the chapters being sorted by
    // their start.
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;
    auto** chapters =
        static_cast<AVChapter**>(ff::av_realloc(oc->chapters, sizeof(AVChapter*) * (oc->nb_chapters + 1)));
    if (!chapters) Fail("av_realloc fail");
    // Stored at once, because the old array is gone after av_realloc. The count goes up only when
    // the chapter is complete, so a failure in between leaves no empty entry behind.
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

// Every output gets the chapters of all inputs, appended in the order of the inputs, each shifted
// by the offset of its own file.
void TOutputSetup::CopyChapters() const {
  for (auto& in : FInput.Files())
    for (auto& of : FMux.Files()) CopyChaptersOf(in, of.Ctx);
}

}  // namespace engine
