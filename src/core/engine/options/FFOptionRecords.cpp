// The option records (FFOptions.h) as dispatcher calls: the extra option text, the input record,
// the output record's fields in their fixed order, and the streams its extra lines add.
#include <cmath>
#include <ctime>
#include <sstream>

#include "engine/options/FFOptionText.h"
#include "engine/options/FFVocabulary.h"

using namespace ffvocab;

// Turns CR, CR LF and the literal text "<CRLF>" into line feeds, then cuts each line at its first
// "=". Names are trimmed and lowercased, while values keep their case and inner spaces.
// "B=1<CRLF>Flags=a=b<CRLF>an" gives ("b", "1"), ("flags", "a=b") and ("an", "").
std::vector<TOptionLine> ParseExtOptions(const std::string& text) {
  std::string t = Trim(text);
  std::string norm;
  norm.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      norm += '\n';
      // The LF of a CR LF pair is skipped here, otherwise the pair would count as two line breaks.
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else if (t.compare(i, 6, "<CRLF>") == 0) {
      norm += '\n';
      // Five here plus the loop's own step pass the six characters of the marker.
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
    if (eq == std::string::npos)
      lines.emplace_back(Lower(Trim(line)), std::string());
    else
      lines.emplace_back(Lower(Trim(line.substr(0, eq))), line.substr(eq + 1));
  }
  return lines;
}

// The name comes without its "def_" prefix. An unknown name and an unset default both give an
// empty string, so callers test only for emptiness.
std::string TOutputDefaults::Default(const std::string& name) const {
  const std::string key = "def_" + name;
  for (const auto& [k, v] : Defaults)
    if (k == key) return v;
  return {};
}

// Dispatches the extra lines that need no special place in the order. For an output, the names
// skipped here are handled by ApplyOutputOptions and AddQueuedStreams; dispatching them here too
// would apply them twice.
void TFFOptionDispatcher::FirstPass(const std::string& ext, bool input) {
  for (const auto& [name, value] : ParseExtOptions(ext)) {
    if (IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"})) continue;
    // An input has no defaults list, so its codec and size lines are dispatched right here.
    if (IsOneOf(name, {"acodec", "vcodec", "scodec", "s"}) && !input) continue;
    Dispatch(name, value);
  }
}

// The extra lines go first and the record's own fields after them. Program 0 is a valid choice; a
// negative ProgramID means none was chosen.
void TFFOptionDispatcher::ApplyInputOptions(const TInputOptions& o) {
  FirstPass(o.ExtOptions, true);
  if (!o.FileFormat.empty()) Dispatch("f", o.FileFormat);
  if (o.StartTime != kOptionsUnsetTime) Dispatch("ss", DurationText(o.StartTime));
  if (o.ProgramID >= 0) Dispatch("programid", std::to_string(o.ProgramID));
}

namespace {

// The output's defaults list, each empty default taken from the first extra line of its name, and
// the queue of those extra lines ("vfilters" as "vf").
TOutputDefaults DefaultsOf(const TOutputOptions& o) {
  TOutputDefaults d;
  d.Defaults = {{"def_acodec", o.AudioCodec}, {"def_vcodec", o.VideoCodec}, {"def_scodec", o.SubtitleCodec},
                {"def_apre", o.AudioPreset},  {"def_vpre", o.VideoPreset},  {"def_spre", o.SubtitlePreset},
                {"def_s", o.FrameSize},       {"def_vf", o.VideoFilters}};
  // The pair is taken by value because the name may be rewritten below.
  for (auto [name, value] : ParseExtOptions(o.ExtOptions)) {
    if (value.empty() || !IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}))
      continue;
    if (name == "vfilters") name = "vf";
    // Only an empty default is filled, so the record's field beats the extra lines and the first
    // line beats later ones. With VideoCodec empty, "vcodec=mpeg4" then "vcodec=h264" leaves mpeg4
    // as the default.
    for (auto& [k, v] : d.Defaults)
      if (k == "def_" + name && v.empty()) v = value;
    // Every accepted line is queued, including one that has just filled a default, so the first
    // added stream takes that same value again.
    d.Queue.emplace_back(name, value);
  }
  return d;
}

