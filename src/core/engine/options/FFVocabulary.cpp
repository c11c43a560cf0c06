/*
 * Turns options given as name and value texts into changes of the settings, of the codec option
 * context, or into calls on the host. Dispatch looks the name up in a static table and runs the
 * handler of its row; a name without a row goes to SetGeneric, which translates it and sets the
 * resulting lines in the context. The handlers for bitrates, presets and targets call back into
 * the dispatcher. Settings carry over from one call to the next, so order matters: a crop needs a
 * frame size, and a preset may need the encoder name.
 */
#include "engine/options/FFVocabulary.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "engine/options/FFOptionText.h"
#include "engine/options/FFPresets.h"
#include "medialib/FFApi.h"
#include "medialib/FFLogger.h"

using namespace ffvocab;

namespace {

// Fits the plain function pointer TPrivateLookup, which cannot carry an object, so the context
// travels as the untyped pointer. That pointer must be the TFFOptionContext itself. Values are
// always asked for the video kind.
std::string PrivateLookup(void* ctx, const std::string& name) {
  return static_cast<TFFOptionContext*>(ctx)->PrivateValue(AVMEDIA_TYPE_VIDEO, name);
}

}  // namespace

TFFOptionDispatcher::TFFOptionDispatcher(TFFSettings& settings, TFFOptionContext& context, TFFOptionHost& host)
    : FSettings(settings), FContext(context), FHost(host) {}

// Returns false for a blank name or value and when at least one translated line is refused. Lines
// set before or after a refused one stay in force.
bool TFFOptionDispatcher::SetGeneric(const std::string& name, const std::string& value) {
  if (Trim(name).empty() || Trim(value).empty()) return false;
  const auto lines = TranslateLegacyOption(Trim(name), Trim(value), &PrivateLookup, &FContext);
  bool ok = true;
  // Set stands left of && so that it runs for each line; with ok first, the lines after a failure
  // would be skipped.
  for (const auto& [n, v] : lines) ok = FContext.Set(n, v) && ok;
  return ok;
}

