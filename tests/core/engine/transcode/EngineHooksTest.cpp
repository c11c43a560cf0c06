// The engine's hooks and previews: the output hook, the input hook with the throttled preview, the
// audio hook and the frame-hook libraries, and the stream copy a video hook refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineConvert.h"
#include "medialib/Bitmap.h"

namespace fs = std::filesystem;

namespace {

using namespace enginetest;

// Convert reports a refusal while opening the files and an exception from Transcode in the same
// Error field, so this checks the message and not the stage it comes from.
TEST(Engine, CopyRefusedWithVideoHook) {
  TOutputOptions o = Profile("copy", "aac", "", -1, 96000);
  o.VideoOutputHook = true;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), OutDir() + "/copyhook.mp4", &o);
  EXPECT_EQ(r.Error, "-vcodec copy and VideoHook are incompatible (frames are not decoded)");
}

// Three encodes with the same settings, compared by the checksum of their decoded video: no hook,
// a hook that gives its changes up, and a hook that keeps them. Equality of the first two relies
// on the encoder giving the same result on each run.
TEST(Engine, OutputHookChangesFramesUnlessUpdateIsFalse) {
  const std::string src = fixtures::Path("small_240p.mts");
  auto run = [&](const std::string& name, std::function<void(PHookInfo)> hook) {
    TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
    // An empty hook also switches the option off, so the baseline run goes through without any
    // hook.
    o.VideoOutputHook = static_cast<bool>(hook);
    const std::string out = OutDir() + "/" + name;
    // Convert calls this setup after Reset and before it opens either file, so the hook is already
    // in place when the options are applied.
    const TResult r = Convert(src, out, &o, nullptr, [&](TCustomFFmpeg& e) { e.OnVideoOutputHook = hook; });
    EXPECT_TRUE(r.Finished) << r.Error;
    return VideoMd5(out);
  };
  int calls = 0, firstNumber = 0;
  const std::string plain = run("hook_none.avi", {});
  const std::string untouched = run("hook_noupdate.avi", [&](PHookInfo h) {
    ++calls;
    // The whole picture is overwritten on purpose: if it were taken back despite Update = false,
    // the checksum would differ from the plain run.
    std::fill(h->Bitmap->Pixels.begin(), h->Bitmap->Pixels.end(), 0xFF);
    h->Update = false;
  });
  // Update = false drops the picture but does not end the calls, unlike StopHook.
  EXPECT_EQ(calls, 50);
  const std::string drawn = run("hook_draw.avi", [&](PHookInfo h) {
    if (!firstNumber) firstNumber = h->FrameNumber;
    EXPECT_EQ(h->Bitmap->Width, 320);
    EXPECT_EQ(h->Bitmap->PixelFormat, TBitmapFormat::pf24bit);
    // Whole strides cover 20 rows including any padding; at 320 pixels of 3 bytes that is at least
    // 960 bytes a row. Update is left alone, so its default must take the picture back.
    std::fill(h->Bitmap->Pixels.begin(), h->Bitmap->Pixels.begin() + h->Bitmap->Stride * 20, 0xFF);
  });
  EXPECT_EQ(firstNumber, 1);
  // Two failed captures would both be empty and compare as equal.
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(untouched, plain);
  EXPECT_NE(drawn, plain);
}

// The same clip gives 50 calls when the hook does not stop them; here one call is left and the
// conversion still has to finish.
TEST(Engine, StopHookEndsTheCalls) {
  TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
  o.VideoOutputHook = true;
  int calls = 0;
  const TResult r =
      Convert(fixtures::Path("small_240p.mts"), OutDir() + "/stophook.mp4", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.OnVideoOutputHook = [&](PHookInfo h) {
          ++calls;
          h->StopHook = true;
        };
      });
  EXPECT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(calls, 1);
}

TEST(EngineSteps, AudioHookChangesTheSamples) {
  TOutputOptions o = Profile("", "libmp3lame", "", -1, 128000, 44100, 2);
  o.AudioHook = true;
  int calls = 0, rate = 0;
  TSampleFormat format = sfNone;
  const std::string out = OutDir() + "/audiohook.mp3";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o, nullptr, [&](TCustomFFmpeg& e) {
    e.OnAudioHook = [&](int64_t, uint8_t* samples, int size, int sampleRate, int, TSampleFormat fmt) {
      ++calls;
      rate = sampleRate;
      format = fmt;
      // The size counts bytes, and zero bytes are silence only because the samples are signed,
      // which the sfS16 check confirms.
      std::fill(samples, samples + size, 0);  // silence
    };
  });
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_GT(calls, 10);
  EXPECT_EQ(rate, 48000);  // before resampling
  EXPECT_EQ(format, sfS16);
  EXPECT_LT(MeanVolume(out), -80.0);
}

