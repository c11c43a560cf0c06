// Converts one source N times at once in one process, each conversion on its own thread with its
// own engine, with the option record as the options builder fills it for the MP4 profile
// (libx264 1200 kbit/s at 1280x720, AAC 128 kbit/s), the hooks connected and no handler assigned.
// Prints the wall-clock seconds of the whole batch.
//   engine_bench <input> <output folder> <parallel tasks> [threads: share | auto | <n>] [handler]
//   engine_bench <input> <output folder> tool-args
// "tool-args" prints the video encoder options the record leads to (the libx264-default preset
// translated for FFmpeg 5.1) as command-line arguments, so the tool can be given the same settings.
// With "handler", a video output hook handler that leaves the bitmap as it is (Update True) is
// assigned, so each frame makes the round trip to the bitmap and back (the watermark's cost).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"
#include "engine/options/FFVocabulary.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s input outdir tasks [share|auto|n]\n", argv[0]);
    return 2;
  }
  const std::string input = argv[1], outdir = argv[2];
  const bool printToolArgs = std::string(argv[3]) == "tool-args";
  const int tasks = printToolArgs ? 1 : std::atoi(argv[3]);
  const std::string mode = argc > 4 ? argv[4] : "share";
  const bool handler = argc > 5 && std::string(argv[5]) == "handler";
  if (!FFLoader().LoadLibraries(kEngineLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
    return 1;
  }
  if (mode == "auto")
    TCustomFFmpeg::SetCodecThreadOverride(0);
  else if (mode != "share")
    TCustomFFmpeg::SetCodecThreadOverride(std::atoi(mode.c_str()));
  TCustomFFmpeg::SetParallelTaskHint(tasks);

  std::vector<std::unique_ptr<TCustomFFmpeg>> engines;
  for (int i = 0; i < tasks; ++i) {
    auto e = std::make_unique<TCustomFFmpeg>();
    e->Reset();
    TInputOptions in;
    ResetInputOptions(in);
    in.FileName = input;
    TOutputOptions o;
    ResetOutputOptions(o);
    o.FileName = outdir + "/bench_" + std::to_string(i) + ".mp4";
    o.FileExt = ".mp4";
    o.VideoCodec = "libx264";
    o.VideoPreset = "libx264-default";  // what the options builder sets for libx264
    o.FrameRate = "30";
    o.AudioCodec = "aac";
    o.FrameSize = "1280x720";
    o.VideoBitrate = 1200000;
    o.AudioBitrate = 128000;
    o.AudioSampleRate = 48000;
    o.AudioChannels = 2;
    o.AudioVolume = 256;
    o.AspectRatio = "16:9";
    o.AudioHook = o.VideoInputHook = o.VideoOutputHook = true;  // connected, no handler assigned
    if (!e->SetInputFile(input, &in) || !e->SetOutputFile(o.FileName, &o)) {
      std::fprintf(stderr, "set-up failed: %s\n", e->LastErrorMessage.c_str());
      return 1;
    }
    if (printToolArgs) {
      AVDictionary* d = e->Options().Context().CodecOptions(AVMEDIA_TYPE_VIDEO, true);
      for (const AVDictionaryEntry* t = nullptr; (t = ff::av_dict_get(d, "", t, AV_DICT_IGNORE_SUFFIX));)
        std::printf("-%s %s\n", t->key, t->value);
      ff::av_dict_free(&d);
      return 0;
    }
    if (handler) e->OnVideoOutputHook = [](PHookInfo) {};
    engines.push_back(std::move(e));
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  int failures = 0;
  for (auto& e : engines)
    threads.emplace_back([&e, &failures] {
      try {
        e->Transcode();
      } catch (const FFmpegException& ex) {
        std::fprintf(stderr, "failed: %s\n", ex.what());
        ++failures;
      }
      e->CloseCodecsAndFiles();
    });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.2f\n", secs);
  return failures ? 1 : 0;
}
