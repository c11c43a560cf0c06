// Option records through a real task engine: a built-in preset and a disc target whose norm comes
// from the input, checked on the written files with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"

namespace fs = std::filesystem;

namespace {

// Deletes any file of that name left by an earlier run, so a conversion that writes nothing cannot
// be judged by old output.
std::string Out(const std::string& name) {
  const fs::path dir = fs::path(fixtures::Dir()) / "options_out";
  fs::create_directories(dir);
  fs::remove(dir / name);
  return (dir / name).string();
}

// Returns an empty string on success. A refused input or output gives the engine's
// LastErrorMessage, and a failure during the run gives the exception's text. Both paths reach
// CloseCodecsAndFiles, so the engine has closed its files before a test probes the output.
std::string Convert(const std::string& input, const std::string& output, const TOutputOptions& options) {
  EnsureMediaLibraries();
  TCustomFFmpeg engine;
  engine.Reset();
  std::string error;
  // The output is set only after the input was accepted, because || stops at the first failure.
  if (!engine.SetInputFile(input, nullptr) || !engine.SetOutputFile(output, &options)) {
    error = engine.LastErrorMessage;
  } else {
    try {
      engine.Transcode();
    } catch (const FFmpegException& e) {
      error = e.what();
    }
  }
  engine.CloseCodecsAndFiles();
  return error;
}

TEST(OptionsThroughTheEngine, Libx264DefaultPresetInMp4) {
  const std::string out = Out("preset_default.mp4");
  TOutputOptions o;
  o.FileFormat = "mp4";
  o.VideoCodec = "libx264";
  o.VideoPreset = "default";
  o.AudioCodec = "aac";
  o.Duration = 1000000;
  ASSERT_EQ(Convert(fixtures::Path("small_240p.mts"), out, o), "");
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "profile"), "High");    // 8x8dct kept on
  EXPECT_NE(fixtures::ProbeEntry(out, "v:0", "has_b_frames"), "0");  // bf=3
  // The encoder's own summary shows the preset's settings.
  std::ifstream file(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t at = data.find("x264 - core");
  ASSERT_NE(at, std::string::npos);
  // x264 writes its settings as text into the stream, and the text ends at a NUL byte. Were there
  // no NUL, the huge count would simply make substr run to the end of the data.
  const std::string sei = data.substr(at, data.find('\0', at) - at);
  for (const char* item : {"ref=3", "me=hex", "subme=7", "keyint=250", "direct=1", "b_pyramid=0"})
    EXPECT_NE(sei.find(item), std::string::npos) << item << " in " << sei;
}

TEST(OptionsThroughTheEngine, VcdTargetTakesTheNormOfA2997Input) {
  const std::string out = Out("target_vcd_ntsc.mpg");
  TOutputOptions o;
  // No codec, size or rate is set here, so everything probed below has to come from the target and
  // the input. A PAL VCD would be 352x288 at 25 frames per second.
  o.Target = 1;
  o.TargetNorm = 0;
  o.Duration = 500000;
  ASSERT_EQ(Convert(fixtures::Path("ntsc_1080i_51.mts"), out, o), "");
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "mpeg1video");
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "width"), "352");
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "height"), "240");
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "r_frame_rate"), "30000/1001");
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "sample_rate"), "44100");
}

}  // namespace