// The record's fields, in their fixed order.
void DispatchFields(TFFOptionDispatcher& dispatcher, const TOutputOptions& o) {
  // Zero or less means "not set" for these numbers, and nothing is passed on.
  auto generic = [&](const char* name, int v) {
    if (v > 0) dispatcher.SetGeneric(name, std::to_string(v));
  };
  if (!o.FileFormat.empty()) dispatcher.Dispatch("f", o.FileFormat);
  generic("packetsize", o.PacketSize);
  generic("muxrate", o.MuxRate);
  if (o.MuxDelay > 0) dispatcher.Dispatch("muxdelay", FloatText(o.MuxDelay));
  if (o.MuxPreload > 0) dispatcher.Dispatch("muxpreload", FloatText(o.MuxPreload));
  if (o.DisableAudio) dispatcher.Dispatch("an", "1");
  // Volume 0 is a real setting and is dispatched; only a negative value means unset.
  if (o.AudioVolume >= 0) dispatcher.Dispatch("vol", std::to_string(o.AudioVolume));
  if (o.AudioChannels > 0) dispatcher.Dispatch("ac", std::to_string(o.AudioChannels));
  if (o.AudioSampleRate > 0) dispatcher.Dispatch("ar", std::to_string(o.AudioSampleRate));
  generic("ab", o.AudioBitrate);
  generic("abt", o.AudioBitrateTolerance);
  // The language and sync fields are dispatched even when empty or zero, unlike the optional
  // fields around them.
  dispatcher.Dispatch("alang", o.AudioLanguage);
  dispatcher.Dispatch("async", std::to_string(o.AudioSync));
  if (!o.AudioTag.empty()) dispatcher.Dispatch("atag", o.AudioTag);
  if (o.DisableVideo) dispatcher.Dispatch("vn", "1");
  if (!o.FrameRate.empty()) dispatcher.Dispatch("r", o.FrameRate);
  if (!o.Deinterlace.empty()) dispatcher.Dispatch("deint", o.Deinterlace);
  if (!o.AspectRatio.empty()) dispatcher.Dispatch("aspect", o.AspectRatio);
  if (o.CropTop > 0) dispatcher.Dispatch("croptop", std::to_string(o.CropTop));
  if (o.CropBottom > 0) dispatcher.Dispatch("cropbottom", std::to_string(o.CropBottom));
  if (o.CropLeft > 0) dispatcher.Dispatch("cropleft", std::to_string(o.CropLeft));
  if (o.CropRight > 0) dispatcher.Dispatch("cropright", std::to_string(o.CropRight));
  generic("g", o.GOPSize);
  generic("vb", o.VideoBitrate);
  generic("maxrate", o.VideoMaxRate);
  generic("minrate", o.VideoMinRate);
  generic("bt", o.VideoBitrateTolerance);
  generic("bufsize", o.VideoBufSize);
  dispatcher.Dispatch("vsync", std::to_string(o.VideoSync));
  if (!o.VideoTag.empty()) dispatcher.Dispatch("vtag", o.VideoTag);
  dispatcher.Dispatch("vlang", o.VideoLanguage);
  if (o.DisableSubtitle) dispatcher.Dispatch("sn", "1");
  dispatcher.Dispatch("slang", o.SubtitleLanguage);
  dispatcher.Dispatch("isync", o.InputSync ? "1" : "0");
  if (o.CopyTimestamps) dispatcher.Dispatch("copyts", "1");
  if (o.StartTime != kOptionsUnsetTime) dispatcher.Dispatch("ss", DurationText(o.StartTime));
  if (o.Duration != kOptionsUnsetTime) dispatcher.Dispatch("t", DurationText(o.Duration));
}

