// Test double for the engine side of the option vocabulary: records the engine actions the
// dispatcher asks for, and bundles settings, option context, host and dispatcher for a test.
#pragma once
#include <string>
#include <vector>

#include "engine/options/FFVocabulary.h"
#include "medialib/FFApi.h"
#include "MediaLibs.h"

struct TRecordingHost : TFFOptionHost {
  explicit TRecordingHost(TFFSettings& settings) : S(settings) {}

  int OutputFileCount() const override { return Outputs; }
  // Records "<kind>:<codec>" and, like the engine, clears that kind's codec name afterwards.
  void AddStreamToLastOutput(AVMediaType kind) override {
    std::string& codec = kind == AVMEDIA_TYPE_VIDEO   ? S.VideoCodecName
                         : kind == AVMEDIA_TYPE_AUDIO ? S.AudioCodecName
                                                      : S.SubtitleCodecName;
    std::string entry = std::string(kind == AVMEDIA_TYPE_VIDEO   ? "video"
                                    : kind == AVMEDIA_TYPE_AUDIO ? "audio"
                                                                 : "subtitle") +
                        ":" + codec;
    if (kind == AVMEDIA_TYPE_VIDEO)
      entry += ":" + std::to_string(S.FrameWidth) + "x" + std::to_string(S.FrameHeight) + ":" + S.Filters;
    Streams.push_back(entry);
    codec.clear();
  }
  std::vector<AVRational> InputVideoFrameRates() const override { return Rates; }
  bool AddFrameHook(const std::vector<std::string>& words) override {
    HookWords = words;
    return HookLoads;
  }
  void ConnectHooks(bool audio, bool videoInput, bool videoOutput) override {
    Hooks = std::string(audio ? "A" : "-") + (videoInput ? "I" : "-") + (videoOutput ? "O" : "-");
  }
  void SetBitmapBits(int bits) override { Bits = bits; }

  TFFSettings& S;
  int Outputs = 0;
  std::vector<AVRational> Rates;
  std::vector<std::string> Streams;
  std::vector<std::string> HookWords;
  bool HookLoads = true;
  std::string Hooks = "unset";
  int Bits = 0;
};

// Settings, option context, recording host and dispatcher of one simulated task engine.
struct TLibrariesLoaded {
  TLibrariesLoaded() { EnsureMediaLibraries(); }
};

struct TVocabularyRig : TLibrariesLoaded {
  TFFSettings Settings;
  TFFOptionContext Context;
  TRecordingHost Host{Settings};
  TFFOptionDispatcher Vocabulary{Settings, Context, Host};

  // The text of an option as a new encoder (or muxer) of that kind would receive it; "" if absent.
  std::string CodecOption(AVMediaType kind, const std::string& name) const {
    return Take(Context.CodecOptions(kind, true), name);
  }
  std::string FormatOption(const std::string& name) const { return Take(Context.FormatOptions(true), name); }

  static std::string Take(AVDictionary* dict, const std::string& name) {
    const AVDictionaryEntry* e = ff::av_dict_get(dict, name.c_str(), nullptr, 0);
    std::string v = e ? e->value : "";
    ff::av_dict_free(&dict);
    return v;
  }
};

// Runs `fn` and returns the FFmpegException text it raised ("" when it raised none).
template <class F>
std::string ErrorOf(F&& fn) {
  try {
    fn();
  } catch (const FFmpegException& e) {
    return e.what();
  }
  return {};
}