namespace {

// The settings that the options of one media kind share.
struct TKindSettings {
  // The members refer into the TFFSettings passed to KindSettings, so writing through them changes
  // the settings, even from a const TKindSettings. They must not outlive it.
  std::string& Codec;
  bool& Copy;
  std::string& Tag;
  std::vector<std::string>& Bsfs;
  const char* Word;  // the kind in messages
};

// Kinds other than audio and subtitle get the video fields.
TKindSettings KindSettings(TFFSettings& s, AVMediaType kind) {
  if (kind == AVMEDIA_TYPE_AUDIO) return {s.AudioCodecName, s.AudioStreamCopy, s.AudioTag, s.AudioBsfs, "audio"};
  if (kind == AVMEDIA_TYPE_SUBTITLE)
    return {s.SubtitleCodecName, s.SubtitleStreamCopy, s.SubtitleTag, s.SubtitleBsfs, "subtitle"};
  return {s.VideoCodecName, s.VideoStreamCopy, s.VideoTag, s.VideoBsfs, "video"};
}

// An encoder name, or "copy" to pass that kind's streams through.
void SetCodec(TFFSettings& s, AVMediaType kind, const std::string& value) {
  const TKindSettings k = KindSettings(s, kind);
  // Emptied first so that "copy" leaves no old encoder name behind, which ApplyPreset would
  // otherwise use to build preset names.
  k.Codec.clear();
  if (value == "copy") {
    k.Copy = true;
  } else {
    k.Copy = false;  // a later encoder name overrides an earlier "copy"
    k.Codec = value;
  }
}

// Guards the fixed arrays StreamIdMap and InputTsScale, so it must run before they are indexed.
// Valid indexes are 0 to 19.
void CheckStreamIndex(int index) {
  if (index < 0 || index >= kFFMaxStreams) Fail("stream index over MAX_STREAMS(" + std::to_string(kFFMaxStreams) + ")");
}

// One option as the table's handler sees it.
struct TOptionCall {
  // References only: a call object is good for the duration of one handler call, and handlers copy
  // what they keep.
  TFFOptionDispatcher& Dispatcher;
  TFFSettings& S;
  TFFOptionHost& Host;
  const std::string& Name;
  const std::string& Value;
};
using THandler = void (*)(const TOptionCall&);

// The handlers that only store the value into one settings field; the field's type decides the
// parsing: a flag is off for "0" and on for anything else, numbers are strict decimals.
template <auto Field>
void Store(const TOptionCall& c) {
  auto& field = c.S.*Field;
  using T = std::remove_reference_t<decltype(field)>;
  if constexpr (std::is_same_v<T, bool>)
    field = c.Value != "0";
  else if constexpr (std::is_same_v<T, int>)
    field = ToInt(c.Value);
  else if constexpr (std::is_same_v<T, int64_t>)
    field = ToInt64(c.Value);
  else if constexpr (std::is_same_v<T, float>)
    field = static_cast<float>(ToFloat(c.Value));
  else {
    // A field of a type without a branch above stops the build here instead of being treated as
    // text.
    static_assert(std::is_same_v<T, std::string>);
    field = c.Value;
  }
}

template <bool TFFSettings::*Field>
void SwitchOn(const TOptionCall& c) {
  c.S.*Field = true;
}

// Zero and negative values keep the current one.
template <int TFFSettings::*Field>
void StorePositive(const TOptionCall& c) {
  // So "ar" with "0" leaves the default of 44100 in place.
  const int v = ToInt(c.Value);
  if (v > 0) c.S.*Field = v;
}

template <int Index>  // of MaxFrames: video, audio, data
void StoreFrameLimit(const TOptionCall& c) {
  c.S.MaxFrames[Index] = ToInt(c.Value);
}

template <int64_t TFFSettings::*Field>
void StoreDuration(const TOptionCall& c) {
  c.S.*Field = ParseTime(c.Value, true, c.Name);
}

void DoNothing(const TOptionCall& c) { Log(llInfo, "Do nothing: option - " + c.Name); }
void NotImplemented(const TOptionCall& c) { Fail("TODO: option - " + c.Name); }
void UsePadFilter(const TOptionCall&) { Fail("Please use vfilters=pad"); }
void WarnTimeLimit(const TOptionCall&) { Log(llWarning, "Warning: -timelimit not implemented on Windows"); }

void Pass(const TOptionCall& c) {
  const int p = ToInt(c.Value);
  // Zero is refused too, so this option can change the pass but not return to the reset value 0.
  if (p != 1 && p != 2) Fail("pass number can be only 1 or 2");
  c.S.DoPass = p;
}

void QScale(const TOptionCall& c) {
  const double q = ToFloat(c.Value);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well.
  if (!(q > 0 && q <= 255)) Fail("qscale must be > 0.0 and <= 255");
  c.S.QScale = static_cast<float>(q);
}

void DeinterlaceMode(const TOptionCall& c) {
  if (!IsOneOf(c.Value, {"auto", "double", "keep", "off"})) Fail("Invalid deinterlacing mode: " + c.Value);
  c.S.DeinterlaceMode = c.Value;
}

template <AVMediaType Kind>
void Tag(const TOptionCall& c) {
  const TKindSettings k = KindSettings(c.S, Kind);
  // The size is counted in bytes and nothing is padded, so a three-letter tag has to bring its own
  // trailing blank.
  if (c.Value.size() != 4) Fail(std::string(k.Word) + " tag parameter must be 4 chars");
  k.Tag = c.Value;
}

void RecordingTime(const TOptionCall& c) {
  c.S.RecordingTime = ParseTime(c.Value, true, c.Name);
  // The limit also stands in for the expected total duration, replacing a value stored there
  // earlier.
  c.S.ExpectedTotalDuration = c.S.RecordingTime;
}

// ParseTime is asked for a date instead of a duration. Its microseconds are cut to whole seconds:
// 1500000 becomes 1.
void Timestamp(const TOptionCall& c) { c.S.RecTimestamp = ParseTime(c.Value, false, c.Name) / 1000000; }

void ForcedFormat(const TOptionCall& c) {
  // This name is split into two settings: the container "image2" and the flag that picks the
  // PGM-YUV decoder for inputs.
  if (c.Value == "pgmyuv") {
    Log(llInfo, "pgmyuv format is deprecated, use image2");
    c.S.ForcedFormat = "image2";
    c.S.PgmYuv = true;
  } else {
    c.S.ForcedFormat = c.Value;
  }
}

void PixelFormat(const TOptionCall& c) {
  if (c.Value == "list") {
    char buf[256];
    // Passing the "none" format makes FFmpeg write the heading of the table, not an entry.
    Log(llInfo, std::string(ff::av_get_pix_fmt_string(buf, sizeof buf, AV_PIX_FMT_NONE)) + "\n");
    for (int i = 0; i < AV_PIX_FMT_NB; ++i)
      if (ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(i)))
        Log(llInfo, std::string(ff::av_get_pix_fmt_string(buf, sizeof buf, static_cast<AVPixelFormat>(i))) + "\n");
    // A listing request leaves PixFmt as it was.
    return;
  }
  // The result is checked before it is stored, so an unknown name does not disturb the earlier
  // choice.
  const AVPixelFormat f = ff::av_get_pix_fmt(c.Value.c_str());
  if (f == AV_PIX_FMT_NONE) Fail(Printf("Unknown pixel format requested: %s", c.Value));
  c.S.PixFmt = f;
}

