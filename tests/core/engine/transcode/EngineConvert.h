// What the engine's test files share: one conversion as a task runs it, and the probes of the
// files it writes (frame rates, mean volume, tags, the video's checksum).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"

namespace enginetest {

inline std::string OutDir() {
  const std::filesystem::path dir = std::filesystem::path(fixtures::Dir()) / "engine_out";
  std::filesystem::create_directories(dir);
  return dir.string();
}

struct TResult {
  bool Opened = false;
  std::string Error;
  bool Finished = false;
};

// One conversion on the calling thread, as a task runs it: options applied, input and output
// opened, transcoding, then the clean-up steps.
inline TResult Convert(const std::string& input, const std::string& output, const TOutputOptions* out,
                       const TInputOptions* in = nullptr, const std::function<void(TCustomFFmpeg&)>& setup = {}) {
  EnsureMediaLibraries();
  TResult r;
  TCustomFFmpeg engine;
  engine.Reset();
  if (setup) setup(engine);
  if (!engine.SetInputFile(input, in) || !engine.SetOutputFile(output, out)) {
    r.Error = engine.LastErrorMessage;
    engine.CloseCodecsAndFiles();
    return r;
  }
  r.Opened = true;
  try {
    engine.Transcode();
    r.Finished = engine.Finished();
  } catch (const FFmpegException& e) {
    r.Error = e.what();
  }
  engine.CloseCodecsAndFiles();
  return r;
}

inline double Num(const std::string& text) { return text.empty() ? -1 : std::atof(text.c_str()); }

inline double Rate(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return Num(text);
  const double den = std::atof(text.c_str() + slash + 1);
  return den ? std::atof(text.c_str()) / den : 0;
}

// Mean volume of the first audio stream in dB (-91 = silence or no audio).
inline double MeanVolume(const std::string& file) {
  const std::string out = fixtures::Capture("ffmpeg -nostdin -hide_banner -i " + fixtures::ShellQuote(file) +
                                            " -map 0:a:0 -af volumedetect -f null - 2>&1 | grep mean_volume");
  const auto pos = out.find("mean_volume:");
  return pos == std::string::npos ? -91 : std::atof(out.c_str() + pos + 12);
}

// A container tag (stream "") or a stream tag.
inline std::string Tag(const std::string& file, const std::string& stream, const std::string& key) {
  std::string cmd = "ffprobe -v error -of default=nw=1:nk=1 ";
  cmd += stream.empty() ? "-show_entries format_tags=" + key
                        : "-select_streams " + stream + " -show_entries stream_tags=" + key;
  std::string out = fixtures::Capture(cmd + " " + fixtures::ShellQuote(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string VideoMd5(const std::string& file) {
  return fixtures::Capture("ffmpeg -nostdin -hide_banner -loglevel error -i " + fixtures::ShellQuote(file) +
                           " -map 0:v:0 -f md5 -");
}

// Profile-like output record: codec names, frame size, bit rates, sample rate, channels.
inline TOutputOptions Profile(const std::string& vcodec, const std::string& acodec, const std::string& size, int vb,
                              int ab, int ar = -1, int ac = -1) {
  TOutputOptions o;
  o.VideoCodec = vcodec;
  o.AudioCodec = acodec;
  o.FrameSize = size;
  o.VideoBitrate = vb;
  o.AudioBitrate = ab;
  o.AudioSampleRate = ar;
  o.AudioChannels = ac;
  o.AudioVolume = 256;
  return o;
}

}  // namespace enginetest
