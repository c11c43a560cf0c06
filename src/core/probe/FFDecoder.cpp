/*
 * Opens a media file with FFmpeg, describes its container and streams as text and fields, and
 * decodes single video pictures into bitmaps. The base class holds one format context, opened and
 * owned by LoadFile or attached from outside and then merely looked at; ReadStreamInfo refreshes
 * the cached size, counts and first stream indexes when that context changes. The derived class
 * keeps a codec, a packet, a frame and a private pixel buffer between calls. DecodeNextFrame feeds
 * packets to the codec until ReceivePicture gets a picture, KeepPicture copies it into the buffer,
 * and GetBitmap converts from there. So a decode has to succeed before a bitmap can be taken, and
 * closing the file or releasing the decoder discards the picture.
 */
#include "probe/FFDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "medialib/BitmapConverter.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/FFUtil.h"
#include "medialib/MediaTexts.h"
#include "medialib/UnicodeIO.h"

namespace {

constexpr int kLevelError = AV_LOG_ERROR;      // 16
constexpr int kLevelWarning = AV_LOG_WARNING;  // 24
constexpr int kLevelInfo = AV_LOG_INFO;        // 32
constexpr const char* kNotLoaded = "file not loaded.";
constexpr const char* kCrLf = "\r\n";

// Metadata keys of ID3-style containers shown under their common names.
const char* ShownKey(const char* key) {
  static const char* const table[][2] = {
      {"TALB", "album"},     {"TAL", "album"},     {"TCOM", "composer"}, {"TCON", "genre"},     {"TCO", "genre"},
      {"TCOP", "copyright"}, {"TDRL", "date"},     {"TENC", "encoder"},  {"TEN", "encoder"},    {"TIT2", "title"},
      {"TT2", "title"},      {"TLAN", "language"}, {"TPE1", "artist"},   {"TP1", "artist"},     {"TPOS", "disc"},
      {"TPUB", "publisher"}, {"TRCK", "track"},    {"TRK", "track"},     {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
      {"TSOT", "titlesort"}, {"TYER", "year"},
  };
  // The comparison is exact and case-sensitive: "TIT2" gives "title", while "tit2" is not found
  // and comes back as it is.
  for (const auto& row : table)
    if (std::strcmp(row[0], key) == 0) return row[1];
  // An unknown key is returned by its own pointer, so the result lives no longer than the
  // dictionary entry it came from.
  return key;
}

// A tag's value by key in any letter case (Matroska stores "COMMENT"), or nullptr.
const char* DictValue(const AVDictionary* dict, const char* key) {
  // Flags 0 ask for a match of the whole key that ignores case. The value belongs to the
  // dictionary and must not be freed or kept beyond it.
  const AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, 0);
  return e ? e->value : nullptr;
}

// A dictionary's lines: "<indent>Metadata:" and one "<indent>  <key padded to 16>: <value>" per tag;
// nothing when it is missing, empty or holds only a language tag.
void AppendMetadata(std::string& out, const AVDictionary* dict, const std::string& indent) {
  if (!dict) return;
  const int count = ff::av_dict_count(dict);
  // StreamLine already shows a stream's language in brackets behind its number, so a lone language
  // tag would leave a heading with nothing below it.
  if (count == 0 || (count == 1 && DictValue(dict, "language"))) return;
  out += indent + "Metadata:" + kCrLf;
  const AVDictionaryEntry* e = nullptr;
  // The empty key with AV_DICT_IGNORE_SUFFIX matches whatever entry comes next, and passing the
  // previous entry back moves the walk on by one.
  while ((e = ff::av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (std::strcmp(e->key, "language") == 0) continue;
    out += StringPrintf("%s  %-16s: %s", indent.c_str(), ShownKey(e->key), e->value) + kCrLf;
  }
}

// ", 25 fps", ", 29.97 fps", ", 90k tbn".
std::string RateText(double value, const char* unit) {
  // Works on hundredths, so the format follows the rounded value: 29.97 gives 2997, which has a
  // remainder by 100 and prints two decimals; 25 gives 2500 and prints "25"; 90000 gives 9000000,
  // a multiple of 100000, and prints "90k".
  const auto v = static_cast<int64_t>(std::llround(value * 100));
  if (v % 100) return StringPrintf(", %3.2f %s", value, unit);
  if (v % (100 * 1000)) return StringPrintf(", %1.0f %s", value, unit);
  return StringPrintf(", %1.0fk %s", value / 1000, unit);
}

// "<seconds>.<microseconds>" of a time in microseconds.
std::string SecondsText(int64_t us) {
  // The fraction is padded to six digits, so 1500000 gives "1.500000" and 2000040 gives
  // "2.000040". The absolute value keeps a second minus sign out of the fraction: -1500000 gives
  // "-1.500000".
  return StringPrintf("%d.%.6d", static_cast<int>(us / AV_TIME_BASE), static_cast<int>(std::llabs(us % AV_TIME_BASE)));
}

// Spells a codec tag from its lowest byte up, then adds the number in hex: 0x31637661 gives "avc1
// / 0x31637661". Bytes outside the listed characters appear as decimal numbers in brackets, so a
// zero byte becomes "[0]" and cannot cut the text short.
std::string TagText(uint32_t tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (tag >> (8 * i)) & 0xFF;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
        c == '-' || c == ' ')
      s += static_cast<char>(c);
    else
      s += StringPrintf("[%u]", c);
  }
  return s + StringPrintf(" / 0x%04X", tag);
}

