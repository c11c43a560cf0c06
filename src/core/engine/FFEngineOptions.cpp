// The engine's side of option handling: generic codec/format/scaler options collected for the
// contexts it creates, the settings the engine applies itself, and the input/output entry points.
#include <algorithm>
#include <cstring>

#include "engine/FFEngine.h"
#include "engine/FFOptions.h"

using namespace engine;

namespace {
// The address of the class pointer stands in for an object, which AV_OPT_SEARCH_FAKE_OBJ permits,
// so no context has to be created. The children flag extends the search to the private options of
// codecs and formats. Passing 0 as flags accepts an option of any kind.
bool FindOption(const AVClass* cls, const std::string& name, int flags) {
  const AVClass* c = cls;
  return ff::av_opt_find(&c, name.c_str(), nullptr, flags, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}
}  // namespace

// Stores an option by the first place that knows its name: codec options, format options,
// sws_flags, then codec options behind a one-letter media prefix. Only the name is checked here;
// an unsuitable value shows up when the option is applied. Returns false for an unknown name and
// for an empty name or value.
bool TEngineState::SetGeneric(const std::string& name, const std::string& value) {
  if (name.empty() || value.empty()) return false;
  struct Kind { AVMediaType type; int flag; };
  static const Kind kinds[] = {{AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_VIDEO_PARAM},
                               {AVMEDIA_TYPE_AUDIO, AV_OPT_FLAG_AUDIO_PARAM},
                               {AVMEDIA_TYPE_SUBTITLE, AV_OPT_FLAG_SUBTITLE_PARAM}};
  bool found = false;
  // There is no early exit: a name valid for several media types, such as "b", is stored for each
  // of them.
  for (const Kind& k : kinds) {
    if (FindOption(ff::avcodec_get_class(), name, k.flag)) {
      Generic[k.type].emplace_back(name, value);
      found = true;
    }
  }
  if (!found && FindOption(ff::avformat_get_class(), name, 0)) {
    GenericFormat.emplace_back(name, value);
    found = true;
  }
  if (!found && name == "sws_flags") {
    SwsFlags = std::atoi(value.c_str());
    found = true;
  }
  // The prefix is tried last, so an option whose real name starts with a, v or s is not cut. "vb",
  // if not itself an option, is stored as "b" for video only.
  if (!found && name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
    const AVMediaType t = name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : name[0] == 'v' ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_SUBTITLE;
    const int flag = name[0] == 'a' ? AV_OPT_FLAG_AUDIO_PARAM : name[0] == 'v' ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_SUBTITLE_PARAM;
    if (FindOption(ff::avcodec_get_class(), name.substr(1), flag)) {
      Generic[t].emplace_back(name.substr(1), value);
      found = true;
    }
  }
  return found;
}

// Builds a new dictionary on each call, which the caller must free; it is null when nothing was
// stored for the kind. With flags 0, av_dict_set replaces an existing key, so the last value
// stored wins.
AVDictionary* TEngineState::CodecDict(AVMediaType kind, bool encoding) {
  (void)encoding;
  AVDictionary* d = nullptr;
  auto it = Generic.find(kind);
  if (it != Generic.end())
    for (auto& [k, v] : it->second) ff::av_dict_set(&d, k.c_str(), v.c_str(), 0);
  return d;
}

AVDictionary* TEngineState::FormatDict(bool output) {
  (void)output;
  AVDictionary* d = nullptr;
  for (auto& [k, v] : GenericFormat) ff::av_dict_set(&d, k.c_str(), v.c_str(), 0);
  return d;
}

int TEngineState::ScalerFlags() { return SwsFlags; }

// Record application for the fields the engine needs (used until the option vocabulary applies
// the records).
namespace {
void SetCodec(std::string& name, bool& copy, const std::string& value) {
  if (value.empty()) return;
  // Name and copy flag are set together, so a later value fully replaces an earlier one: "copy"
  // clears a preset codec name, and a codec name ends copying. An empty value, returned above,
  // leaves both as they were.
  copy = value == "copy";
  name = copy ? std::string() : value;
}

void ApplyFrameSize(TEngineSettings& s, const std::string& text) {
  int w = 0, h = 0;
  if (ff::av_parse_video_size(&w, &h, text.c_str()) < 0) Fail("Incorrect frame size");
  s.FrameWidth = w;
  s.FrameHeight = h;
}

// Fills in the preset for target 1 (vcd) or 3 (dvd). A norm of 2 selects 30000/1001 frames per
// second and 240 or 480 lines; any other value selects 25 and 288 or 576. The group sizes 15 and
// 18 both last about 0.6 seconds at their rates.
void ApplyTarget(TEngineState& e, int target, int norm) {
  TEngineSettings& s = e.S;
  const bool pal = norm != 2;
  const char* rate = pal ? "25" : "30000/1001";
  ff::av_parse_video_rate(&s.FrameRate, rate);
  if (target == 1) {
    s.VideoCodecName = "mpeg1video"; s.AudioCodecName = "mp2"; s.ForcedFormat = "vcd";
    ApplyFrameSize(s, pal ? "352x288" : "352x240");
    e.SetGeneric("g", pal ? "15" : "18");
    e.SetGeneric("vb", "1150000"); e.SetGeneric("maxrate", "1150000"); e.SetGeneric("minrate", "1150000");
    e.SetGeneric("bufsize", "327680"); e.SetGeneric("ab", "224000");
    s.AudioSampleRate = 44100; s.AudioChannels = 2;
    e.SetGeneric("packetsize", "2324"); e.SetGeneric("muxrate", "1411200");
    s.MuxPreload = 0.44f;
    // An aspect ratio set earlier survives here, whereas target 3 below overwrites it.
    if (s.AspectRatio <= 0) s.AspectRatio = 4.0 / 3.0;
  } else if (target == 3) {
    s.VideoCodecName = "mpeg2video"; s.AudioCodecName = "ac3"; s.ForcedFormat = "dvd";
    ApplyFrameSize(s, pal ? "720x576" : "720x480");
    e.SetGeneric("g", pal ? "15" : "18");
    e.SetGeneric("vb", "6000000"); e.SetGeneric("maxrate", "9000000"); e.SetGeneric("minrate", "0");
    e.SetGeneric("bufsize", "1835008"); e.SetGeneric("packetsize", "2048"); e.SetGeneric("muxrate", "10080000");
    e.SetGeneric("ab", "448000");
    s.AudioSampleRate = 48000;
    // Only mono is raised to stereo; other channel counts, including an unset 0, stay.
    if (s.AudioChannels == 1) s.AudioChannels = 2;
    s.AspectRatio = 16.0 / 9.0;
  }
}

void ApplyOutputRecord(TCustomFFmpeg& owner, TEngineState& e, const TOutputOptions& o) {
  TEngineSettings& s = e.S;
  // The preset has to come first. The fields below then override it, directly or because the
  // dictionaries keep the last value: a GOPSize of 12 beats the preset's 15.
  if (o.Target == 1 || o.Target == 3) ApplyTarget(e, o.Target, o.TargetNorm);
  SetCodec(s.AudioCodecName, s.AudioStreamCopy, o.AudioCodec);
  SetCodec(s.VideoCodecName, s.VideoStreamCopy, o.VideoCodec);
  SetCodec(s.SubtitleCodecName, s.SubtitleStreamCopy, o.SubtitleCodec);
  if (!o.FileFormat.empty()) s.ForcedFormat = o.FileFormat;
  if (o.PacketSize > 0) e.SetGeneric("packetsize", std::to_string(o.PacketSize));
  if (o.MuxRate > 0) e.SetGeneric("muxrate", std::to_string(o.MuxRate));
  if (o.MuxDelay > 0) s.MuxMaxDelay = o.MuxDelay;
  if (o.MuxPreload > 0) s.MuxPreload = o.MuxPreload;
  if (o.DisableAudio) s.AudioDisable = true;
  // Zero is a real volume, so here a negative value means unset, unlike the fields around it that
  // need to be above 0.
  if (o.AudioVolume >= 0) s.AudioVolume = o.AudioVolume;
  if (o.AudioChannels > 0) s.AudioChannels = o.AudioChannels;
  if (o.AudioSampleRate > 0) s.AudioSampleRate = o.AudioSampleRate;
  if (o.AudioBitrate > 0) e.SetGeneric("ab", std::to_string(o.AudioBitrate));
  if (o.AudioBitrateTolerance > 0) e.SetGeneric("abt", std::to_string(o.AudioBitrateTolerance));
  s.AudioLanguage = o.AudioLanguage;
  s.AudioSyncMethod = o.AudioSync;
  if (!o.AudioTag.empty()) s.AudioTag = o.AudioTag;
  if (o.DisableVideo) s.VideoDisable = true;
  if (!o.FrameRate.empty() && ff::av_parse_video_rate(&s.FrameRate, o.FrameRate.c_str()) < 0) Fail("Incorrect frame rate");
  if (!o.AspectRatio.empty()) {
    int a = 0, b = 0;
    // "16:9" gives about 1.778. Text without two numbers around a colon, such as "1.5", is read as
    // a plain decimal. A divisor of 0 or less yields 0 and is rejected below.
    if (std::sscanf(o.AspectRatio.c_str(), "%d:%d", &a, &b) == 2) s.AspectRatio = b > 0 ? double(a) / b : 0;
    else s.AspectRatio = std::atof(o.AspectRatio.c_str());
    if (s.AspectRatio == 0) Fail("Incorrect aspect ratio specification.");
  }
  // Each crop shrinks the frame size set so far: 720x576 with 16 cut from top and bottom becomes
  // 720x544. FrameSize is applied further down and replaces this result, so it has to state the
  // size after cropping.
  if (o.CropTop > 0) { s.CropTop = o.CropTop; s.FrameHeight -= o.CropTop; }
  if (o.CropBottom > 0) { s.CropBottom = o.CropBottom; s.FrameHeight -= o.CropBottom; }
  if (o.CropLeft > 0) { s.CropLeft = o.CropLeft; s.FrameWidth -= o.CropLeft; }
  if (o.CropRight > 0) { s.CropRight = o.CropRight; s.FrameWidth -= o.CropRight; }
  if (o.GOPSize > 0) e.SetGeneric("g", std::to_string(o.GOPSize));
  if (o.VideoBitrate > 0) e.SetGeneric("vb", std::to_string(o.VideoBitrate));
  if (o.VideoMaxRate > 0) e.SetGeneric("maxrate", std::to_string(o.VideoMaxRate));
  if (o.VideoMinRate > 0) e.SetGeneric("minrate", std::to_string(o.VideoMinRate));
  if (o.VideoBitrateTolerance > 0) e.SetGeneric("bt", std::to_string(o.VideoBitrateTolerance));
  if (o.VideoBufSize > 0) e.SetGeneric("bufsize", std::to_string(o.VideoBufSize));
  s.VideoSyncMethod = o.VideoSync;
  if (!o.VideoTag.empty()) s.VideoTag = o.VideoTag;
  s.VideoLanguage = o.VideoLanguage;
  if (o.DisableSubtitle) s.SubtitleDisable = true;
  s.SubtitleLanguage = o.SubtitleLanguage;
  s.InputSync = o.InputSync;
  if (o.CopyTimestamps) s.CopyTs = true;
  // A separate marker means unset, because 0 is a valid time.
  if (o.StartTime != kOptionsUnsetTime) s.StartTime = o.StartTime;
  if (o.Duration != kOptionsUnsetTime) {
    s.RecordingTime = o.Duration;
    e.ExpectedTotalDuration = o.Duration;
  }
  if (!o.FrameSize.empty()) ApplyFrameSize(s, o.FrameSize);
  if (!o.VideoFilters.empty()) s.Filters = o.VideoFilters;
  owner.AudioHookEnabled = o.AudioHook;
  owner.VideoInputHookEnabled = o.VideoInputHook;
  owner.VideoOutputHookEnabled = o.VideoOutputHook;
  owner.SetBitmapBits(o.BitmapBits);
}
}  // namespace

// The options go into the shared state before the file is opened, and stay there if opening fails.
// ForcedFormat and StartTime are the same fields SetOutputFile writes. Standard exceptions end
// here as a false result with their text in LastErrorMessage.
bool TCustomFFmpeg::SetInputFile(const std::string& fileName, const TInputOptions* options) {
  try {
    if (options) {
      if (!options->FileFormat.empty()) FState->S.ForcedFormat = options->FileFormat;
      if (options->StartTime != kOptionsUnsetTime) FState->S.StartTime = options->StartTime;
      if (options->ProgramID >= 0) FState->S.ProgramId = options->ProgramID;
    }
    FState->OpenInput(fileName);
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::SetOutputFile(const std::string& fileName, const TOutputOptions* options) {
  try {
    if (options) ApplyOutputRecord(*this, *FState, *options);
    // Without options nothing is applied and Join counts as false. The record must be applied
    // before this call, so that the output is opened with its codecs, format and sizes in place.
    FState->OpenOutput(fileName, options && options->Join);
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}
