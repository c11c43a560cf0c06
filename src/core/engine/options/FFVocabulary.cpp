#include "engine/options/FFVocabulary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/options/FFPresets.h"
#include "medialib/FFApi.h"
#include "medialib/FFLogger.h"

namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Printf(const char* fmt, const std::string& a, const std::string& b = {},
                   const std::string& c = {}, const std::string& d = {}) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), c.c_str(), d.c_str());
  return buf;
}

[[noreturn]] void Fail(const std::string& message) { throw FFmpegException(message); }

// Strict decimal conversions; surrounding blanks and a leading "+" are allowed.
template <typename T>
T ParseNumber(const std::string& text, const char* failure) {
  const std::string t = Trim(text);
  T v{};
  const char* first = t.c_str();
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, t.c_str() + t.size(), v);
  bool ok = !t.empty() && r.ec == std::errc() && r.ptr == t.c_str() + t.size();
  if constexpr (std::is_floating_point_v<T>) ok = ok && std::isfinite(v);
  if (!ok) Fail("'" + text + "' is not a valid " + failure + " value");
  return v;
}

int ToInt(const std::string& text) { return ParseNumber<int>(text, "integer"); }
int64_t ToInt64(const std::string& text) { return ParseNumber<int64_t>(text, "integer"); }
double ToFloat(const std::string& text) { return ParseNumber<double>(text, "floating point"); }

// Leading decimal number of `p` (like strtol); advances `p` past it.
int LeadingInt(const char*& p) {
  long v = std::strtol(p, const_cast<char**>(&p), 10);
  return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

std::string FloatText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
  return std::string(buf, r.ptr);
}

// Microseconds as a duration text for FFmpeg's parser ("-1.500000").
std::string DurationText(int64_t us) {
  const bool neg = us < 0;
  const uint64_t a = neg ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%llu.%06llu", neg ? "-" : "", static_cast<unsigned long long>(a / 1000000),
                static_cast<unsigned long long>(a % 1000000));
  return buf;
}

int64_t ParseTime(const std::string& value, bool duration, const std::string& option) {
  int64_t us = 0;
  if (ff::av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0)
    Fail(Printf("Invalid %s specification for %s: %s", duration ? "duration" : "date", option, value));
  return us;
}

void Log(TLogLevel level, const std::string& text) { FFLog(nullptr, level, text); }

enum class TNorm { Pal, Ntsc, Film, Unknown };

TNorm NormOfRate(AVRational r) {
  if (r.den == 0) return TNorm::Unknown;
  const long v = std::lround(1000.0 * r.num / r.den);
  if (v == 25000) return TNorm::Pal;
  if (v == 29970 || v == 23976) return TNorm::Ntsc;
  return TNorm::Unknown;
}

std::string PrivateLookup(void* ctx, const std::string& name) {
  return static_cast<TFFOptionContext*>(ctx)->PrivateValue(AVMEDIA_TYPE_VIDEO, name);
}

bool IsOneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

}  // namespace

std::vector<TOptionLine> ParseExtOptions(const std::string& text) {
  std::string t = Trim(text);
  std::string norm;
  norm.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      norm += '\n';
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else if (t.compare(i, 6, "<CRLF>") == 0) {
      norm += '\n';
      i += 5;
    } else {
      norm += t[i];
    }
  }
  std::vector<TOptionLine> lines;
  if (norm.empty()) return lines;
  std::istringstream in(norm);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) lines.emplace_back(Lower(Trim(line)), std::string());
    else lines.emplace_back(Lower(Trim(line.substr(0, eq))), line.substr(eq + 1));
  }
  return lines;
}

std::string TOutputDefaults::Default(const std::string& name) const {
  const std::string key = "def_" + name;
  for (const auto& [k, v] : Defaults)
    if (k == key) return v;
  return {};
}

TFFOptionDispatcher::TFFOptionDispatcher(TFFSettings& settings, TFFOptionContext& context, TFFOptionHost& host)
    : FSettings(settings), FContext(context), FHost(host) {}

bool TFFOptionDispatcher::SetGeneric(const std::string& name, const std::string& value) {
  if (Trim(name).empty() || Trim(value).empty()) return false;
  const auto lines = TranslateLegacyOption(Trim(name), Trim(value), &PrivateLookup, &FContext);
  bool ok = true;
  for (const auto& [n, v] : lines) ok = FContext.Set(n, v) && ok;
  return ok;
}