// One-line description of a video stream: codec, pixel format and frame size always come first
// (the task list reads the frame size as the third element); profile, tag, colour and field
// details follow. FFmpeg's own description puts these details before the size.
std::string VideoDescription(const AVCodecParameters* par) {
  std::string s = "Video: ";
  s += ff::avcodec_get_name(par->codec_id);
  // A negative format means the pixel format is unknown. It still prints as "none", because the
  // frame size has to remain the third element of the line.
  const char* pix = par->format >= 0 ? ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)) : nullptr;
  s += ", ";
  s += pix ? pix : "none";
  s += StringPrintf(", %dx%d", par->width, par->height);
  if (par->sample_aspect_ratio.num) {
    int dn = 0, dd = 0;
    // Display aspect is the frame size times the sample aspect, reduced: 720x576 with 16:15 gives
    // 11520:8640, shown as 4:3. The factors are widened to 64 bits first so that the products
    // cannot overflow an int.
    ff::av_reduce(&dn, &dd, static_cast<int64_t>(par->width) * par->sample_aspect_ratio.num,
                  static_cast<int64_t>(par->height) * par->sample_aspect_ratio.den, 1024 * 1024);
    s += StringPrintf(" [SAR %d:%d DAR %d:%d]", par->sample_aspect_ratio.num, par->sample_aspect_ratio.den, dn, dd);
  }
  if (const char* profile = ff::avcodec_profile_name(par->codec_id, par->profile)) s += StringPrintf(", %s", profile);
  if (par->codec_tag) s += ", " + TagText(par->codec_tag);
  if (par->color_range == AVCOL_RANGE_MPEG)
    s += ", tv";
  else if (par->color_range == AVCOL_RANGE_JPEG)
    s += ", pc";
  // An unknown field order adds nothing to the line.
  switch (par->field_order) {
    case AV_FIELD_PROGRESSIVE:
      s += ", progressive";
      break;
    case AV_FIELD_TT:
      s += ", top first";
      break;
    case AV_FIELD_BB:
      s += ", bottom first";
      break;
    case AV_FIELD_TB:
      s += ", top coded first (swapped)";
      break;
    case AV_FIELD_BT:
      s += ", bottom coded first (swapped)";
      break;
    default:
      break;
  }
  if (par->bit_rate > 0) s += StringPrintf(", %lld kb/s", static_cast<long long>(par->bit_rate / 1000));
  return s;
}

// FFmpeg's own description for the other stream kinds, from a scratch codec context.
std::string OtherDescription(const AVCodecParameters* par) {
  AVCodecContext* ctx = ff::avcodec_alloc_context3(nullptr);
  if (!ctx)
    return ff::av_get_media_type_string(par->codec_type) ? ff::av_get_media_type_string(par->codec_type) : "Unknown";
  char buf[256] = {};
  // The buffer starts zeroed, so when the parameters cannot be copied the result is an empty
  // description and not stray memory.
  if (ff::avcodec_parameters_to_context(ctx, par) >= 0) ff::avcodec_string(buf, sizeof buf, ctx, 0);
  ff::avcodec_free_context(&ctx);
  return buf;
}

// Leading decimal number of a metadata value ("2009-07-09" gives 2009, "3/12" gives 3); -1 none.
int LeadingNumber(const char* text) {
  if (!text) return -1;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // When no digits were read, end still points at the start of the text; this tells "abc" from a
  // real "0".
  if (end == text || errno == ERANGE) return -1;
  return static_cast<int>(v);
}