void SampleFormat(const TOptionCall& c) {
  if (c.Value == "list") {
    char buf[128];
    Log(llInfo, std::string(ff::av_get_sample_fmt_string(buf, sizeof buf, AV_SAMPLE_FMT_NONE)) + "\n");
    for (int i = 0; i < AV_SAMPLE_FMT_NB; ++i)
      Log(llInfo, std::string(ff::av_get_sample_fmt_string(buf, sizeof buf, static_cast<AVSampleFormat>(i))) + "\n");
    return;
  }
  // Unlike a pixel format, an unknown name is not an error: FFmpeg returns -1, which is the "none"
  // value of the setting, so an earlier choice is dropped with a warning.
  c.S.SampleFmt = ff::av_get_sample_fmt(c.Value.c_str());
  if (c.S.SampleFmt < 0) Log(llWarning, "Unknown sample format requested: " + c.Value);
}

void FrameRate(const TOptionCall& c) {
  AVRational q{0, 0};
  // FFmpeg takes fractions, decimals and names, such as "30000/1001", "25" or "ntsc". Parsing into
  // a local keeps the old rate when the text is wrong.
  if (ff::av_parse_video_rate(&q, c.Value.c_str()) < 0) Fail("Incorrect frame rate");
  c.S.FrameRate = q;
  // Tells a rate asked for by option from one taken over from the input.
  c.S.FrameRateGiven = true;
}

void FrameSize(const TOptionCall& c) {
  int w = 0, h = 0;
  // Accepts "352x288" as well as FFmpeg's size names such as "vga". Both fields change together or
  // not at all.
  if (ff::av_parse_video_size(&w, &h, c.Value.c_str()) < 0) Fail("Incorrect frame size");
  c.S.FrameWidth = w;
  c.S.FrameHeight = h;
}

// "x:y" or a decimal number.
void AspectRatio(const TOptionCall& c) {
  const std::string& value = c.Value;
  double ar = 0;
  const size_t colon = value.find(':');
  if (colon != std::string::npos) {
    const char* p = value.c_str();
    const int x = LeadingInt(p);
    const char* q = value.c_str() + colon + 1;
    // LeadingInt moves p past the digits, so p must have arrived at the colon for the first number
    // to be whole. "16:9" gives 16/9, about 1.78; "16a:9" stops at the "a", y becomes 0 and the
    // text is refused below.
    const int y = p == value.c_str() + colon ? LeadingInt(q) : 0;
    // The test on y also avoids a division by zero for "4:0".
    ar = y > 0 ? static_cast<double>(x) / y : 0;
  } else {
    char* end = nullptr;
    const std::string t = Trim(value);
    ar = std::strtod(t.c_str(), &end);
    // strtod reads "inf" as a number, and infinity would pass the check for a positive value.
    if (!std::isfinite(ar)) ar = 0;
  }
  // A display aspect must be positive; zero (and a negative quotient) means no valid ratio.
  if (!(ar > 0)) Fail("Incorrect aspect ratio specification.");
  c.S.AspectRatio = ar;
}