void TFFOptionDispatcher::SetCodec(AVMediaType kind, const std::string& value) {
  std::string* name = &FSettings.VideoCodecName;
  bool* copy = &FSettings.VideoStreamCopy;
  if (kind == AVMEDIA_TYPE_AUDIO) {
    name = &FSettings.AudioCodecName;
    copy = &FSettings.AudioStreamCopy;
  } else if (kind == AVMEDIA_TYPE_SUBTITLE) {
    name = &FSettings.SubtitleCodecName;
    copy = &FSettings.SubtitleStreamCopy;
  }
  name->clear();
  if (value == "copy") {
    *copy = true;
  } else {
    *copy = false;  // a later encoder name overrides an earlier "copy"
    *name = value;
  }
}

void TFFOptionDispatcher::Dispatch(const std::string& name, const std::string& value) {
  TFFSettings& s = FSettings;
  auto flag = [&](bool& b) { b = value != "0"; };

  // Accepted and ignored.
  if (IsOneOf(name, {"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i", "y",
                     "benchmark"})) {
    Log(llInfo, "Do nothing: option - " + name);
    return;
  }
  if (name == "threads") Fail("TODO: option - " + name);
  if (IsOneOf(name, {"padtop", "padbottom", "padleft", "padright", "padcolor"})) Fail("Please use vfilters=pad");

  // Plain integer settings.
  struct TIntSetting { const char* name; int TFFSettings::*field; };
  static const TIntSetting kInts[] = {
      {"loop_output", &TFFSettings::LoopOutput}, {"v", &TFFSettings::Verbose},
      {"vsync", &TFFSettings::VideoSyncMethod}, {"async", &TFFSettings::AudioSyncMethod},
      {"vglobal", &TFFSettings::VideoGlobalHeader}, {"programid", &TFFSettings::ProgramId},
      {"copyinkf", &TFFSettings::CopyInitialNonKeyframes}, {"vdt", &TFFSettings::VideoDiscard},
      {"me_threshold", &TFFSettings::MeThreshold}, {"top", &TFFSettings::TopFieldFirst},
      {"dc", &TFFSettings::IntraDcPrecision}, {"vol", &TFFSettings::AudioVolume},
      {"vc", &TFFSettings::VideoChannel}};
  if (name == "dframes") { s.MaxFrames[2] = ToInt(value); return; }
  if (name == "vframes") { s.MaxFrames[0] = ToInt(value); return; }
  if (name == "aframes") { s.MaxFrames[1] = ToInt(value); return; }
  for (const TIntSetting& i : kInts)
    if (name == i.name) { s.*i.field = ToInt(value); return; }
  if (name == "ar" || name == "ac") {
    const int v = ToInt(value);
    if (v > 0) (name == "ar" ? s.AudioSampleRate : s.AudioChannels) = v;
    return;
  }

  // Plain float settings.
  struct TFloatSetting { const char* name; float TFFSettings::*field; };
  static const TFloatSetting kFloats[] = {
      {"adrift_threshold", &TFFSettings::AudioDriftThreshold},
      {"dts_delta_threshold", &TFFSettings::DtsDeltaThreshold}, {"aq", &TFFSettings::AudioQScale},
      {"muxdelay", &TFFSettings::MuxMaxDelay}, {"muxpreload", &TFFSettings::MuxPreload}};
  for (const TFloatSetting& f : kFloats)
    if (name == f.name) { s.*f.field = static_cast<float>(ToFloat(value)); return; }

  // Flags: "0" off, anything else on.
  struct TFlagSetting { const char* name; bool TFFSettings::*field; };
  static const TFlagSetting kFlags[] = {
      {"dump", &TFFSettings::DoPktDump}, {"hex", &TFFSettings::DoHexDump}, {"re", &TFFSettings::RateEmu},
      {"loop_input", &TFFSettings::LoopInput}, {"shortest", &TFFSettings::Shortest},
      {"intra", &TFFSettings::IntraOnly}, {"vn", &TFFSettings::VideoDisable},
      {"sameq", &TFFSettings::SameQuality}, {"deinterlace", &TFFSettings::Deinterlace},
      {"psnr", &TFFSettings::DoPsnr}, {"qphist", &TFFSettings::QpHist}, {"force_fps", &TFFSettings::ForceFps},
      {"an", &TFFSettings::AudioDisable}, {"sn", &TFFSettings::SubtitleDisable},
      {"isync", &TFFSettings::InputSync}};
  for (const TFlagSetting& f : kFlags)
    if (name == f.name) { flag(s.*f.field); return; }
  if (name == "copyts") { s.CopyTs = true; return; }
  if (name == "xerror") { s.ExitOnError = true; return; }

  // Plain texts.
  struct TTextSetting { const char* name; std::string TFFSettings::*field; };
  static const TTextSetting kTexts[] = {
      {"passlogfile", &TFFSettings::PassLogFileName}, {"vstats_file", &TFFSettings::VStatsFileName},
      {"vfilters", &TFFSettings::Filters}, {"vf", &TFFSettings::Filters},
      {"vlang", &TFFSettings::VideoLanguage}, {"alang", &TFFSettings::AudioLanguage},
      {"slang", &TFFSettings::SubtitleLanguage}, {"tvstd", &TFFSettings::VideoStandard},
      {"rc_override", &TFFSettings::RcOverride}};
  for (const TTextSetting& t : kTexts)
    if (name == t.name) { s.*t.field = value; return; }
  if (name == "fs") { s.LimitFileSize = ToInt64(value); return; }

  // Options with their own handling.
  if (name == "loglevel") {
    try {
      CurrentLogger()->SetLogLevelByName(Trim(value));
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    return;
  }
  if (name == "f") {
    if (value == "pgmyuv") {
      Log(llInfo, "pgmyuv format is deprecated, use image2");
      s.ForcedFormat = "image2";
      s.PgmYuv = true;
    } else {
      s.ForcedFormat = value;
    }
    return;
  }
  if (name == "map") {
    // file "." stream [ sep syncfile "." syncstream ]; numbers end at the first non-digit.
    const char* p = value.c_str();
    TFFSettings::TStreamMap m{};
    m.File = LeadingInt(p);
    if (*p) ++p;
    m.Stream = LeadingInt(p);
    if (*p) {
      ++p;
      m.SyncFile = LeadingInt(p);
      if (*p) ++p;
      m.SyncStream = LeadingInt(p);
    } else {
      m.SyncFile = m.File;
      m.SyncStream = m.Stream;
    }
    s.StreamMaps.push_back(m);
    return;
  }
  if (name == "map_meta_data") {
    const char* p = value.c_str();
    TFFSettings::TMetaMap m{};
    m.Out = LeadingInt(p);
    if (*p) ++p;
    m.In = LeadingInt(p);
    s.MetaMaps.push_back(m);
    return;
  }
  if (name == "t") {
    s.RecordingTime = ParseTime(value, true, name);
    s.ExpectedTotalDuration = s.RecordingTime;
    return;
  }
  if (name == "ss") { s.StartTime = ParseTime(value, true, name); return; }
  if (name == "itsoffset") { s.InputTsOffset = ParseTime(value, true, name); return; }
  if (name == "timestamp") { s.RecTimestamp = ParseTime(value, false, name) / 1000000; return; }
  if (name == "itsscale") {
    const char* p = value.c_str();
    const int stream = LeadingInt(p);
    if (*p) ++p;
    const double scale = std::strtod(p, nullptr);
    if (stream >= kFFMaxStreams || stream < 0)
      Fail("stream index over MAX_STREAMS(" + std::to_string(kFFMaxStreams) + ")");
    s.InputTsScale[stream] = scale;
    return;
  }
  if (name == "metadata") {
    const size_t eq = value.find('=');
    if (eq == std::string::npos) Fail("Missing =");
    s.Metadata.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    return;
  }
  if (name == "timelimit") {
    Log(llWarning, "Warning: -timelimit not implemented on Windows");
    return;
  }
  if (name == "target") {
    std::string t = Trim(value);
    std::string norm = "auto";
    for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
      const std::string p(prefix);
      if (t.compare(0, p.size(), p) == 0) {
        norm = p.substr(0, p.size() - 1);
        t = t.substr(p.size());
        break;
      }
    }
    ApplyTarget(t, norm, "ntsc");
    return;
  }
  if (name == "b" || name == "vb" || name == "ab") {
    if (SetGeneric(name, value) &&
        FContext.CodecDefaultInt(name == "ab" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, "b") < 1000)
      Log(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
    return;
  }
  if (name == "r") {
    AVRational q{0, 0};
    if (ff::av_parse_video_rate(&q, value.c_str()) < 0) Fail("Incorrect frame rate");
    s.FrameRate = q;
    s.FrameRateGiven = true;
    return;
  }
  if (name == "deint") {
    if (!IsOneOf(value, {"auto", "double", "keep", "off"})) Fail("Invalid deinterlacing mode: " + value);
    s.DeinterlaceMode = value;
    return;
  }
  if (name == "s") {
    int w = 0, h = 0;
    if (ff::av_parse_video_size(&w, &h, value.c_str()) < 0) Fail("Incorrect frame size");
    s.FrameWidth = w;
    s.FrameHeight = h;
    return;
  }
  if (name == "aspect") {
    double ar = 0;
    const size_t colon = value.find(':');
    if (colon != std::string::npos) {
      const char* p = value.c_str();
      const int x = LeadingInt(p);
      const char* q = value.c_str() + colon + 1;
      const int y = p == value.c_str() + colon ? LeadingInt(q) : 0;
      ar = y > 0 ? static_cast<double>(x) / y : 0;
    } else {
      char* end = nullptr;
      const std::string t = Trim(value);
      ar = std::strtod(t.c_str(), &end);
      if (!std::isfinite(ar)) ar = 0;
    }
    // A display aspect must be positive; zero (and a negative quotient) means no valid ratio.
    if (!(ar > 0)) Fail("Incorrect aspect ratio specification.");
    s.AspectRatio = ar;
    return;
  }
  if (name == "pix_fmt") {
    if (value == "list") {
      char buf[256];
      Log(llInfo, std::string(ff::av_get_pix_fmt_string(buf, sizeof buf, AV_PIX_FMT_NONE)) + "\n");
      for (int i = 0; i < AV_PIX_FMT_NB; ++i)
        if (ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(i)))
          Log(llInfo, std::string(ff::av_get_pix_fmt_string(buf, sizeof buf, static_cast<AVPixelFormat>(i))) + "\n");
      return;
    }
    const AVPixelFormat f = ff::av_get_pix_fmt(value.c_str());
    if (f == AV_PIX_FMT_NONE) Fail(Printf("Unknown pixel format requested: %s", value));
    s.PixFmt = f;
    return;
  }
  if (name == "sample_fmt") {
    if (value == "list") {
      char buf[128];
      Log(llInfo, std::string(ff::av_get_sample_fmt_string(buf, sizeof buf, AV_SAMPLE_FMT_NONE)) + "\n");
      for (int i = 0; i < AV_SAMPLE_FMT_NB; ++i)
        Log(llInfo, std::string(ff::av_get_sample_fmt_string(buf, sizeof buf, static_cast<AVSampleFormat>(i))) + "\n");
      return;
    }
    s.SampleFmt = ff::av_get_sample_fmt(value.c_str());
    if (s.SampleFmt < 0) Log(llWarning, "Unknown sample format requested: " + value);
    return;
  }
  if (name == "croptop" || name == "cropbottom" || name == "cropleft" || name == "cropright") {
    const int v = ToInt(value);
    if (v <= 0) return;
    const bool vertical = name == "croptop" || name == "cropbottom";
    int& size = vertical ? s.FrameHeight : s.FrameWidth;
    if (v >= size)
      Fail(std::string(vertical ? "Vertical" : "Horizontal") +
           " crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.");
    Log(llWarning, "CropXXX is deprecated in favor of the crop avfilter");
    (name == "croptop" ? s.CropTop : name == "cropbottom" ? s.CropBottom : name == "cropleft" ? s.CropLeft : s.CropRight) = v;
    size -= v;
    return;
  }
  if (name == "qscale") {
    const double q = ToFloat(value);
    if (!(q > 0 && q <= 255)) Fail("qscale must be > 0.0 and <= 255");
    s.QScale = static_cast<float>(q);
    return;
  }
  if (name == "vcodec") { SetCodec(AVMEDIA_TYPE_VIDEO, value); return; }
  if (name == "acodec") { SetCodec(AVMEDIA_TYPE_AUDIO, value); return; }
  if (name == "scodec") { SetCodec(AVMEDIA_TYPE_SUBTITLE, value); return; }
  if (name == "pass") {
    const int p = ToInt(value);
    if (p != 1 && p != 2) Fail("pass number can be only 1 or 2");
    s.DoPass = p;
    return;
  }
  if (name == "vstats") {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H%M%S", &tm);
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    s.VStatsFileName = Printf("%svstats_%s.log", folder, stamp);
    return;
  }
  if (name == "vhook") {
    std::vector<std::string> words;
    const bool pipe = value.find('|') != std::string::npos;
    std::string cur;
    auto push = [&] {
      if (!cur.empty() && words.size() < 254) words.push_back(cur);
      cur.clear();
    };
    for (char c : value) {
      if (pipe ? c == '|' : std::isspace(static_cast<unsigned char>(c)) != 0) push();
      else cur += c;
    }
    push();
    if (words.empty() || !FHost.AddFrameHook(words)) Fail("Failed to add video hook function: " + value);
    return;
  }
  if (name == "intra_matrix" || name == "inter_matrix") {
    std::vector<uint16_t> m;
    size_t pos = 0;
    while (m.size() < 64) {
      const size_t comma = value.find(',', pos);
      m.push_back(static_cast<uint16_t>(std::atoi(value.substr(pos, comma - pos).c_str())));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    if (m.size() < 64)
      Fail(Printf("Syntax error in matrix \"%s\" at coeff %s", value, std::to_string(m.size() - 1)));
    (name == "intra_matrix" ? s.IntraMatrix : s.InterMatrix) = m;
    return;
  }
  if (name == "vtag" || name == "atag" || name == "stag") {
    const char* kind = name == "vtag" ? "video" : name == "atag" ? "audio" : "subtitle";
    if (value.size() != 4) Fail(std::string(kind) + " tag parameter must be 4 chars");
    (name == "vtag" ? s.VideoTag : name == "atag" ? s.AudioTag : s.SubtitleTag) = value;
    return;
  }
  if (name == "newvideo" || name == "newaudio" || name == "newsubtitle") {
    if (FHost.OutputFileCount() <= 0) Fail("At least one output file must be specified");
    FHost.AddStreamToLastOutput(name == "newvideo"   ? AVMEDIA_TYPE_VIDEO
                                : name == "newaudio" ? AVMEDIA_TYPE_AUDIO
                                                     : AVMEDIA_TYPE_SUBTITLE);
    return;
  }
  if (name == "streamid") {
    const size_t colon = value.find(':');
    if (colon == std::string::npos)
      Fail(Printf("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"", value, name));
    const int index = ToInt(value.substr(0, colon));
    if (index < 0 || index >= kFFMaxStreams)
      Fail("stream index over MAX_STREAMS(" + std::to_string(kFFMaxStreams) + ")");
    s.StreamIdMap[index] = ToInt(value.substr(colon + 1));
    return;
  }
  if (name == "absf" || name == "vbsf" || name == "sbsf") {
    if (value.empty() || value[0] == '=') return;
    const std::string filter = value.substr(0, value.find('='));
    if (!ff::av_bsf_get_by_name(filter.c_str())) Fail("Unknown bitstream filter " + filter);
    (name == "absf" ? s.AudioBsfs : name == "vbsf" ? s.VideoBsfs : s.SubtitleBsfs).push_back(filter);
    return;
  }
  if (name == "apre" || name == "vpre" || name == "spre" || name == "fpre") {
    ApplyPreset(name, value);
    return;
  }

  SetGeneric(name, value);
}

void TFFOptionDispatcher::ApplyPreset(const std::string& option, const std::string& value) {
  if (value.empty()) return;
  std::string encoder;
  if (option == "vpre") encoder = FSettings.VideoCodecName;
  else if (option == "apre") encoder = FSettings.AudioCodecName;
  else if (option == "spre") encoder = FSettings.SubtitleCodecName;

  std::string lookedUp = value;
  std::string text;
  const TOptionsPreset* preset = nullptr;
  if (option != "fpre") {
    preset = FindBuiltInPreset(value);
    if (!preset && !encoder.empty()) {
      lookedUp = encoder + "-" + value;
      preset = FindBuiltInPreset(lookedUp);
    }
  }
  if (preset) {
    text = preset->Text;
  } else {
    const std::string path = FindPresetFile(value, encoder);
    if (path.empty()) Fail(Printf("Preset \"%s\" not found", value));
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(Printf("Preset \"%s\" not found", value));
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    lookedUp = path;
  }

  for (const std::string& line : PresetLines(text)) {
    const size_t eq = line.find('=');
    const std::string n = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string v = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (n.empty() || v.empty()) Fail(Printf("%s: Invalid syntax: \"%s\"", lookedUp, line));
    const std::string ln = Lower(n);
    if (ln == "acodec") SetCodec(AVMEDIA_TYPE_AUDIO, v);
    else if (ln == "vcodec") SetCodec(AVMEDIA_TYPE_VIDEO, v);
    else if (ln == "scodec") SetCodec(AVMEDIA_TYPE_SUBTITLE, v);
    else if (!SetGeneric(n, v))
      Fail(Printf("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", lookedUp, line, n, v));
  }
}

void TFFOptionDispatcher::ApplyTarget(const std::string& target, const std::string& normText,
                                      const std::string& fallback) {
  TFFSettings& s = FSettings;
  TNorm norm = normText == "pal" ? TNorm::Pal : normText == "ntsc" ? TNorm::Ntsc
             : normText == "film" ? TNorm::Film : TNorm::Unknown;
  if (norm == TNorm::Unknown) {
    if (s.FrameRate.den == 0) Fail("frame_rate is invalid.");
    norm = NormOfRate(s.FrameRate);
    if (norm == TNorm::Unknown)
      for (const AVRational& r : FHost.InputVideoFrameRates()) {
        norm = NormOfRate(r);
        if (norm != TNorm::Unknown) break;
      }
    if (norm == TNorm::Unknown) norm = fallback == "film" ? TNorm::Film : fallback == "ntsc" ? TNorm::Ntsc : TNorm::Pal;
    if (s.Verbose > 0)
      Log(llVerbose, Printf("Assuming %s for target.", norm == TNorm::Pal ? "PAL" : "NTSC"));
  }
  const bool pal = norm == TNorm::Pal;
  const char* rate = pal ? "25" : norm == TNorm::Ntsc ? "30000/1001" : "24000/1001";
  const char* gop = pal ? "15" : "18";
  auto aspect = [&](const char* ar) {
    if (s.AspectRatio != 0) return;
    Log(llInfo, std::string("Assuming ") + ar + " for aspect ratio");
    Dispatch("aspect", ar);
  };

  if (target == "vcd") {
    Dispatch("vcodec", "mpeg1video");
    Dispatch("acodec", "mp2");
    Dispatch("f", "vcd");
    Dispatch("s", pal ? "352x288" : "352x240");
    Dispatch("r", rate);
    SetGeneric("g", gop);
    Dispatch("b", "1150000");
    SetGeneric("maxrate", "1150000");
    SetGeneric("minrate", "1150000");
    SetGeneric("bufsize", "327680");
    Dispatch("ab", "224000");
    s.AudioSampleRate = 44100;
    s.AudioChannels = 2;
    SetGeneric("packetsize", "2324");
    SetGeneric("muxrate", "1411200");
    s.MuxPreload = 0.44f;
    aspect("4:3");
  } else if (target == "svcd") {
    Dispatch("vcodec", "mpeg2video");
    Dispatch("acodec", "mp2");
    Dispatch("f", "svcd");
    Dispatch("s", pal ? "480x576" : "480x480");
    Dispatch("r", rate);
    SetGeneric("g", gop);
    Dispatch("b", "2040000");
    SetGeneric("maxrate", "2516000");
    SetGeneric("minrate", "0");
    SetGeneric("bufsize", "1835008");
    SetGeneric("flags", "+scan_offset");
    Dispatch("ab", "224000");
    s.AudioSampleRate = 44100;
    SetGeneric("packetsize", "2324");
    if (s.AudioChannels == 1) s.AudioChannels = 2;
    aspect("4:3");
  } else if (target == "dvd") {
    Dispatch("vcodec", "mpeg2video");
    Dispatch("acodec", "ac3");
    Dispatch("f", "dvd");
    Dispatch("s", pal ? "720x576" : "720x480");
    Dispatch("r", rate);
    SetGeneric("g", gop);
    Dispatch("b", "6000000");
    SetGeneric("maxrate", "9000000");
    SetGeneric("minrate", "0");
    SetGeneric("bufsize", "1835008");
    SetGeneric("packetsize", "2048");
    SetGeneric("muxrate", "10080000");
    Dispatch("ab", "448000");
    s.AudioSampleRate = 48000;
    if (s.AudioChannels == 1) s.AudioChannels = 2;
    aspect("16:9");
  } else if (target == "dv" || target == "dv50") {
    Dispatch("f", "dv");
    Dispatch("s", pal ? "720x576" : "720x480");
    Dispatch("pix_fmt", target == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    Dispatch("r", rate);
    s.AudioSampleRate = 48000;
    s.AudioChannels = 2;
  } else {
    Fail("Unknown target type");
  }
}

void TFFOptionDispatcher::FirstPass(const std::string& ext, bool input) {
  for (const auto& [name, value] : ParseExtOptions(ext)) {
    if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"})) continue;
    if (IsOneOf(name, {"acodec", "vcodec", "scodec", "s"}) && !input) continue;
    Dispatch(name, value);
  }
}

void TFFOptionDispatcher::ApplyInputOptions(const TInputOptions& o) {
  FirstPass(o.ExtOptions, true);
  if (!o.FileFormat.empty()) Dispatch("f", o.FileFormat);
  if (o.StartTime != kOptionsUnsetTime) Dispatch("ss", DurationText(o.StartTime));
  if (o.ProgramID >= 0) Dispatch("programid", std::to_string(o.ProgramID));
}

TOutputDefaults TFFOptionDispatcher::ApplyOutputOptions(const TOutputOptions& o) {
  TOutputDefaults d;
  d.Defaults = {{"def_acodec", o.AudioCodec},   {"def_vcodec", o.VideoCodec}, {"def_scodec", o.SubtitleCodec},
                {"def_apre", o.AudioPreset},    {"def_vpre", o.VideoPreset},  {"def_spre", o.SubtitlePreset},
                {"def_s", o.FrameSize},         {"def_vf", o.VideoFilters}};
  for (auto [name, value] : ParseExtOptions(o.ExtOptions)) {
    if (value.empty() || !IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}))
      continue;
    if (name == "vfilters") name = "vf";
    for (auto& [k, v] : d.Defaults)
      if (k == "def_" + name && v.empty()) v = value;
    d.Queue.emplace_back(name, value);
  }

  if (o.Target >= 1 && o.Target <= 3)
    ApplyTarget(o.Target == 1 ? "vcd" : o.Target == 2 ? "svcd" : "dvd",
                o.TargetNorm == 1 ? "pal" : o.TargetNorm == 2 ? "ntsc" : "auto",
                o.TargetFallbackNorm == 1 ? "pal" : "ntsc");

  for (const char* n : {"acodec", "vcodec", "scodec"})
    if (const std::string v = d.Default(n); !v.empty()) Dispatch(n, v);
  for (const char* n : {"apre", "vpre", "spre"})
    if (const std::string v = d.Default(n); !v.empty()) Dispatch(n, v);

  FirstPass(o.ExtOptions, false);

  auto generic = [&](const char* name, int v) {
    if (v > 0) SetGeneric(name, std::to_string(v));
  };
  if (!o.FileFormat.empty()) Dispatch("f", o.FileFormat);
  generic("packetsize", o.PacketSize);
  generic("muxrate", o.MuxRate);
  if (o.MuxDelay > 0) Dispatch("muxdelay", FloatText(o.MuxDelay));
  if (o.MuxPreload > 0) Dispatch("muxpreload", FloatText(o.MuxPreload));
  if (o.DisableAudio) Dispatch("an", "1");
  if (o.AudioVolume >= 0) Dispatch("vol", std::to_string(o.AudioVolume));
  if (o.AudioChannels > 0) Dispatch("ac", std::to_string(o.AudioChannels));
  if (o.AudioSampleRate > 0) Dispatch("ar", std::to_string(o.AudioSampleRate));
  generic("ab", o.AudioBitrate);
  generic("abt", o.AudioBitrateTolerance);
  Dispatch("alang", o.AudioLanguage);
  Dispatch("async", std::to_string(o.AudioSync));
  if (!o.AudioTag.empty()) Dispatch("atag", o.AudioTag);
  if (o.DisableVideo) Dispatch("vn", "1");
  if (!o.FrameRate.empty()) Dispatch("r", o.FrameRate);
  if (!o.Deinterlace.empty()) Dispatch("deint", o.Deinterlace);
  if (!o.AspectRatio.empty()) Dispatch("aspect", o.AspectRatio);
  if (o.CropTop > 0) Dispatch("croptop", std::to_string(o.CropTop));
  if (o.CropBottom > 0) Dispatch("cropbottom", std::to_string(o.CropBottom));
  if (o.CropLeft > 0) Dispatch("cropleft", std::to_string(o.CropLeft));
  if (o.CropRight > 0) Dispatch("cropright", std::to_string(o.CropRight));
  generic("g", o.GOPSize);
  generic("vb", o.VideoBitrate);
  generic("maxrate", o.VideoMaxRate);
  generic("minrate", o.VideoMinRate);
  generic("bt", o.VideoBitrateTolerance);
  generic("bufsize", o.VideoBufSize);
  Dispatch("vsync", std::to_string(o.VideoSync));
  if (!o.VideoTag.empty()) Dispatch("vtag", o.VideoTag);
  Dispatch("vlang", o.VideoLanguage);
  if (o.DisableSubtitle) Dispatch("sn", "1");
  Dispatch("slang", o.SubtitleLanguage);
  Dispatch("isync", o.InputSync ? "1" : "0");
  if (o.CopyTimestamps) Dispatch("copyts", "1");
  if (o.StartTime != kOptionsUnsetTime) Dispatch("ss", DurationText(o.StartTime));
  if (o.Duration != kOptionsUnsetTime) Dispatch("t", DurationText(o.Duration));

  // Creation time: a date-time in days since 1899-12-30, local time -> seconds since 1970 UTC.
  const TStreamInfo& m = o.Metadata;
  if (m.TimeStamp == 0) {
    FSettings.RecTimestamp = static_cast<int64_t>(std::time(nullptr));
  } else if (m.TimeStamp > 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const double offsetDays = static_cast<double>(tm.tm_gmtoff) / 86400.0;
    FSettings.RecTimestamp = std::llround((m.TimeStamp - 25569.0 - offsetDays) * 86400.0);
  }
  auto pair = [&](const char* key, const std::string& v) {
    if (!v.empty()) FSettings.Metadata.emplace_back(key, v);
  };
  if (m.Year > 0) pair("year", std::to_string(m.Year));
  if (m.Track > 0) pair("track", std::to_string(m.Track));
  pair("title", m.Title);
  pair("author", m.Author);
  pair("copyright", m.Copyright);
  pair("comment", m.Comment);
  pair("album", m.Album);
  pair("genre", m.Genre);

  if (const std::string v = d.Default("s"); !v.empty()) Dispatch("s", v);
  if (const std::string v = d.Default("vf"); !v.empty()) Dispatch("vf", v);

  FHost.ConnectHooks(o.AudioHook, o.VideoInputHook, o.VideoOutputHook);
  FHost.SetBitmapBits(o.BitmapBits);
  return d;
}

void TFFOptionDispatcher::TakeQueued(TOutputDefaults& d, const std::string& name) {
  for (auto it = d.Queue.begin(); it != d.Queue.end(); ++it)
    if (it->first == name) {
      const std::string value = it->second;
      d.Queue.erase(it);
      Dispatch(name, value);
      return;
    }
  if (const std::string v = d.Default(name); !v.empty()) Dispatch(name, v);
}

void TFFOptionDispatcher::AddQueuedStreams(const TOutputOptions& o, TOutputDefaults& d) {
  for (const auto& [name, value] : ParseExtOptions(o.ExtOptions)) {
    if (name == "newaudio") {
      TakeQueued(d, "acodec");
      TakeQueued(d, "apre");
    } else if (name == "newvideo") {
      TakeQueued(d, "vcodec");
      TakeQueued(d, "vpre");
      TakeQueued(d, "s");
      TakeQueued(d, "vf");
    } else if (name == "newsubtitle") {
      TakeQueued(d, "scodec");
      TakeQueued(d, "spre");
    } else {
      continue;
    }
    Dispatch(name, value);
  }
}