// The creation time and the tags of the output's metadata.
void StoreMetadata(TFFSettings& settings, const TStreamInfo& m) {
  // Creation time: a date-time in days since 1899-12-30, local time -> seconds since 1970 UTC.
  if (m.TimeStamp == 0) {
    // Zero stands for the current time. A negative time stamp matches neither branch and leaves
    // RecTimestamp as it was.
    settings.RecTimestamp = static_cast<int64_t>(std::time(nullptr));
  } else if (m.TimeStamp > 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const double offsetDays = static_cast<double>(tm.tm_gmtoff) / 86400.0;
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. At one hour east of UTC, 25570.5
    // gives (1.5 - 1/24) * 86400 = 126000. Rounding matters because a fraction of a day rarely
    // hits a whole second exactly in a double.
    settings.RecTimestamp = std::llround((m.TimeStamp - 25569.0 - offsetDays) * 86400.0);
  }
  auto pair = [&](const char* key, const std::string& v) {
    if (!v.empty()) settings.Metadata.emplace_back(key, v);
  };
  // A year or track of zero or less, like an empty text, adds no tag.
  if (m.Year > 0) pair("year", std::to_string(m.Year));
  if (m.Track > 0) pair("track", std::to_string(m.Track));
  pair("title", m.Title);
  pair("author", m.Author);
  pair("copyright", m.Copyright);
  pair("comment", m.Comment);
  pair("album", m.Album);
  pair("genre", m.Genre);
}

}  // namespace

// Dispatches everything for the output in a set order: target, codecs, presets, extra lines,
// fields, metadata, then size and filters. The returned defaults still hold the full queue, which
// AddQueuedStreams needs afterwards.
TOutputDefaults TFFOptionDispatcher::ApplyOutputOptions(const TOutputOptions& o) {
  TOutputDefaults d = DefaultsOf(o);
  // Any other Target value applies no target. A TargetNorm other than 1 or 2 becomes "auto", with
  // the fallback norm passed along.
  if (o.Target >= 1 && o.Target <= 3)
    ApplyTarget(o.Target == 1   ? "vcd"
                : o.Target == 2 ? "svcd"
                                : "dvd",
                o.TargetNorm == 1   ? "pal"
                : o.TargetNorm == 2 ? "ntsc"
                                    : "auto",
                o.TargetFallbackNorm == 1 ? "pal" : "ntsc");

  for (const char* n : {"acodec", "vcodec", "scodec"})
    if (const std::string v = d.Default(n); !v.empty()) Dispatch(n, v);
  for (const char* n : {"apre", "vpre", "spre"})
    if (const std::string v = d.Default(n); !v.empty()) Dispatch(n, v);

  FirstPass(o.ExtOptions, false);
  DispatchFields(*this, o);
  StoreMetadata(FSettings, o.Metadata);

  // Size and filters come after the fields, so the crop and aspect values have already been
  // dispatched by then.
  if (const std::string v = d.Default("s"); !v.empty()) Dispatch("s", v);
  if (const std::string v = d.Default("vf"); !v.empty()) Dispatch("vf", v);

  FHost.ConnectHooks(o.AudioHook, o.VideoInputHook, o.VideoOutputHook);
  FHost.SetBitmapBits(o.BitmapBits);
  return d;
}

// Uses up the oldest queued value of that name, so successive added streams get successive lines.
// Once they run out, the default applies; if that is empty too, nothing is dispatched.
void TFFOptionDispatcher::TakeQueued(TOutputDefaults& d, const std::string& name) {
  for (auto it = d.Queue.begin(); it != d.Queue.end(); ++it)
    if (it->first == name) {
      // The value is copied first because erasing destroys the entry and invalidates the iterator.
      const std::string value = it->second;
      d.Queue.erase(it);
      Dispatch(name, value);
      return;
    }
  if (const std::string v = d.Default(name); !v.empty()) Dispatch(name, v);
}

// Each "new..." line first dispatches its stream's settings and then itself. The queue was filled
// from the whole text beforehand, so a setting may stand before or after its "new..." line: two
// "vcodec" lines followed by two "newvideo" lines pair up in order.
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
      // Other lines were already dealt with by ApplyOutputOptions and must not reach the dispatch
      // below.
      continue;
    }
    Dispatch(name, value);
  }
}