// Cropping shrinks the current frame size; zero and negative values are ignored.
template <int TFFSettings::*Edge>
void Crop(const TOptionCall& c) {
  const int v = ToInt(c.Value);
  if (v <= 0) return;
  // The edge is a template argument, so the dimension it reduces is settled at compile time.
  constexpr bool vertical = Edge == &TFFSettings::CropTop || Edge == &TFFSettings::CropBottom;
  int& size = vertical ? c.S.FrameHeight : c.S.FrameWidth;
  // The size is 0 until one is set, so a crop before that is refused. Crops are measured against
  // what earlier ones left: height 576 with "croptop" 300 leaves 276, and "cropbottom" 276 then
  // fails because nothing would remain.
  if (v >= size)
    Fail(std::string(vertical ? "Vertical" : "Horizontal") +
         " crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.");
  Log(llWarning, "CropXXX is deprecated in favor of the crop avfilter");
  c.S.*Edge = v;
  size -= v;
}

// file "." stream [ sep syncfile "." syncstream ]; numbers end at the first non-digit.
void StreamMap(const TOptionCall& c) {
  // "0.1" maps stream 1 of file 0 and syncs it to itself; "0.1:0.2" syncs it to stream 2 of file
  // 0. The separators are skipped without being compared, so other characters serve as well.
  const char* p = c.Value.c_str();
  TFFSettings::TStreamMap m{};
  m.File = LeadingInt(p);
  // The test keeps p on the terminating zero when the text ends early; stepping past it would read
  // beyond the string.
  if (*p) ++p;
  m.Stream = LeadingInt(p);
  if (*p) {
    ++p;
    m.SyncFile = LeadingInt(p);
    if (*p) ++p;
    m.SyncStream = LeadingInt(p);
  } else {
    // Without a sync part the stream is its own sync source.
    m.SyncFile = m.File;
    m.SyncStream = m.Stream;
  }
  c.S.StreamMaps.push_back(m);
}

void MetadataMap(const TOptionCall& c) {
  const char* p = c.Value.c_str();
  TFFSettings::TMetaMap m{};
  // The output comes first: "0:1" stores Out 0 and In 1.
  m.Out = LeadingInt(p);
  if (*p) ++p;
  m.In = LeadingInt(p);
  c.S.MetaMaps.push_back(m);
}

void Metadata(const TOptionCall& c) {
  // Splits at the first "=", so the value may contain more of them: "title=a=b" stores "title" and
  // "a=b". A repeated key adds another entry and does not replace the first.
  const size_t eq = c.Value.find('=');
  if (eq == std::string::npos) Fail("Missing =");
  c.S.Metadata.emplace_back(c.Value.substr(0, eq), c.Value.substr(eq + 1));
}

// "index:value"
void StreamId(const TOptionCall& c) {
  const size_t colon = c.Value.find(':');
  if (colon == std::string::npos)
    Fail(Printf("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", c.Value, c.Name));
  const int index = ToInt(c.Value.substr(0, colon));
  // "1:256" puts 256 into entry 1. The index has to pass before the table is written.
  CheckStreamIndex(index);
  c.S.StreamIdMap[index] = ToInt(c.Value.substr(colon + 1));
}

// "stream:scale"
void TsScale(const TOptionCall& c) {
  const char* p = c.Value.c_str();
  const int stream = LeadingInt(p);
  if (*p) ++p;
  // Text without a number gives 0, which the settings read as "not set".
  const double scale = std::strtod(p, nullptr);
  CheckStreamIndex(stream);
  c.S.InputTsScale[stream] = scale;
}

