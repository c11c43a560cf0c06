#include "engine/options/FFOptionContext.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "medialib/FFApi.h"
#include "medialib/FFLogger.h"

namespace {

constexpr int kKinds = 5;
const AVMediaType kKindTypes[kKinds] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA,
                                        AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_ATTACHMENT};
const int kKindFlags[kKinds] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};

int KindIndex(AVMediaType kind) {
  for (int i = 0; i < kKinds; ++i)
    if (kKindTypes[i] == kind) return i;
  return -1;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads an option of a real object back as text.
std::string ReadBack(void* obj, const char* name) {
  uint8_t* out = nullptr;
  if (ff::av_opt_get(obj, name, 0, &out) < 0 || !out) return {};
  std::string s(reinterpret_cast<char*>(out));
  ff::av_free(out);
  return s;
}

// Text that carries a flags option onto a new context: the bits set and cleared relative to the
// option's default ("+0x00000800-0x00000001"), so flags the engine set on the new context before
// handing it the options (global header, custom I/O) survive. Empty when nothing differs.
std::string RelativeFlags(void* obj, const AVOption* o) {
  int64_t v = 0;
  if (ff::av_opt_get_int(obj, o->name, 0, &v) < 0) return {};
  const uint64_t value = static_cast<uint64_t>(v) & 0xFFFFFFFFu;
  const uint64_t def = static_cast<uint64_t>(o->default_val.i64) & 0xFFFFFFFFu;
  char buf[48] = {};
  std::string text;
  if (const uint64_t on = value & ~def) {
    std::snprintf(buf, sizeof buf, "+0x%08llX", static_cast<unsigned long long>(on));
    text += buf;
  }
  if (const uint64_t off = def & ~value) {
    std::snprintf(buf, sizeof buf, "-0x%08llX", static_cast<unsigned long long>(off));
    text += buf;
  }
  return text;
}

// The value of a generic option as it goes into a dictionary for a new context.
std::string TransferText(void* obj, const AVOption* o) {
  return o->type == AV_OPT_TYPE_FLAGS ? RelativeFlags(obj, o) : ReadBack(obj, o->name);
}

// An option that belongs to some encoders/decoders or muxers/demuxers rather than the generic
// context, kept as text, with the flags of every private option of that name.
struct TPrivate {
  std::string Name, Value;
  std::vector<int> Flags;
};

void StorePrivate(std::vector<TPrivate>& list, const std::string& name, const std::string& value,
                  const std::vector<int>& flags) {
  for (TPrivate& p : list)
    if (p.Name == name) {
      p.Value = value;
      p.Flags = flags;
      return;
    }
  list.push_back({name, value, flags});
}

bool AnyFlagsInclude(const std::vector<int>& flags, int required) {
  return std::any_of(flags.begin(), flags.end(), [&](int f) { return (f & required) == required; });
}

void AddName(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// True when the numeric option `o` of `obj` would refuse `value` because it is a word that is
// none of its named values ("profile=dnxhr_hq" for the generic profile, "preset=fast" for an
// encoder whose preset is a number): asked without setting anything, so nothing is logged.
bool WordRefusedBy(void* obj, const AVOption* o, const std::string& value) {
  switch (o->type) {
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_RATIONAL:
      break;
    default:
      return false;
  }
  if (value == "default" || value == "max" || value == "min") return false;  // taken by every number option
  if (value.empty() || !(std::isalpha(static_cast<unsigned char>(value[0])) || value[0] == '_')) return false;
  for (unsigned char c : value)
    if (!std::isalnum(c) && c != '_') return false;
  return !o->unit || ff::av_opt_find(obj, value.c_str(), o->unit, 0, 0) == nullptr;
}

// Private codec options of `name` whose flags include `kindFlag`: their flags, and whether some
// codec having it accepts `value` (tried on a scratch context of that codec).
struct TPrivateHit {
  std::vector<int> Flags;
  bool Accepted = false;
};

TPrivateHit FindCodecPrivate(const std::string& name, const std::string& value, int kindFlag) {
  TPrivateHit hit;
  void* iter = nullptr;
  std::vector<const AVClass*> seen;
  while (const AVCodec* c = ff::av_codec_iterate(&iter)) {
    if (!c->priv_class) continue;
    const AVClass* cls = c->priv_class;
    const AVOption* o = ff::av_opt_find(&cls, name.c_str(), nullptr, kindFlag, AV_OPT_SEARCH_FAKE_OBJ);
    if (!o) continue;
    hit.Flags.push_back(o->flags);
    if (hit.Accepted || std::find(seen.begin(), seen.end(), cls) != seen.end()) continue;
    seen.push_back(cls);
    AVCodecContext* scratch = ff::avcodec_alloc_context3(c);
    if (!scratch) continue;
    const AVOption* own =
        scratch->priv_data ? ff::av_opt_find(scratch->priv_data, name.c_str(), nullptr, 0, 0) : nullptr;
    if (own && !WordRefusedBy(scratch->priv_data, own, value) &&
        ff::av_opt_set(scratch->priv_data, name.c_str(), value.c_str(), 0) >= 0)
      hit.Accepted = true;
    ff::avcodec_free_context(&scratch);
  }
  return hit;
}

// Private options of muxers and demuxers (and of the I/O layer): their flags; a muxer's value is
// tried on a scratch output context, other values are passed on as they are.
TPrivateHit FindFormatPrivate(const std::string& name, const std::string& value) {
  TPrivateHit hit;
  bool triedMuxer = false;
  void* iter = nullptr;
  while (const AVOutputFormat* f = ff::av_muxer_iterate(&iter)) {
    if (!f->priv_class) continue;
    const AVClass* cls = f->priv_class;
    const AVOption* o = ff::av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (!o) continue;
    hit.Flags.push_back(o->flags);
    if (hit.Accepted) continue;
    triedMuxer = true;
    AVFormatContext* oc = nullptr;
    if (ff::avformat_alloc_output_context2(&oc, f, nullptr, nullptr) >= 0 && oc) {
      if (oc->priv_data && ff::av_opt_set(oc->priv_data, name.c_str(), value.c_str(), 0) >= 0) hit.Accepted = true;
      ff::avformat_free_context(oc);
    }
  }
  iter = nullptr;
  while (const AVInputFormat* f = ff::av_demuxer_iterate(&iter)) {
    if (!f->priv_class) continue;
    const AVClass* cls = f->priv_class;
    if (const AVOption* o = ff::av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
      hit.Flags.push_back(o->flags);
  }
  if (hit.Flags.empty()) {
    // The I/O layer and anything else reachable as a child of the format class.
    const AVClass* cls = ff::avformat_get_class();
    if (const AVOption* o =
            ff::av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
      hit.Flags.push_back(o->flags);
  }
  if (!hit.Flags.empty() && !triedMuxer) hit.Accepted = true;
  return hit;
}

}  // namespace

struct TFFOptionContext::TState {
  AVCodecContext* Codec[kKinds] = {};
  std::vector<std::string> CodecNames[kKinds];  // generic names set on each kind's default
  std::vector<TPrivate> CodecPrivate[kKinds];
  AVFormatContext* Format = nullptr;
  std::vector<std::string> FormatNames;
  std::vector<TPrivate> FormatPrivate;
  SwsContext* Scaler = nullptr;
  std::vector<std::string> ScalerNames;

  TState() {
    for (int i = 0; i < kKinds; ++i) {
      Codec[i] = ff::avcodec_alloc_context3(nullptr);
      if (Codec[i]) Codec[i]->codec_type = kKindTypes[i];
    }
    Format = ff::avformat_alloc_context();
    Scaler = ff::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
  }
  ~TState() {
    // The libraries may already be unloaded at process end; then their memory is gone anyway.
    if (ff::avcodec_free_context)
      for (auto*& c : Codec) ff::avcodec_free_context(&c);
    if (Format && ff::avformat_free_context) ff::avformat_free_context(Format);
    if (Scaler && ff::sws_freeContext) ff::sws_freeContext(Scaler);
  }
};

TFFOptionContext::TFFOptionContext() = default;
TFFOptionContext::~TFFOptionContext() = default;

TFFOptionContext::TState* TFFOptionContext::State() const {
  if (!FState && ff::avcodec_alloc_context3 && ff::avformat_alloc_context && ff::sws_getContext)
    FState = std::make_unique<TState>();
  return FState.get();
}

void TFFOptionContext::Reset() {
  FState.reset();
  FNames.clear();
}

bool TFFOptionContext::Set(const std::string& rawName, const std::string& rawValue) {
  const std::string name = Trim(rawName), value = Trim(rawValue);
  if (name.empty() || value.empty() || !State()) return false;
  TState& s = *FState;
  bool found = false, refused = false;
  std::string setName = name;

  // Codec defaults, kind by kind; a refused value stops the loop.
  bool privateLooked = false;
  bool wordForPrivate = false, storedPrivate = false;
  TPrivateHit priv;
  for (int i = 0; i < kKinds && !refused; ++i) {
    if (!s.Codec[i]) continue;
    if (const AVOption* generic = ff::av_opt_find(s.Codec[i], name.c_str(), nullptr, kKindFlags[i], 0)) {
      found = true;
      // An encoder takes its own option of a name before the generic one when it is opened, so
      // a value only such an option knows goes to the private options below.
      if (!WordRefusedBy(s.Codec[i], generic, value)) {
        if (ff::av_opt_set(s.Codec[i], name.c_str(), value.c_str(), 0) < 0)
          refused = true;
        else
          AddName(s.CodecNames[i], name);
        continue;
      }
      wordForPrivate = true;
      const TPrivateHit hit = FindCodecPrivate(name, value, kKindFlags[i]);
      if (hit.Accepted) {
        StorePrivate(s.CodecPrivate[i], name, value, hit.Flags);
        storedPrivate = true;
      }
      continue;
    }
    const AVClass* cls = ff::avcodec_get_class();
    if (!ff::av_opt_find(&cls, name.c_str(), nullptr, kKindFlags[i], AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
      continue;
    if (!privateLooked) {
      priv = FindCodecPrivate(name, value, 0);
      privateLooked = true;
    }
    std::vector<int> kindFlags;
    for (int f : priv.Flags)
      if ((f & kKindFlags[i]) == kKindFlags[i]) kindFlags.push_back(f);
    if (kindFlags.empty()) continue;
    found = true;
    if (!priv.Accepted)
      refused = true;
    else
      StorePrivate(s.CodecPrivate[i], name, value, kindFlags);
  }
  // A word the generic option refuses, taken by no encoder's own option of that name either.
  if (wordForPrivate && !storedPrivate) refused = true;

  if (!found && s.Format) {
    if (ff::av_opt_find(s.Format, name.c_str(), nullptr, 0, 0)) {
      found = true;
      if (ff::av_opt_set(s.Format, name.c_str(), value.c_str(), 0) < 0)
        refused = true;
      else
        AddName(s.FormatNames, name);
    } else {
      const TPrivateHit hit = FindFormatPrivate(name, value);
      if (!hit.Flags.empty()) {
        found = true;
        if (!hit.Accepted)
          refused = true;
        else
          StorePrivate(s.FormatPrivate, name, value, hit.Flags);
      }
    }
  }

  if (!found && s.Scaler && ff::av_opt_find(s.Scaler, name.c_str(), nullptr, 0, 0)) {
    found = true;
    if (ff::av_opt_set(s.Scaler, name.c_str(), value.c_str(), 0) < 0)
      refused = true;
    else
      AddName(s.ScalerNames, name);
  }

  // "ab" sets "b" on the audio default, "vb" on the video default, "sxxx" on the subtitle one.
  if (!found && name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
    const int i = KindIndex(name[0] == 'a'   ? AVMEDIA_TYPE_AUDIO
                            : name[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                                             : AVMEDIA_TYPE_SUBTITLE);
    const std::string rest = name.substr(1);
    if (s.Codec[i] && ff::av_opt_find(s.Codec[i], rest.c_str(), nullptr, 0, 0)) {
      found = true;
      setName = rest;
      if (ff::av_opt_set(s.Codec[i], rest.c_str(), value.c_str(), 0) < 0)
        refused = true;
      else
        AddName(s.CodecNames[i], rest);
    }
  }

  if (!found) return false;
  if (refused) {
    ff::av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(), name.c_str());
    return false;
  }
  FNames.push_back(setName);
  if (CodecDefaultInt(AVMEDIA_TYPE_VIDEO, "debug") != 0 || FormatDefaultInt("debug") != 0)
    CurrentLogger()->SetLogLevel(llDebug);
  return true;
}

AVDictionary* TFFOptionContext::CodecOptions(AVMediaType kind, bool encoding) const {
  const int i = KindIndex(kind);
  if (i < 0 || !State() || !FState->Codec[i]) return nullptr;
  const int required = kKindFlags[i] | (encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM);
  AVDictionary* dict = nullptr;
  AVCodecContext* def = FState->Codec[i];
  for (const std::string& name : FState->CodecNames[i]) {
    const AVOption* o = ff::av_opt_find(def, name.c_str(), nullptr, 0, 0);
    if (!o || (o->flags & required) != required) continue;
    const std::string v = TransferText(def, o);
    if (!v.empty()) ff::av_dict_set(&dict, name.c_str(), v.c_str(), 0);
  }
  for (const TPrivate& p : FState->CodecPrivate[i])
    if (AnyFlagsInclude(p.Flags, required)) ff::av_dict_set(&dict, p.Name.c_str(), p.Value.c_str(), 0);
  return dict;
}

AVDictionary* TFFOptionContext::ApplyCodecOptions(AVCodecContext* ctx, AVMediaType kind, bool encoding) const {
  AVDictionary* all = CodecOptions(kind, encoding);
  if (!ctx) return all;
  AVDictionary* rest = nullptr;
  const AVDictionaryEntry* e = nullptr;
  const int i = KindIndex(kind);
  auto isPrivate = [&](const char* key) {
    if (i < 0 || !FState) return false;
    const auto& list = FState->CodecPrivate[i];
    return std::any_of(list.begin(), list.end(), [&](const TPrivate& p) { return p.Name == key; });
  };
  while ((e = ff::av_dict_get(all, "", e, AV_DICT_IGNORE_SUFFIX))) {
    // An encoder's own option goes to the encoder even where a generic option has its name.
    const bool generic = !isPrivate(e->key) && ff::av_opt_find(ctx, e->key, nullptr, 0, 0) != nullptr;
    if (!generic || ff::av_opt_set(ctx, e->key, e->value, 0) < 0) ff::av_dict_set(&rest, e->key, e->value, 0);
  }
  ff::av_dict_free(&all);
  return rest;
}

AVDictionary* TFFOptionContext::FormatOptions(bool output) const {
  const int required = output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  if (!State() || !FState->Format) return nullptr;
  AVDictionary* dict = nullptr;
  AVFormatContext* def = FState->Format;
  for (const std::string& name : FState->FormatNames) {
    const AVOption* o = ff::av_opt_find(def, name.c_str(), nullptr, 0, 0);
    if (!o || (o->flags & required) != required) continue;
    const std::string v = TransferText(def, o);
    if (!v.empty()) ff::av_dict_set(&dict, name.c_str(), v.c_str(), 0);
  }
  for (const TPrivate& p : FState->FormatPrivate)
    if (AnyFlagsInclude(p.Flags, required)) ff::av_dict_set(&dict, p.Name.c_str(), p.Value.c_str(), 0);
  return dict;
}

int TFFOptionContext::ScalerFlags() const {
  int64_t v = SWS_BICUBIC;
  if (State() && FState->Scaler && ff::av_opt_get_int(FState->Scaler, "sws_flags", 0, &v) < 0) v = SWS_BICUBIC;
  return static_cast<int>(v);
}

std::string TFFOptionContext::ScalerOptionsText() const {
  std::string text;
  if (!State()) return text;
  for (const std::string& name : FState->ScalerNames) {
    const std::string v = ReadBack(FState->Scaler, name.c_str());
    if (v.empty()) continue;
    text += (text.empty() ? "" : ":") + (name == "sws_flags" ? std::string("flags") : name) + "=" + v;
  }
  return text;
}

void TFFOptionContext::ApplyScalerOptions(SwsContext* sws) const {
  if (!sws || !State() || !FState->Scaler) return;
  for (const std::string& name : FState->ScalerNames) {
    const std::string v = ReadBack(FState->Scaler, name.c_str());
    if (!v.empty()) ff::av_opt_set(sws, name.c_str(), v.c_str(), 0);
  }
}

int64_t TFFOptionContext::CodecDefaultInt(AVMediaType kind, const std::string& name) const {
  const int i = KindIndex(kind);
  int64_t v = 0;
  if (i < 0 || !State() || !FState->Codec[i] || ff::av_opt_get_int(FState->Codec[i], name.c_str(), 0, &v) < 0) return 0;
  return v;
}

int64_t TFFOptionContext::FormatDefaultInt(const std::string& name) const {
  int64_t v = 0;
  if (!State() || !FState->Format || ff::av_opt_get_int(FState->Format, name.c_str(), 0, &v) < 0) return 0;
  return v;
}

std::string TFFOptionContext::PrivateValue(AVMediaType kind, const std::string& name) const {
  const int i = KindIndex(kind);
  if (i < 0 || !State()) return {};
  for (const TPrivate& p : FState->CodecPrivate[i])
    if (p.Name == name) return p.Value;
  return {};
}
