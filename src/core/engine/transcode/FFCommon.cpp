/*
 * Small helpers that the engine's steps build on. Log and Format turn printf-style arguments into
 * log lines and strings, and Fail raises a finished message as the engine's exception. The codec
 * lookup and the frame and packet makers report through Fail, so their callers get a usable object
 * or an exception and need no null checks. The remaining functions map FFmpeg's kinds and bitmap
 * depths to names, pixel formats and settings.
 */
#include "engine/transcode/FFCommon.h"

#include "medialib/FFLogger.h"
#include "medialib/MediaTexts.h"

namespace engine {

// Levels between two FFmpeg constants fall to the next less severe name: 20 lies above error (16)
// and becomes a warning. Levels above verbose are logged as debug.
void Log(int level, const char* fmt, ...) {
  TLogLevel l = llDebug;
  if (level <= AV_LOG_QUIET)
    l = llQuiet;
  else if (level <= AV_LOG_PANIC)
    l = llPanic;
  else if (level <= AV_LOG_FATAL)
    l = llFatal;
  else if (level <= AV_LOG_ERROR)
    l = llError;
  else if (level <= AV_LOG_WARNING)
    l = llWarning;
  else if (level <= AV_LOG_INFO)
    l = llInfo;
  else if (level <= AV_LOG_VERBOSE)
    l = llVerbose;
  va_list ap;
  va_start(ap, fmt);
  const std::string text = VStringPrintf(fmt, ap);
  va_end(ap);
  FFLog(nullptr, l, text.c_str());
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VStringPrintf(fmt, ap);
  va_end(ap);
  return text;
}

std::string ErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (ff::av_strerror(err, buf, sizeof buf) < 0) std::snprintf(buf, sizeof buf, "Error number %d occurred", err);
  return buf;
}

// Never returns, so code after a failed check may rely on the condition that was tested.
void Fail(const std::string& message) { throw FFmpegException(message); }

const char* KindName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    case AVMEDIA_TYPE_DATA:
      return "data";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "attachment";
    default:
      return "unknown";
  }
}

// Reads the context before freeing it, so it must not be called with null; std::unique_ptr keeps
// to that. The codec lock covers only the freeing of the context.
void CodecContextDeleter::operator()(AVCodecContext* c) const {
  ff::av_freep(&c->stats_in);  // never freed by FFmpeg
  TCodecLockGuard lock;
  ff::avcodec_free_context(&c);
}

const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder, int64_t strict) {
  const char* kind = encoder ? "encoder" : "decoder";
  const AVCodec* codec =
      encoder ? ff::avcodec_find_encoder_by_name(name.c_str()) : ff::avcodec_find_decoder_by_name(name.c_str());
  if (!codec) Fail(Format("Unknown %s '%s'", kind, name.c_str()));
  if (codec->type != type) Fail(Format("Invalid %s type '%s'", kind, name.c_str()));
  // A lower strict value permits more. Experimental codecs pass only at FF_COMPLIANCE_EXPERIMENTAL
  // (-2) or below, so the normal level 0 refuses them.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string msg = Format(
        "%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want to use it.",
        kind, name.c_str());
    const AVCodec* other = encoder ? ff::avcodec_find_encoder(codec->id) : ff::avcodec_find_decoder(codec->id);
    // FFmpeg's default codec for the same id is suggested only if it is not experimental too.
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      msg += Format("\r\nOr use the non experimental %s '%s'.", kind, other->name);
    Fail(msg);
  }
  return codec;
}

FramePtr NewFrame() {
  AVFrame* f = ff::av_frame_alloc();
  if (!f) Fail("av_frame_alloc failed");
  return FramePtr(f);
}

PacketPtr NewPacket() {
  AVPacket* p = ff::av_packet_alloc();
  if (!p) Fail("av_packet_alloc failed");
  return PacketPtr(p);
}

AVPixelFormat BitmapPixelFormat(int bits) {
  switch (bits) {
    case 8:
      return AV_PIX_FMT_BGR8;
    // 16-bit bitmaps hold red in the top bits (the Windows DIB and QImage layouts), which
    // FFmpeg calls RGB555LE / RGB565LE.
    case 15:
      return AV_PIX_FMT_RGB555LE;
    case 16:
      return AV_PIX_FMT_RGB565LE;
    case 32:
      return AV_PIX_FMT_BGRA;
    default:
      return AV_PIX_FMT_BGR24;
  }
}

// The tables hold pointers to members, not values, so one constant table per kind serves the
// settings of every task. Kinds other than video and audio get the subtitle table, so callers must
// rule out data and attachment streams first.
const TKindSettings& KindSettings(AVMediaType kind) {
  using S = TEngineSettings;
  static const TKindSettings video{AVMEDIA_TYPE_VIDEO, &S::VideoCodecName, &S::VideoStreamCopy, &S::VideoDisable,
                                   &S::VideoTag,       &S::VideoLanguage,  &S::VideoBsfs,       0};
  static const TKindSettings audio{AVMEDIA_TYPE_AUDIO, &S::AudioCodecName, &S::AudioStreamCopy, &S::AudioDisable,
                                   &S::AudioTag,       &S::AudioLanguage,  &S::AudioBsfs,       1};
  static const TKindSettings subtitle{
      AVMEDIA_TYPE_SUBTITLE, &S::SubtitleCodecName, &S::SubtitleStreamCopy, &S::SubtitleDisable,
      &S::SubtitleTag,       &S::SubtitleLanguage,  &S::SubtitleBsfs,       3};
  return kind == AVMEDIA_TYPE_VIDEO ? video : kind == AVMEDIA_TYPE_AUDIO ? audio : subtitle;
}

}  // namespace engine