// 64 coefficients separated by commas.
template <std::vector<uint16_t> TFFSettings::*Field>
void Matrix(const TOptionCall& c) {
  const std::string& value = c.Value;
  std::vector<uint16_t> m;
  size_t pos = 0;
  // Reading ends after 64 numbers; further text is not looked at.
  while (m.size() < 64) {
    const size_t comma = value.find(',', pos);
    // Without a comma the length is a huge number, which substr cuts at the end of the text, so
    // the last coefficient needs no case of its own. Text that is not a number counts as 0.
    m.push_back(static_cast<uint16_t>(std::atoi(value.substr(pos, comma - pos).c_str())));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  // The message names the last coefficient read, counted from 0: a list of 10 numbers reports
  // coeff 9.
  if (m.size() < 64) Fail(Printf("Syntax error in matrix \"%s\" at coeff %s", value, std::to_string(m.size() - 1)));
  // Stored only when complete, so the field holds either 64 entries or what it had before.
  c.S.*Field = m;
}

// A filter name, optionally followed by "=" and arguments that are dropped.
template <AVMediaType Kind>
void BitstreamFilter(const TOptionCall& c) {
  // A text without a filter name is passed over silently.
  if (c.Value.empty() || c.Value[0] == '=') return;
  const std::string filter = c.Value.substr(0, c.Value.find('='));
  // Checked here so that a misspelt name fails at the option and not when the filter is needed.
  if (!ff::av_bsf_get_by_name(filter.c_str())) Fail("Unknown bitstream filter " + filter);
  KindSettings(c.S, Kind).Bsfs.push_back(filter);
}

// Set through the generic setter; a value under 1000 is most likely meant in kbit/s.
template <AVMediaType Kind>
void Bitrate(const TOptionCall& c) {
  // The rate is read back from the context, under the name "b" for audio too, and not parsed from
  // the text again. A low value stays in force: "200" brings the warning, "200000" does not.
  if (c.Dispatcher.SetGeneric(c.Name, c.Value) && c.Dispatcher.Context().CodecDefaultInt(Kind, "b") < 1000)
    Log(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

template <AVMediaType Kind>
void Codec(const TOptionCall& c) {
  SetCodec(c.S, Kind, c.Value);
}

// The option name is passed on because ApplyPreset takes the media kind from it.
void Preset(const TOptionCall& c) { c.Dispatcher.ApplyPreset(c.Name, c.Value); }

// An optional "pal-", "ntsc-" or "film-" before the target; without one the norm is guessed.
void Target(const TOptionCall& c) {
  std::string t = Trim(c.Value);
  std::string norm = "auto";
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    const std::string p(prefix);
    // "pal-dvd" becomes norm "pal" and target "dvd". The prefix is compared with its case, and at
    // most one is removed.
    if (t.compare(0, p.size(), p) == 0) {
      norm = p.substr(0, p.size() - 1);
      t = t.substr(p.size());
      break;
    }
  }
  c.Dispatcher.ApplyTarget(t, norm, "ntsc");
}

template <AVMediaType Kind>
void NewStream(const TOptionCall& c) {
  if (c.Host.OutputFileCount() <= 0) Fail("At least one output file must be specified");
  c.Host.AddStreamToLastOutput(Kind);
}

void LogLevel(const TOptionCall& c) {
  try {
    // An exception from the logger is turned into Fail, so a wrong level is reported like other
    // bad option values.
    CurrentLogger()->SetLogLevelByName(Trim(c.Value));
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// The value is ignored: the file is "vstats_HHMMSS.log" in the working folder.
void VStatsFile(const TOptionCall& c) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H%M%S", &tm);
  std::error_code ec;
  // The overload with an error code returns an empty path on failure instead of throwing.
  std::string folder = std::filesystem::current_path(ec).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  // At 14:25:03 in "/work" this gives "/work/vstats_142503.log".
  c.S.VStatsFileName = Printf("%svstats_%s.log", folder, stamp);
}

// The library and its arguments, separated by "|" when the text has one, else by blanks.
void VideoHook(const TOptionCall& c) {
  std::vector<std::string> words;
  // The "|" form lets arguments contain blanks: "lib|a b" gives two words, "lib a b" gives three.
  const bool pipe = c.Value.find('|') != std::string::npos;
  std::string cur;
  auto push = [&] {
    // Repeated separators produce no empty words, and words after the 254th are dropped.
    if (!cur.empty() && words.size() < 254) words.push_back(cur);
    cur.clear();
  };
  for (char ch : c.Value) {
    // The cast matters for bytes above 127: a negative char passed to isspace is undefined
    // behaviour.
    if (pipe ? ch == '|' : std::isspace(static_cast<unsigned char>(ch)) != 0)
      push();
    else
      cur += ch;
  }
  // The last word has no separator behind it and would be lost without this call.
  push();
  if (words.empty() || !c.Host.AddFrameHook(words)) Fail("Failed to add video hook function: " + c.Value);
}

// What an option's value is or does. The codec rows are also the lines a preset may choose its
// encoders with.
enum TOptionKind {
  okIgnored,  // accepted and logged, nothing else
  okRefused,  // always an error
  okFlag,
  okInteger,
  okFloat,
  okText,
  okTime,     // a duration or a date
  okFormat,   // a container, pixel or sample format name
  okPicture,  // frame rate, size, aspect ratio, crop
  okList,     // adds entries to a list or table of the settings
  okBitrate,  // through the generic setter, with a plausibility warning
  // ApplyPreset tests for this kind, so giving it to a row also opens that row to preset lines.
  okCodec,
  okPreset,
  okTarget,
  okStreamAction,  // adds a stream to the last output
  okEngine,        // acts on the logger, the statistics file or the frame hooks
};

struct TOption {
  // Must point to text that lives as long as the program, since the look-up index keeps views into
  // it.
  const char* Names;  // one or more names, separated by blanks
  TOptionKind Kind;
  // Called without a null check, so each row needs a handler.
  THandler Handle;
};

// The vocabulary; names are compared exactly, and each stands in one row only.
const TOption kOptions[] = {
    {"L h version formats codecs bsfs protocols filters i y benchmark", okIgnored, DoNothing},
    {"timelimit", okIgnored, WarnTimeLimit},
    {"threads", okRefused, NotImplemented},
    {"padtop padbottom padleft padright padcolor", okRefused, UsePadFilter},

    {"dump", okFlag, Store<&TFFSettings::DoPktDump>},
    {"hex", okFlag, Store<&TFFSettings::DoHexDump>},
    {"re", okFlag, Store<&TFFSettings::RateEmu>},
    {"loop_input", okFlag, Store<&TFFSettings::LoopInput>},
    {"shortest", okFlag, Store<&TFFSettings::Shortest>},
    {"intra", okFlag, Store<&TFFSettings::IntraOnly>},
    {"sameq", okFlag, Store<&TFFSettings::SameQuality>},
    {"deinterlace", okFlag, Store<&TFFSettings::Deinterlace>},
    {"psnr", okFlag, Store<&TFFSettings::DoPsnr>},
    {"qphist", okFlag, Store<&TFFSettings::QpHist>},
    {"force_fps", okFlag, Store<&TFFSettings::ForceFps>},
    {"vn", okFlag, Store<&TFFSettings::VideoDisable>},
    {"an", okFlag, Store<&TFFSettings::AudioDisable>},
    {"sn", okFlag, Store<&TFFSettings::SubtitleDisable>},
    {"isync", okFlag, Store<&TFFSettings::InputSync>},
    {"copyts", okFlag, SwitchOn<&TFFSettings::CopyTs>},  // any value, "0" too, switches these two on
    {"xerror", okFlag, SwitchOn<&TFFSettings::ExitOnError>},

    {"v", okInteger, Store<&TFFSettings::Verbose>},
    {"loop_output", okInteger, Store<&TFFSettings::LoopOutput>},
    {"vsync", okInteger, Store<&TFFSettings::VideoSyncMethod>},
    {"async", okInteger, Store<&TFFSettings::AudioSyncMethod>},
    {"vglobal", okInteger, Store<&TFFSettings::VideoGlobalHeader>},
    {"programid", okInteger, Store<&TFFSettings::ProgramId>},
    {"copyinkf", okInteger, Store<&TFFSettings::CopyInitialNonKeyframes>},
    {"vdt", okInteger, Store<&TFFSettings::VideoDiscard>},
    {"me_threshold", okInteger, Store<&TFFSettings::MeThreshold>},
    {"top", okInteger, Store<&TFFSettings::TopFieldFirst>},
    {"dc", okInteger, Store<&TFFSettings::IntraDcPrecision>},
    {"vol", okInteger, Store<&TFFSettings::AudioVolume>},
    {"vc", okInteger, Store<&TFFSettings::VideoChannel>},
    {"fs", okInteger, Store<&TFFSettings::LimitFileSize>},
    {"vframes", okInteger, StoreFrameLimit<0>},
    {"aframes", okInteger, StoreFrameLimit<1>},
    {"dframes", okInteger, StoreFrameLimit<2>},
    {"ar", okInteger, StorePositive<&TFFSettings::AudioSampleRate>},
    {"ac", okInteger, StorePositive<&TFFSettings::AudioChannels>},
    {"pass", okInteger, Pass},

    {"adrift_threshold", okFloat, Store<&TFFSettings::AudioDriftThreshold>},
    {"dts_delta_threshold", okFloat, Store<&TFFSettings::DtsDeltaThreshold>},
    {"aq", okFloat, Store<&TFFSettings::AudioQScale>},
    {"muxdelay", okFloat, Store<&TFFSettings::MuxMaxDelay>},
    {"muxpreload", okFloat, Store<&TFFSettings::MuxPreload>},
    {"qscale", okFloat, QScale},

    {"passlogfile", okText, Store<&TFFSettings::PassLogFileName>},
    {"vstats_file", okText, Store<&TFFSettings::VStatsFileName>},
    {"vfilters vf", okText, Store<&TFFSettings::Filters>},
    {"vlang", okText, Store<&TFFSettings::VideoLanguage>},
    {"alang", okText, Store<&TFFSettings::AudioLanguage>},
    {"slang", okText, Store<&TFFSettings::SubtitleLanguage>},
    {"tvstd", okText, Store<&TFFSettings::VideoStandard>},
    {"rc_override", okText, Store<&TFFSettings::RcOverride>},
    {"deint", okText, DeinterlaceMode},
    {"vtag", okText, Tag<AVMEDIA_TYPE_VIDEO>},
    {"atag", okText, Tag<AVMEDIA_TYPE_AUDIO>},
    {"stag", okText, Tag<AVMEDIA_TYPE_SUBTITLE>},

    {"t", okTime, RecordingTime},
    {"ss", okTime, StoreDuration<&TFFSettings::StartTime>},
    {"itsoffset", okTime, StoreDuration<&TFFSettings::InputTsOffset>},
    {"timestamp", okTime, Timestamp},

    {"f", okFormat, ForcedFormat},
    {"pix_fmt", okFormat, PixelFormat},
    {"sample_fmt", okFormat, SampleFormat},

    {"r", okPicture, FrameRate},
    {"s", okPicture, FrameSize},
    {"aspect", okPicture, AspectRatio},
    {"croptop", okPicture, Crop<&TFFSettings::CropTop>},
    {"cropbottom", okPicture, Crop<&TFFSettings::CropBottom>},
    {"cropleft", okPicture, Crop<&TFFSettings::CropLeft>},
    {"cropright", okPicture, Crop<&TFFSettings::CropRight>},

    {"map", okList, StreamMap},
    {"map_meta_data", okList, MetadataMap},
    {"metadata", okList, Metadata},
    {"streamid", okList, StreamId},
    {"itsscale", okList, TsScale},
    {"intra_matrix", okList, Matrix<&TFFSettings::IntraMatrix>},
    {"inter_matrix", okList, Matrix<&TFFSettings::InterMatrix>},
    {"vbsf", okList, BitstreamFilter<AVMEDIA_TYPE_VIDEO>},
    {"absf", okList, BitstreamFilter<AVMEDIA_TYPE_AUDIO>},
    {"sbsf", okList, BitstreamFilter<AVMEDIA_TYPE_SUBTITLE>},

    {"b vb", okBitrate, Bitrate<AVMEDIA_TYPE_VIDEO>},
    {"ab", okBitrate, Bitrate<AVMEDIA_TYPE_AUDIO>},
    {"vcodec", okCodec, Codec<AVMEDIA_TYPE_VIDEO>},
    {"acodec", okCodec, Codec<AVMEDIA_TYPE_AUDIO>},
    {"scodec", okCodec, Codec<AVMEDIA_TYPE_SUBTITLE>},
    {"apre vpre spre fpre", okPreset, Preset},
    {"target", okTarget, Target},
    {"newvideo", okStreamAction, NewStream<AVMEDIA_TYPE_VIDEO>},
    {"newaudio", okStreamAction, NewStream<AVMEDIA_TYPE_AUDIO>},
    {"newsubtitle", okStreamAction, NewStream<AVMEDIA_TYPE_SUBTITLE>},

    {"loglevel", okEngine, LogLevel},
    {"vstats", okEngine, VStatsFile},
    {"vhook", okEngine, VideoHook},
};

// Every name of the table with its row, in table order.
std::vector<std::pair<std::string_view, const TOption*>> NamedOptions() {
  // "b vb" yields two entries that point to the same row. FindOption and OptionNames both build on
  // this list, so a new row reaches them without further changes.
  std::vector<std::pair<std::string_view, const TOption*>> names;
  for (const TOption& option : kOptions) {
    std::string_view rest = option.Names;
    while (!rest.empty()) {
      const size_t blank = rest.find(' ');
      // A blank at the start, from two blanks in a row, would otherwise give an empty name.
      if (blank != 0) names.emplace_back(rest.substr(0, blank), &option);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
  }
  return names;
}

const TOption* FindOption(const std::string& name) {
  // Built on the first call and then kept; C++ makes the initialisation of a local static safe
  // between threads. The keys are views into the table's literals.
  static const std::unordered_map<std::string_view, const TOption*> index = [] {
    std::unordered_map<std::string_view, const TOption*> byName;
    // emplace does not replace an existing key, so the earlier row would win if a name stood in
    // two.
    for (const auto& [n, option] : NamedOptions()) byName.emplace(n, option);
    return byName;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace

void TFFOptionDispatcher::Dispatch(const std::string& name, const std::string& value) {
  // Table rows take precedence over generic options of the same name. The handler's argument is a
  // temporary that lasts until the handler returns.
  if (const TOption* option = FindOption(name))
    option->Handle({*this, FSettings, FHost, name, value});
  else
    SetGeneric(name, value);
}

// Lists the table's names only; generic options that SetGeneric accepts are not among them.
std::vector<std::string> TFFOptionDispatcher::OptionNames() {
  std::vector<std::string> names;
  for (const auto& [n, option] : NamedOptions()) names.emplace_back(n);
  return names;
}

// Finds the preset text among the built-in ones or in a file, then applies it line by line. The
// encoder name is read from the settings at the start, so the codec option has to come before the
// preset that relies on it.
void TFFOptionDispatcher::ApplyPreset(const std::string& option, const std::string& value) {
  if (value.empty()) return;
  std::string encoder;
  if (option == "vpre")
    encoder = FSettings.VideoCodecName;
  else if (option == "apre")
    encoder = FSettings.AudioCodecName;
  else if (option == "spre")
    encoder = FSettings.SubtitleCodecName;

  // Kept for the error messages below: it ends up as the built-in name tried last or as the path
  // of the file.
  std::string lookedUp = value;
  std::string text;
  const TOptionsPreset* preset = nullptr;
  // "fpre" goes straight to the file search, and its encoder stays empty.
  if (option != "fpre") {
    preset = FindBuiltInPreset(value);
    if (!preset && !encoder.empty()) {
      // With encoder "libx264" and value "hq", "hq" is tried first and then "libx264-hq".
      lookedUp = encoder + "-" + value;
      preset = FindBuiltInPreset(lookedUp);
    }
  }
  if (preset) {
    text = preset->Text;
  } else {
    // Gets the bare value, because FindPresetFile puts the encoder prefix in front itself.
    const std::string path = FindPresetFile(value, encoder);
    if (path.empty()) Fail(Printf("Preset \"%s\" not found", value));
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(Printf("Preset \"%s\" not found", value));
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    lookedUp = path;
  }

  // Lines take effect in order, so those before a faulty line have already been applied when it
  // fails.
  for (const std::string& line : PresetLines(text)) {
    const size_t eq = line.find('=');
    // A line without "=" gets an empty value and is refused by the next check.
    const std::string n = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string v = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (n.empty() || v.empty()) Fail(Printf("%s: Invalid syntax: \"%s\"", lookedUp, line));
    // A codec line chooses the encoder as the codec options do; the rest are generic options.
    const std::string ln = Lower(n);
    // The name is lowered for this look-up alone, as the table is compared exactly. Rows of other
    // kinds are not run from a preset, so a preset cannot load another preset or pick a target.
    if (const TOption* option = FindOption(ln); option && option->Kind == okCodec)
      option->Handle({*this, FSettings, FHost, ln, v});
    else if (!SetGeneric(n, v))
      Fail(Printf("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", lookedUp, line, n, v));
  }
}
