// Surround sources brought to stereo and mono, measured on the decoded sound: one tone per source
// channel, each found in the output at the level of its Lo/Ro coefficient (the stream's own
// levels, -3 dB without them), and a loud mix that would clip coming out without clipped samples
// and without losing its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "EngineRun.h"

namespace {

constexpr int kRate = 48000;

struct TTone {
  const char* Channel;
  int Frequency;
};
// Layout order of "5.1(side)" and of AC-3 5.1: FL FR FC LFE SL SR.
const TTone kTones[6] = {{"FL", 200}, {"FR", 300}, {"FC", 400}, {"LFE", 50}, {"SL", 500}, {"SR", 700}};

// A 3 s 5.1 source of one 0.1-amplitude tone per channel, made once per name.
std::string ToneSource(const std::string& name, const std::string& encoding) {
  const std::string path = enginerun::OutDir("downmix_sources") + "/" + name;
  if (!std::filesystem::exists(path)) {
    std::string expr;
    for (const auto& t : kTones)
      expr += (expr.empty() ? "" : "|") + std::string("0.1*sin(2*PI*") + std::to_string(t.Frequency) + "*t)";
    fixtures::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=48000:d=3:c=5.1(side)' " +
                  encoding + " " + fixtures::ShellQuote(path));
  }
  return path;
}

// The decoded samples of a file as 32-bit floats, channels interleaved.
std::vector<float> Decode(const std::string& file, int& channels) {
  channels = std::atoi(fixtures::ProbeEntry(file, "a:0", "channels").c_str());
  const std::string raw = fixtures::Capture("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(file) +
                                            " -map 0:a:0 -c:a pcm_f32le -f f32le -");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

// Amplitude of an integer-Hz tone in one channel over the second from 1 s to 2 s.
double ToneAmplitude(const std::vector<float>& s, int channels, int channel, int frequency) {
  std::complex<double> sum;
  const size_t first = kRate;
  for (size_t n = 0; n < static_cast<size_t>(kRate); ++n) {
    const size_t k = (first + n) * channels + channel;
    if (k >= s.size()) return -1;
    sum += static_cast<double>(s[k]) * std::polar(1.0, -2 * M_PI * frequency * static_cast<double>(n) / kRate);
  }
  return 2 * std::abs(sum) / kRate;
}

TOutputOptions AudioOutput(const char* codec, int channels) {
  TOutputOptions o;
  o.AudioCodec = codec;
  o.AudioChannels = channels;
  o.AudioBitrate = 192000;
  o.AudioVolume = 256;
  o.DisableVideo = true;
  return o;
}

struct TMixCase {
  const char* Name;
  const char* Source;    // file name of the tone source
  const char* Encoding;  // how it is made
  int Channels;          // of the output
  double Center, Surround;
};

TEST(Downmix, EveryChannelAtItsCoefficient) {
  const double h = std::sqrt(0.5);
  const TMixCase cases[] = {
      {"stereo, stream levels -3 dB", "tones_ac3_3db.mts",
       "-c:a ac3 -b:a 448k -center_mixlev 0.707 -surround_mixlev 0.707 -f mpegts", 2, h, h},
      {"stereo, stream levels -4.5/-6 dB", "tones_ac3_default.mts",
       "-c:a ac3 -b:a 448k -center_mixlev 0.595 -surround_mixlev 0.5 -f mpegts", 2, 0.595, 0.5},
      {"stereo, PCM without levels", "tones_pcm.wav", "-c:a pcm_s16le", 2, h, h},
      {"mono, stream levels -3 dB", "tones_ac3_3db.mts",
       "-c:a ac3 -b:a 448k -center_mixlev 0.707 -surround_mixlev 0.707 -f mpegts", 1, h, h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = ToneSource(c.Source, c.Encoding);
    const std::string out = enginerun::OutDir("downmix_out") + "/" + std::to_string(&c - cases) + ".wav";
    ASSERT_EQ(enginerun::Convert(source, out, AudioOutput("pcm_s16le", c.Channels)), "");
    int srcChannels = 0, outChannels = 0;
    const std::vector<float> in = Decode(source, srcChannels);
    const std::vector<float> mixed = Decode(out, outChannels);
    ASSERT_EQ(srcChannels, 6);
    ASSERT_EQ(outChannels, c.Channels);
    // Coefficients into Lo and Ro; mono is their sum over sqrt(2).
    const double toL[6] = {1, 0, c.Center, 0, c.Surround, 0};
    const double toR[6] = {0, 1, c.Center, 0, 0, c.Surround};
    for (int k = 0; k < 6; ++k) {
      const double level = ToneAmplitude(in, 6, k, kTones[k].Frequency);
      ASSERT_GT(level, 0.05) << kTones[k].Channel;
      for (int o = 0; o < c.Channels; ++o) {
        const double coef = c.Channels == 2 ? (o == 0 ? toL[k] : toR[k]) : (toL[k] + toR[k]) * h;
        const double got = ToneAmplitude(mixed, c.Channels, o, kTones[k].Frequency);
        if (coef == 0) {
          EXPECT_LT(got, 0.01 * level) << kTones[k].Channel << " leaks into output channel " << o;
        } else {
          EXPECT_NEAR(20 * std::log10(got / (coef * level)), 0.0, 0.5)
              << kTones[k].Channel << " in output channel " << o << ": " << got << " for " << coef * level;
        }
      }
    }
  }
}

TEST(Downmix, LoudMixIsLimitedNotClipped) {
  // Left, centre and left surround in phase at 0.6: the plain Lo sum peaks at 1.45.
  const std::string source = enginerun::OutDir("downmix_sources") + "/loud_ac3.mts";
  if (!std::filesystem::exists(source))
    fixtures::Run(
        "ffmpeg -nostdin -v error -y -f lavfi -i "
        "'aevalsrc=0.6*sin(2*PI*440*t)|0|0.6*sin(2*PI*440*t)|0|0.6*sin(2*PI*440*t)|0:s=48000:d=3:c=5.1(side)' "
        "-c:a ac3 -b:a 448k -center_mixlev 0.707 -surround_mixlev 0.707 -f mpegts " +
        fixtures::ShellQuote(source));
  for (const auto& [codec, ext] : {std::pair{"pcm_s16le", "wav"}, std::pair{"aac", "m4a"}}) {
    SCOPED_TRACE(codec);
    const std::string out = enginerun::OutDir("downmix_out") + "/loud." + ext;
    ASSERT_EQ(enginerun::Convert(source, out, AudioOutput(codec, 2)), "");
    int channels = 0;
    const std::vector<float> s = Decode(out, channels);
    ASSERT_EQ(channels, 2);
    ASSERT_GT(s.size(), static_cast<size_t>(2 * kRate));
    float peak = 0;
    size_t clipped = 0;
    for (float v : s) {
      peak = std::max(peak, std::fabs(v));
      if (std::fabs(v) >= 32767.0f / 32768.0f) ++clipped;
    }
    EXPECT_EQ(clipped, 0u);
    // Limited to just below full scale, not scaled down by the matrix's sum.
    EXPECT_GT(20 * std::log10(peak), -2.0) << peak;
  }
}

}  // namespace