// The source is 320 wide and the output 176, so the two widths show where each callback sits: the
// input hook before scaling, the preview after it.
TEST(EngineSteps, InputHookSeesDecodedFramesAndPreviewIsThrottled) {
  TOutputOptions o = Profile("mpeg4", "aac", "176x144", 400000, 96000);
  o.VideoInputHook = true;
  o.BitmapBits = 32;
  std::vector<int> numbers;
  int width = 0, previews = 0;
  TBitmapFormat format = TBitmapFormat::pf24bit;
  const TResult r =
      Convert(fixtures::Path("long_240p.mts"), OutDir() + "/inputhook.mp4", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.OnVideoInputHook = [&](PHookInfo h) {
          numbers.push_back(h->FrameNumber);
          width = h->Bitmap->Width;
          format = h->Bitmap->PixelFormat;
        };
        e.PreviewBitmap = true;
        e.OnPreviewBitmap = [&](const TPreviewInfo& p) {
          ++previews;
          EXPECT_EQ(p.Bitmap->Width, 176);
        };
      });
  ASSERT_TRUE(r.Finished) << r.Error;
  // This must stop the test on failure, because front() and back() are undefined on an empty
  // vector.
  ASSERT_EQ(numbers.size(), 500u);
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), 500);
  EXPECT_EQ(width, 320);  // before scaling
  EXPECT_EQ(format, TBitmapFormat::pf32bit);
  EXPECT_GE(previews, 1);
  // At that rate 500 previews would need about 50 s of conversion.
  EXPECT_LT(previews, 500);  // at most one per 100 ms
}

TEST(EngineSteps, FrameHookLibraryProcessesPictures) {
  // A frame-hook library built from source: it paints the luma plane white.
  const std::string dir = OutDir();
  const std::string src = dir + "/whitehook.c", lib = dir + "/libwhitehook.so", mark = dir + "/whitehook.mark";
  // The temporary stream closes at the end of this statement, so the source is fully on disk
  // before the compiler reads it.
  std::ofstream(src) << R"(#include <stdint.h>
#include <stdio.h>
#include <string.h>
typedef struct { uint8_t* data[4]; int linesize[4]; } Picture;
static char mark[512];
int Configure(void** ctx, int argc, char* argv[]) { *ctx = 0; if (argc > 1) snprintf(mark, sizeof mark, "%s", argv[1]); return 0; }
void Process(void* ctx, Picture* p, int fmt, int w, int h, int64_t pts) {
  (void)ctx; (void)fmt; (void)pts;
  for (int y = 0; y < h; ++y) memset(p->data[0] + y * p->linesize[0], 235, w);
}
void Release(void* ctx) { (void)ctx; FILE* f = fopen(mark, "w"); if (f) { fputs("released", f); fclose(f); } }
)";
  ASSERT_EQ(fixtures::Run("cc -shared -fPIC -O2 -o " + fixtures::ShellQuote(lib) + " " + fixtures::ShellQuote(src)), 0);
  // A mark left by an earlier run would let the check for Release pass without a call.
  fs::remove(mark);
  TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
  // The text after the bar reaches Configure as argv[1], the path that Release writes to.
  o.ExtOptions = "vhook=" + lib + "|" + mark;
  const std::string out = OutDir() + "/vhook.avi";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_TRUE(fs::exists(mark));
  // The filter prints one YAVG for each frame to the log on stderr, hence the redirect and the
  // unchanged log level; tail keeps the last frame's value.
  const std::string stats = fixtures::Capture(
      "ffmpeg -nostdin -hide_banner -i " + fixtures::ShellQuote(out) +
      " -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG -f null - 2>&1 | grep YAVG | tail -1");
  const auto pos = stats.find("YAVG=");
  ASSERT_NE(pos, std::string::npos) << stats;
  // Skips the five characters of "YAVG="; the hook paints 235, which leaves 10 levels for coding
  // loss.
  EXPECT_GT(std::atof(stats.c_str() + pos + 5), 225.0);
}

}  // namespace
