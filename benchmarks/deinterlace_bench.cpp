// One conversion with the record the options builder makes for an interlaced source and the
// MP4-720p profile (x264 4000 kbit/s at 1280x720 with its preset, the source's rate, bwdif one
// picture per picture, AAC 128 kbit/s 44.1 kHz), then the read-back of the output.
// Prints "<conversion seconds> <check seconds>".
//   deinterlace_bench <input> <output file>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"
#include "medialib/FFLoader.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s input output\n", argv[0]);
    return 2;
  }
  if (!FFLoader().LoadLibraries(kEngineLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
    return 1;
  }
  TCustomFFmpeg e;
  e.Reset();
  TInputOptions in;
  ResetInputOptions(in);
  in.FileName = argv[1];
  TOutputOptions o;
  ResetOutputOptions(o);
  o.FileName = argv[2];
  o.FileExt = ".mp4";
  o.VideoCodec = "libx264";
  o.VideoPreset = "libx264-default";
  o.FrameSize = "1280x720";
  o.AspectRatio = "16:9";
  o.VideoBitrate = 4000000;
  o.Deinterlace = "auto";
  o.AudioCodec = "aac";
  o.AudioBitrate = 128000;
  o.AudioSampleRate = 44100;
  o.AudioChannels = 2;
  o.AudioVolume = 256;
  o.AudioHook = false;
  o.VideoInputHook = o.VideoOutputHook = true;  // connected as the task list connects them
  if (!e.SetInputFile(in.FileName, &in) || !e.SetOutputFile(o.FileName, &o)) {
    std::fprintf(stderr, "set-up failed: %s\n", e.LastErrorMessage.c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  try {
    e.Transcode();
  } catch (const FFmpegException& ex) {
    std::fprintf(stderr, "failed: %s\n", ex.what());
    return 1;
  }
  e.CloseCodecsAndFiles();
  const auto t1 = std::chrono::steady_clock::now();
  if (!e.VerifyOutputs()) {
    std::fprintf(stderr, "check failed: %s\n", e.LastErrorMessage.c_str());
    return 1;
  }
  const auto t2 = std::chrono::steady_clock::now();
  std::printf("%.3f %.3f\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count());
  return 0;
}
