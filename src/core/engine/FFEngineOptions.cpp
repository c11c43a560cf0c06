// The engine's side of option handling: generic codec/format/scaler options collected for the
// contexts it creates, the settings the engine applies itself, and the input/output entry points.
#include <algorithm>
#include <cstring>

#include "engine/FFEngine.h"

using namespace engine;

namespace {
bool FindOption(const AVClass* cls, const std::string& name, int flags) {
  const AVClass* c = cls;
  return ff::av_opt_find(&c, name.c_str(), nullptr, flags, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}
}  // namespace

bool TEngineState::SetGeneric(const std::string& name, const std::string& value) {
  if (name.empty() || value.empty()) return false;
  struct Kind { AVMediaType type; int flag; };
  static const Kind kinds[] = {{AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_VIDEO_PARAM},
                               {AVMEDIA_TYPE_AUDIO, AV_OPT_FLAG_AUDIO_PARAM},
                               {AVMEDIA_TYPE_SUBTITLE, AV_OPT_FLAG_SUBTITLE_PARAM}};
  bool found = false;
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

bool TCustomFFmpeg::SetInputFile(const std::string& fileName, const TInputOptions* options) {
  try {
    (void)options;
    FState->OpenInput(fileName);
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::SetOutputFile(const std::string& fileName, const TOutputOptions* options) {
  try {
    (void)options;
    FState->OpenOutput(fileName, false);
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}