// "yyyy-mm-dd hh:nn:ss" of a 1970 time in local standard time (the zone's bias, no daylight shift).
std::string LocalStandardTimeText(int64_t seconds) {
  tzset();
  // After tzset, timezone holds the seconds west of UTC. At UTC+1 it is -3600, so time 0 becomes
  // 3600 and prints as 01:00:00. gmtime_r then splits the shifted value without applying the zone
  // a second time.
  const time_t local = static_cast<time_t>(seconds - timezone);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Builds "provider@name" for a program, trying a second key for either half; a half without a tag
// becomes "N/A", so the text has the same shape for an untagged program.
std::string ProgramName(const AVDictionary* dict) {
  const char* provider = DictValue(dict, "provider_name");
  if (!provider) provider = DictValue(dict, "service_provider");
  const char* name = DictValue(dict, "name");
  if (!name) name = DictValue(dict, "service_name");
  return std::string(provider ? provider : "N/A") + "@" + (name ? name : "N/A");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomDecoder

TCustomDecoder::TCustomDecoder() = default;

// The derived part is already destroyed here, so the qualified call names the one cleanup that can
// still run.
TCustomDecoder::~TCustomDecoder() { TCustomDecoder::CloseFile(); }

// Replaces the last error text whatever the level is, so notices such as the end of the stream are
// kept there too and not just failures.
void TCustomDecoder::SetError(int ffmpegLevel, const std::string& message) {
  FLastErrorMessage = message;
  FFLog(this, LogLevelFromFFmpeg(ffmpegLevel), message);
}

// Stops at the first missing library, so the table's order decides which message the caller sees.
// This has to succeed before the ff:: functions are used, since they are pointers filled from
// these libraries.
bool TCustomDecoder::CheckLibraries() {
  static const std::pair<TLibrary, const char*> required[] = {
      {TLibrary::avcodec, "LibAVCodec not loaded."},
      {TLibrary::avformat, "LibAVFormat not loaded."},
      {TLibrary::avutil, "LibAVUtil not loaded."},
      {TLibrary::swscale, "LibSwScale not loaded."},
  };
  for (const auto& [lib, message] : required) {
    if (!FFLoader().IsLoaded(lib)) {
      FLastErrorMessage = message;
      return false;
    }
  }
  return true;
}

bool TCustomDecoder::LoadFile(const std::string& fileName, const std::string& formatName) {
  if (!CheckLibraries()) return false;
  // The old file is closed before the format name is checked, so an unknown format also leaves the
  // decoder without a file.
  CloseFile();

  const AVInputFormat* forced = nullptr;
  if (!formatName.empty()) {
    forced = ff::av_find_input_format(formatName.c_str());
    if (!forced) {
      StoreError("Unknown input format: " + formatName);
      return false;
    }
  }

  AVFormatContext* ic = ff::avformat_alloc_context();
  if (!ic) {
    SetError(kLevelError, FFmpegErrorText(fileName, AVERROR(ENOMEM)));
    return false;
  }
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  // Ownership is claimed before the open and withdrawn if it fails. FFormatContext is still null
  // during that time, so CloseFile has nothing to free a second time.
  FOwnsContext = true;

  const std::string url = FileNameForFFmpeg(fileName);
  int ret = OpenInputFormat(&ic, url, forced, nullptr);  // frees ic on failure
  if (ret < 0) {
    SetError(kLevelError, FFmpegErrorText(fileName, ret));
    FOwnsContext = false;
    CloseFile();
    return false;
  }
  // From here on CloseFile frees the context, so later failures need no release of their own.
  FFormatContext = ic;

  {
    // Probing can open codecs, so it takes the same lock as OpenCodec and CloseCodec. The inner
    // block ends the lock before the failure path below runs CloseFile, which may reach CloseCodec
    // and take it again.
    TCodecLockGuard lock;
    ret = ff::avformat_find_stream_info(ic, nullptr);
  }
  if (ret < 0) {
    StoreError(fileName + ": could not find codec parameters");
    CloseFile();
    return false;
  }
  ReadStreamInfo();
  // Stored last, because the CloseFile call above clears it.
  FForcedFormatName = formatName;
  return true;
}

// Without a context the sizes, counts and indexes stay at -1, meaning no file; with one the counts
// start from 0. CloseFile relies on the first case to wipe the values of the file it closed.
void TCustomDecoder::ReadStreamInfo() {
  FFileSize = -1;
  FStreamCount = -1;
  FProgramCount = -1;
  FAudioStreamCount = -1;
  FVideoStreamCount = -1;
  FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = -1;
  FFirstVideoStreamIndex = -1;
  FFirstSubtitleStreamIndex = -1;
  FRecordingDate = TRecordingDate{};
  FRecordingDateRead = false;
  AVFormatContext* ic = FFormatContext;
  if (!ic) return;

  // The size is 0 without an I/O context and can be a negative error code when the input does not
  // know it; both lead to the file system lookup below.
  const int64_t containerSize = ic->pb ? ff::avio_size(ic->pb) : 0;
  if (containerSize > 0) {
    FFileSize = containerSize;
  } else {
    // Inputs that cannot tell their size (no I/O context, non-seekable I/O): ask the file system.
    std::error_code ec;
    const std::filesystem::path path(FileNameFromFFmpeg(ic->url ? ic->url : ""));
    // The error_code overloads report failure without throwing. Asking for a regular file keeps
    // stream addresses and devices away from file_size.
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
      const auto size = std::filesystem::file_size(path, ec);
      FFileSize = ec ? -1 : static_cast<int64_t>(size);
    } else {
      // Not a file on disk: what the container reported stays, either 0 or FFmpeg's negative code.
      FFileSize = containerSize;
    }
  }

  FStreamCount = static_cast<int>(ic->nb_streams);
  FProgramCount = static_cast<int>(ic->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  // The first index of a kind is set once and then left alone: for audio, video, video the first
  // video index is 1 and the video count 2. Data and attachment streams count in FStreamCount but
  // in none of the three kinds.
  for (int i = 0; i < FStreamCount; ++i) {
    switch (ic->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ++FVideoStreamCount;
        if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++FAudioStreamCount;
        if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++FSubtitleStreamCount;
        if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = i;
        break;
      default:
        break;
    }
  }
}

void TCustomDecoder::CloseFile() {
  FForcedFormatName.clear();
  // An attached context belongs to someone else and is just forgotten; one that LoadFile opened is
  // closed here.
  if (FFormatContext && FOwnsContext) CloseInputFormat(&FFormatContext);
  FFormatContext = nullptr;
  // With the context now null this resets the cached values to their "no file" state.
  ReadStreamInfo();
}

// Lets the decoder describe a context opened elsewhere; nullptr detaches. The caller keeps
// ownership and has to detach or close here before freeing the context, because the raw pointer is
// kept.
bool TCustomDecoder::AttachFormatContext(AVFormatContext* context) {
  // Attaching the current context again must not go through CloseFile: an owned one would be freed
  // and then stored as a dangling pointer.
  if (context && context == FFormatContext) return true;
  if (context && !CheckLibraries()) return false;
  CloseFile();
  // Cleared after CloseFile, which still needs the old value to decide whether the previous
  // context is to be freed.
  FOwnsContext = false;
  FFormatContext = context;
  ReadStreamInfo();
  return true;
}

std::string TCustomDecoder::FileName() {
  if (!FFormatContext) {
    SetError(kLevelWarning, kNotLoaded);
    return {};
  }
  // LoadFile passed the name through FileNameForFFmpeg, so the stored url is turned back before it
  // is shown.
  return FileNameFromFFmpeg(FFormatContext->url ? FFormatContext->url : "");
}

// Fills the fields from the container and its tags. A TimeStamp of -1 means no file and 0 means no
// readable creation time; unknown start and duration are -1, missing year and track are 0, missing
// texts are empty.
void TCustomDecoder::GetFileStreamInfo(TFileStreamInfo& info) {
  info = TFileStreamInfo{};
  if (!FFormatContext) {
    info.BitRate = -1;
    info.TimeStamp = -1;
    SetError(kLevelWarning, kNotLoaded);
    return;
  }
  const AVFormatContext* ic = FFormatContext;
  info.StartTime = ic->start_time == AV_NOPTS_VALUE ? -1 : ic->start_time;
  info.Duration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
  // FFmpeg's rate has 64 bits; it is capped at the largest int because a plain cast could turn a
  // huge rate negative.
  info.BitRate = static_cast<int>(std::min<int64_t>(ic->bit_rate, INT32_MAX));
  info.TimeStamp = 0;
  if (const char* created = DictValue(ic->metadata, "creation_time")) {
    int64_t us = 0;
    // The last argument 0 asks for a point in time and not a duration. The result is in
    // microseconds since 1970 and is cut to whole seconds.
    if (ff::av_parse_time(&us, created, 0) >= 0) info.TimeStamp = us / AV_TIME_BASE;
  }
  info.Year = LeadingNumber(DictValue(ic->metadata, "year"));
  // Many files carry a full date and no year tag; its leading number then serves as the year.
  if (info.Year < 0) info.Year = LeadingNumber(DictValue(ic->metadata, "date"));
  if (info.Year < 0) info.Year = 0;
  info.Track = std::max(LeadingNumber(DictValue(ic->metadata, "track")), 0);
  auto text = [ic](const char* key) {
    const char* v = DictValue(ic->metadata, key);
    return std::string(v ? v : "");
  };
  info.Title = text("title");
  info.Author = text("author");
  info.Copyright = text("copyright");
  info.Comment = text("comment");
  info.Album = text("album");
  info.Genre = text("genre");
}

const TRecordingDate& TCustomDecoder::RecordingDate() {
  if (FFormatContext && !FRecordingDateRead) {
    // Set before the attempt, so a file without a date is not searched again at the next call.
    // ReadStreamInfo clears the mark when the context changes.
    FRecordingDateRead = true;
    ReadRecordingDate(FileNameFromFFmpeg(FFormatContext->url ? FFormatContext->url : ""), FRecordingDate);
  }
  return FRecordingDate;
}

// Describes one stream in a line, followed by its tags. It checks neither the context nor the
// index; GetFileInfoText does both before calling.
std::string TCustomDecoder::StreamLine(int index) {
  const AVFormatContext* ic = FFormatContext;
  const AVStream* st = ic->streams[index];
  const AVCodecParameters* par = st->codecpar;
  std::string line = StringPrintf("Stream #%d", index);
  if (ic->iformat->flags & AVFMT_SHOW_IDS) line += StringPrintf("[0x%x]", st->id);
  if (const char* lang = DictValue(st->metadata, "language")) line += StringPrintf("(%s)", lang);
  int64_t g = ff::av_gcd(st->time_base.num, st->time_base.den);
  // A time base of 0/0 has the divisor 0; using 1 avoids a division by zero and prints "0/0". A
  // base of 2/50 is shown as 1/25.
  if (g == 0) g = 1;
  line += StringPrintf(", %d/%d", static_cast<int>(st->time_base.num / g), static_cast<int>(st->time_base.den / g));
  line += ": " + (par->codec_type == AVMEDIA_TYPE_VIDEO ? VideoDescription(par) : OtherDescription(par));

  // The container may state a sample aspect other than the codec's. VideoDescription has shown the
  // codec's, so this one is added just when the two differ.
  if (st->sample_aspect_ratio.num && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    int dn = 0, dd = 0;
    ff::av_reduce(&dn, &dd, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
                  static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    line = StringPrintf("%s, PAR %d:%d DAR %d:%d", line.c_str(), st->sample_aspect_ratio.num,
                        st->sample_aspect_ratio.den, dn, dd);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The "tbn" and "tbc" values are ticks per second, the inverse of the time bases: 1/90000
    // prints as "90k tbn". The checks for zero terms keep both the division and the inversion
    // defined.
    const AVRational codecBase = ff::av_stream_get_codec_timebase(st);
    if (st->avg_frame_rate.num && st->avg_frame_rate.den) line += RateText(av_q2d(st->avg_frame_rate), "fps");
    if (st->r_frame_rate.num && st->r_frame_rate.den) line += RateText(av_q2d(st->r_frame_rate), "tbr");
    if (st->time_base.num && st->time_base.den) line += RateText(1 / av_q2d(st->time_base), "tbn");
    if (codecBase.num && codecBase.den) line += RateText(1 / av_q2d(codecBase), "tbc");
  }
  const AVRational micro{1, AV_TIME_BASE};
  // Stream times count in the stream's own time base and are brought to microseconds for the text
  // helpers.
  if (st->start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + SecondsText(ff::av_rescale_q(st->start_time, st->time_base, micro));
  if (st->duration != AV_NOPTS_VALUE)
    line += ", Duration: " + FormatDuration(ff::av_rescale_q(st->duration, st->time_base, micro));
  else
    line += ", Duration: N/A";
  line += kCrLf;
  AppendMetadata(line, st->metadata, "  ");
  return line;
}

std::string TCustomDecoder::GetFileInfoText() {
  if (!FFormatContext) {
    SetError(kLevelWarning, kNotLoaded);
    return {};
  }
  const AVFormatContext* ic = FFormatContext;
  std::string out;
  out += "File Name: " + FileName() + kCrLf;
  out += StringPrintf("Format Name: %s", ic->iformat->name) + kCrLf;
  out += StringPrintf("Format Long Name: %s", ic->iformat->long_name ? ic->iformat->long_name : "") + kCrLf;
  out += "File Size: " + SizeText(FFileSize) + kCrLf;
  if (ic->duration != AV_NOPTS_VALUE && ic->duration >= 0)
    out += "Duration: " + FormatDuration(ic->duration) + kCrLf;
  else
    out += std::string("Duration: N/A") + kCrLf;
  if (ic->start_time != AV_NOPTS_VALUE && ic->start_time >= 0)
    out += "StartTime: " + SecondsText(ic->start_time) + kCrLf;
  if (ic->bit_rate >= 1)
    out += StringPrintf("Bit Rate: %d kb/s", static_cast<int>(ic->bit_rate / 1000)) + kCrLf;
  else
    out += std::string("Bit Rate: N/A") + kCrLf;
  TFileStreamInfo info;
  GetFileStreamInfo(info);
  if (info.TimeStamp > 0) out += "Time Stamp: " + LocalStandardTimeText(info.TimeStamp) + kCrLf;
  // RecordingDate() in the condition fills FRecordingDate on first use, so the field may be read
  // directly afterwards.
  if (RecordingDate().Valid) out += "Recording Date: " + RecordingDateText(FRecordingDate) + kCrLf;
  AppendMetadata(out, ic->metadata, "");

  // Marks streams already listed under a program, so the last loop adds just those that belong to
  // none. A stream shared by two programs appears under both.
  std::vector<bool> printed(ic->nb_streams, false);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    out += StringPrintf("Program %d %s", program->id, ProgramName(program->metadata).c_str()) + kCrLf;
    AppendMetadata(out, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      const unsigned index = program->stream_index[k];
      // A program may name a stream the container does not have; its index would run past both the
      // stream array and the marks.
      if (index >= ic->nb_streams) continue;
      out += StreamLine(static_cast<int>(index));
      printed[index] = true;
    }
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!printed[i]) out += StreamLine(static_cast<int>(i));
  return out;
}

// ---------------------------------------------------------------------------------------------
// TFFDecoder

TFFDecoder::TFFDecoder()
    : FConverter(std::make_unique<TBitmapConverter>(24)),
      FPicturePTS(AV_NOPTS_VALUE),
      FPacketDTS(AV_NOPTS_VALUE),
      FPacketPTS(AV_NOPTS_VALUE),
      FPreviousPicturePTS(AV_NOPTS_VALUE),
      FLastPacketPTS(AV_NOPTS_VALUE),
      FLastPacketDTS(AV_NOPTS_VALUE) {}

// The function pointers are tested because an object can be destroyed without the libraries having
// been loaded. CloseFile goes first, while the packet it may have to unreference still exists.
TFFDecoder::~TFFDecoder() {
  TFFDecoder::CloseFile();
  if (ff::av_free) ff::av_free(FPictureBuffer);
  FPictureBuffer = nullptr;
  ResetConverter(*FConverter, 24);
  if (ff::av_frame_free) ff::av_frame_free(&FFrame);
  if (ff::av_packet_free) ff::av_packet_free(&FPacket);
}

void TFFDecoder::ReadStreamInfo() { TCustomDecoder::ReadStreamInfo(); }

void TFFDecoder::ResetPicture() {
  // The last known time and position move to the "previous" fields before being cleared. The tests
  // keep a second reset from overwriting them with "none".
  if (FPicturePTS != AV_NOPTS_VALUE) FPreviousPicturePTS = FPicturePTS;
  if (FFilePosition != -1) FPreviousFilePosition = FFilePosition;
  FPicturePixelFormat = -1;
  FPictureWidth = -1;
  FPictureHeight = -1;
  FPictureKeyFrame = false;
  FPictureType = 0;
  FPicturePTS = AV_NOPTS_VALUE;
  FPacketDTS = AV_NOPTS_VALUE;
  FPacketPTS = AV_NOPTS_VALUE;
  FPacketStreamIndex = -1;
  FFilePosition = -1;
  FPictureReady = false;
  std::memset(FPictureData, 0, sizeof FPictureData);
  std::memset(FPictureLineSize, 0, sizeof FPictureLineSize);
}

void TFFDecoder::ResetState() {
  FCurrentStreamIndex = -1;
  FEndOfStream = false;
  FDraining = false;
  ResetPicture();
  // ResetPicture has just copied the old picture's time and position to these fields, so they have
  // to be cleared after it and not before.
  FPreviousPicturePTS = AV_NOPTS_VALUE;
  FPreviousFilePosition = -1;
  FLastPacketPTS = AV_NOPTS_VALUE;
  FLastPacketDTS = AV_NOPTS_VALUE;
  // A packet the codec refused still holds its data; other packets were unreferenced right after
  // sending.
  if (FPacketPending && FPacket) ff::av_packet_unref(FPacket);
  FPacketPending = false;
}

void TFFDecoder::CloseCodec() {
  if (FVideoCodecContext) {
    // Freeing a codec uses the same lock as opening one, so callers must not already hold it.
    TCodecLockGuard lock;
    ff::avcodec_free_context(&FVideoCodecContext);
  }
  FVideoCodecContext = nullptr;
  FCodecStreamIndex = -1;
  FDraining = false;
}

// Packet, picture and codec are dropped before the base class frees the format context they were
// read from.
void TFFDecoder::CloseFile() {
  ResetState();
  CloseCodec();
  ResetConverter(*FConverter, 24);
  TCustomDecoder::CloseFile();
}

bool TFFDecoder::GetBitmap(TBitmap& bitmap, int maxWidth, int maxHeight) {
  if (!FPictureReady || maxWidth <= 0 || maxHeight <= 0) return GetBitmap(bitmap);
  // The smaller ratio wins and 1.0 caps it, so the shape is kept and nothing is enlarged:
  // 1920x1080 into 320x320 gives 1/6 and a 320x180 bitmap.
  const double scale =
      std::min({1.0, static_cast<double>(maxWidth) / FPictureWidth, static_cast<double>(maxHeight) / FPictureHeight});
  if (scale >= 1.0) return GetBitmap(bitmap);
  // Very flat or narrow pictures could round to nothing: 4000x10 into 100x100 gives a height of
  // 0.25, which is raised to 1.
  const int width = std::max(1, static_cast<int>(std::lround(FPictureWidth * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(FPictureHeight * scale)));
  // One pass from the decoded picture to the small bitmap: no full-size copy on the way.
  SwsContext* scaler =
      ff::sws_getContext(FPictureWidth, FPictureHeight, static_cast<AVPixelFormat>(FPicturePixelFormat), width, height,
                         AV_PIX_FMT_BGR24, SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) {
    SetError(kLevelError, "Cannot initialize the toRGB conversion context");
    return false;
  }
  // Sized before the pixel pointer and stride are taken, as both depend on the size. BGR24 is one
  // packed plane, so the other three entries stay empty.
  bitmap.SetSize(width, height, TBitmapFormat::pf24bit);
  uint8_t* data[4] = {bitmap.Pixels.data(), nullptr, nullptr, nullptr};
  int lineSize[4] = {bitmap.Stride, 0, 0, 0};
  ff::sws_scale(scaler, FPictureData, FPictureLineSize, 0, FPictureHeight, data, lineSize);
  ff::sws_freeContext(scaler);
  return true;
}

// Frees what decoding needs but leaves the file open. DecodeNextFrame creates frame, packet and
// codec again when called, and for an owned context starts over from the beginning.
void TFFDecoder::ReleaseDecoding() {
  ResetState();
  CloseCodec();
  ResetConverter(*FConverter, 24);
  if (FPictureBuffer) ff::av_free(FPictureBuffer);
  FPictureBuffer = nullptr;
  // Has to be zeroed with the pointer: KeepPicture allocates just when the new size exceeds this
  // one.
  FPictureBufferSize = 0;
  if (FFrame) ff::av_frame_free(&FFrame);
  if (FPacket) ff::av_packet_free(&FPacket);
  // Back to the start, which also drops the demuxer's read-ahead; a context someone else reads
  // is left where it is.
  if (FFormatContext && FOwnsContext) ff::av_seek_frame(FFormatContext, -1, 0, AVSEEK_FLAG_BYTE);
}

bool TFFDecoder::OpenCodec(int streamIndex) {
  const AVStream* st = FFormatContext->streams[streamIndex];
  // The old codec goes first, so a failed open leaves no codec at all rather than that of another
  // stream.
  CloseCodec();
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    SetError(kLevelError, StringPrintf("Unsupported codec (id=%d) for input file stream #%d",
                                       static_cast<int>(st->codecpar->codec_id), streamIndex));
    return false;
  }
  AVCodecContext* ctx = ff::avcodec_alloc_context3(codec);
  // A failed allocation is turned into an error code, so it ends in the same message as a failed
  // open.
  int ret = ctx ? ff::avcodec_parameters_to_context(ctx, st->codecpar) : AVERROR(ENOMEM);
  if (ret >= 0) {
    // Tells the decoder in which unit the packet times are counted.
    ctx->pkt_timebase = st->time_base;
    // Slice threads only: frame threads would hold back the first picture until several
    // packets were decoded, and the thumbnail needs just the first one.
    ctx->thread_count = 0;
    ctx->thread_type = FF_THREAD_SLICE;
    TCodecLockGuard lock;
    ret = ff::avcodec_open2(ctx, codec, nullptr);
    // Freed while the lock is still held; avcodec_free_context also sets ctx to null, which the
    // check below relies on.
    if (ret < 0) ff::avcodec_free_context(&ctx);
  } else if (ctx) {
    ff::avcodec_free_context(&ctx);
  }
  if (ret < 0 || !ctx) {
    SetError(kLevelError, StringPrintf("Error while opening codec for input file stream #%d", streamIndex));
    return false;
  }
  FVideoCodecContext = ctx;
  FCodecStreamIndex = streamIndex;
  FDraining = false;
  return true;
}

// False covers a codec that wants more input, one that is fully drained and a decoding error
// alike; callers just go on feeding or stop at the end of input.
bool TFFDecoder::ReceivePicture() {
  if (!FVideoCodecContext) return false;
  if (ff::avcodec_receive_frame(FVideoCodecContext, FFrame) < 0) return false;
  FFLogFmt(this, llDebug, "pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d", FCodecStreamIndex,
           static_cast<long long>(FFrame->pkt_dts), static_cast<long long>(FFrame->pts), FLastPacketFlags,
           static_cast<int>(FFrame->pict_type));
  KeepPicture(FFrame);
  // KeepPicture has copied the pixels, so the codec's buffers can be handed back at once.
  ff::av_frame_unref(FFrame);
  return true;
}

void TFFDecoder::KeepPicture(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Alignment 1 means rows without padding: a 1920x1080 YUV 4:2:0 picture takes 3110400 bytes. The
  // result is negative for an invalid format or size.
  const int size = ff::av_image_get_buffer_size(format, frame->width, frame->height, 1);
  // The buffer grows and is otherwise reused for pictures that fit. After a failed allocation its
  // size is 0, so the next picture tries again.
  if (size > FPictureBufferSize) {
    ff::av_free(FPictureBuffer);
    FPictureBuffer = static_cast<uint8_t*>(ff::av_malloc(static_cast<size_t>(size)));
    FPictureBufferSize = FPictureBuffer ? size : 0;
  }
  FPicturePixelFormat = frame->format;
  FPictureWidth = frame->width;
  FPictureHeight = frame->height;
  FPictureKeyFrame = frame->key_frame == 1;
  // Types outside 0 to 7 are stored as 0, the value for unknown.
  FPictureType = (frame->pict_type >= 0 && frame->pict_type <= 7) ? static_cast<uint8_t>(frame->pict_type) : 0;

  // The packet DTS first, then the reordered presentation time, then the last packet's PTS.
  int64_t stamp = frame->pkt_dts;
  if (stamp == AV_NOPTS_VALUE) stamp = frame->pts;
  if (stamp == AV_NOPTS_VALUE) stamp = FLastPacketPTS;
  if (FPicturePTS != AV_NOPTS_VALUE) FPreviousPicturePTS = FPicturePTS;
  if (stamp == AV_NOPTS_VALUE) {
    FPicturePTS = AV_NOPTS_VALUE;
  } else {
    const AVStream* st = FFormatContext->streams[FCodecStreamIndex];
    // Times count from the stream's start: a stamp of 180000 with start 90000 and time base
    // 1/90000 gives 1000000 µs.
    if (st->start_time != AV_NOPTS_VALUE) stamp -= st->start_time;
    FPicturePTS = ff::av_rescale_q(stamp, st->time_base, AVRational{1, AV_TIME_BASE});
    FFLogFmt(this, llDebug, "decode PTS: %0.3f\n", static_cast<double>(FPicturePTS) / AV_TIME_BASE);
  }

  FPacketDTS = FLastPacketDTS;
  FPacketPTS = FLastPacketPTS;
  FPacketStreamIndex = FCodecStreamIndex;
  if (FFilePosition != -1) FPreviousFilePosition = FFilePosition;
  // This is the read position DecodeNextFrame noted before reading packets for this picture, not
  // the exact place of its data.
  FFilePosition = FDecodePosition;

  // Time, size and type are already updated at this point, but without pixels the picture is not
  // ready and GetBitmap refuses it.
  if (!FPictureBuffer || size <= 0) {
    FPictureReady = false;
    return;
  }
  // Sets the plane pointers and row lengths inside FPictureBuffer, which the copy below then
  // fills. They are valid until that buffer is replaced or freed.
  ff::av_image_fill_arrays(FPictureData, FPictureLineSize, FPictureBuffer, format, frame->width, frame->height, 1);
  ff::av_image_copy(FPictureData, FPictureLineSize, const_cast<const uint8_t**>(frame->data), frame->linesize, format,
                    frame->width, frame->height);
  FPictureReady = true;
}

// Decodes the next picture of a video stream and keeps it for GetBitmap. A negative index
// continues with the current stream, or takes the first video stream. One call yields at most one
// picture; false means an error or the end of the input.
bool TFFDecoder::DecodeNextFrame(int streamIndex) {
  if (!FFormatContext) {
    SetError(kLevelWarning, kNotLoaded);
    return false;
  }
  if (!FOwnsContext) {
    // Reading would take packets from the owner (player or engine) of the attached context.
    SetError(kLevelWarning, "file cannot be seeked, handle is readonly.");
    return false;
  }
  if (streamIndex < 0) streamIndex = FCurrentStreamIndex >= 0 ? FCurrentStreamIndex : FFirstVideoStreamIndex;
  if (streamIndex < 0) {
    SetError(kLevelError, "no video stream.");
    return false;
  }
  if (streamIndex >= FStreamCount) {
    SetError(kLevelError, StringPrintf("stream index #%d is invalid.", streamIndex));
    return false;
  }
  const AVStream* st = FFormatContext->streams[streamIndex];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    SetError(kLevelError, StringPrintf("stream #%d is not video stream.", streamIndex));
    return false;
  }
  // The old stream's picture must not pass for one of the new stream, least of all in the still
  // image check below. The codec itself is exchanged further down.
  if (streamIndex != FCurrentStreamIndex) {
    ResetPicture();
    FCurrentStreamIndex = streamIndex;
  }

  if (FPictureReady && FFormatContext->iformat && strcasecmp(FFormatContext->iformat->name, "image2") == 0)
    return true;  // a still image has one picture

  if (!FFrame) FFrame = ff::av_frame_alloc();
  if (!FPacket) FPacket = ff::av_packet_alloc();
  if (!FFrame || !FPacket) {
    SetError(kLevelError, "Not enough memory");
    return false;
  }

  if (FEndOfStream) {
    // The codec was drained at the end of the input: it may still hold pictures.
    if (FDraining && FCodecStreamIndex == streamIndex && ReceivePicture()) return true;
    SetError(kLevelInfo, "stream eof reached.");
    return false;
  }

  if (st->codecpar->width == 0 || st->codecpar->height == 0) {
    SetError(kLevelError, "frame size of codec is invalid.");
    return false;
  }
  if (!(FVideoCodecContext && FCodecStreamIndex == streamIndex)) {
    // A packet left over from the earlier stream must not reach the new codec.
    if (FPacketPending) {
      ff::av_packet_unref(FPacket);
      FPacketPending = false;
    }
    if (!OpenCodec(streamIndex)) return false;
  }

  // A seek by 0 from the current place just reports the position; it is -1 without an I/O context.
  // It is noted here because ReceivePicture may store a picture before the first read.
  FDecodePosition = FFormatContext->pb ? ff::avio_seek(FFormatContext->pb, 0, SEEK_CUR) : -1;

  // A packet can give more than one picture: take what the codec already holds first.
  if (ReceivePicture()) return true;
  // Takes one packet per round until a picture comes out, since a codec may need several before
  // the first.
  for (;;) {
    if (!FPacketPending) {
      const int ret = ff::av_read_frame(FFormatContext, FPacket);
      if (ret < 0) {
        FEndOfStream = true;
        // Send the end of the input, so the codec gives out the pictures it still holds.
        ff::avcodec_send_packet(FVideoCodecContext, nullptr);
        FDraining = true;
        if (ReceivePicture()) return true;
        SetError(kLevelInfo, "stream eof reached.");
        return false;
      }
      if (FPacket->stream_index != streamIndex) {
        // Packets of other streams are discarded, so they are gone for a later call that asks for
        // such a stream.
        ff::av_packet_unref(FPacket);
        continue;
      }
    }
    // Copied now because the packet is unreferenced before KeepPicture uses these values. With a
    // codec that reorders pictures they describe the last packet sent, which need not be the one
    // the picture came from.
    FLastPacketDTS = FPacket->dts;
    FLastPacketPTS = FPacket->pts;
    FLastPacketFlags = FPacket->flags;
    const int sent = ff::avcodec_send_packet(FVideoCodecContext, FPacket);
    FPacketPending = sent == AVERROR(EAGAIN);  // the codec wants its pictures taken first
    // A packet rejected for another reason, such as damaged data, is dropped here as well, and
    // decoding goes on with the next.
    if (!FPacketPending) ff::av_packet_unref(FPacket);
    if (ReceivePicture()) return true;
    if (FPacketPending) {  // cannot happen by the API's rules; never spin on one packet
      ff::av_packet_unref(FPacket);
      FPacketPending = false;
    }
  }
}

bool TFFDecoder::GetBitmap(TBitmap& bitmap) {
  if (!FPictureReady) {
    SetError(kLevelError, "picture not ready, please decode first");
    return false;
  }
  // The height comes before the width in this call, unlike in SetSize below.
  if (!PictureToBitmap(*FConverter, FPictureData, FPictureLineSize, static_cast<AVPixelFormat>(FPicturePixelFormat),
                       false, FPictureHeight, FPictureWidth)) {
    // The caller gets a bitmap of the right size even though the result is false.
    bitmap.SetSize(FPictureWidth, FPictureHeight, TBitmapFormat::pf24bit);  // all black
    SetError(kLevelError, "Cannot initialize the toRGB conversion context");
    return false;
  }
  bitmap = *FConverter->Bitmap;
  return true;
}
