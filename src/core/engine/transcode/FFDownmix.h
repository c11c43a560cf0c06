// Surround sound (5.1 and its relatives) brought to stereo or mono for an audio output.
//
// Stereo is the Lo/Ro mix: Lo = L + c*C + s*Ls, Ro = R + c*C + s*Rs, with the centre and surround
// levels the AC-3 stream carries (its downmix side data), -3 dB each when it carries none, and the
// LFE channel dropped unless the stream gives it a level. Mono is (Lo + Ro) / sqrt(2), which keeps
// a centre dialogue at its original level. The matrix is not normalised, so speech keeps the
// loudness it has in the source; instead a peak limiter lowers the gain only where the sum would
// go beyond a ceiling below full scale, and lets it recover afterwards.
//
// One per output stream; it owns its mixed frame and its gain state. Threads: the task's worker
// thread only.
#pragma once

#include <vector>

#include "medialib/FFApi.h"

namespace engine {

class TDownmix {
 public:
  TDownmix() = default;
  TDownmix(const TDownmix&) = delete;
  TDownmix& operator=(const TDownmix&) = delete;
  ~TDownmix();

  // The mix of `in` for the `out` layout (planar float, same rate, `in`'s sample count), valid
  // until the next call; nullptr when `out` is not stereo or mono or `in` is not a surround layout
  // this mix knows (the resampler then converts it as it is). No sample of the mix goes beyond
  // `ceiling` (linear, full scale 1).
  AVFrame* Process(const AVFrame* in, const AVChannelLayout& out, float ceiling);

  // The ceiling for an encoder: lossy encoders overshoot the peaks they are given by up to about
  // 2.5 dB on tonal sound, so their input stays 3 dB below full scale; lossless ones get 0.5 dB.
  static float CeilingFor(AVCodecID codec);

  double CenterLevel() const { return FCenter; }
  double SurroundLevel() const { return FSurround; }
  double LfeLevel() const { return FLfe; }

 private:
  void TakeLevels(const AVFrame* in);
  void Coefficients(const AVChannelLayout& src, double* toL, double* toR) const;
  bool PrepareOutput(const AVFrame* in, const AVChannelLayout& out);
  // Lo/Ro (or their mono sum when `right` is null) of every sample.
  void Mix(const AVFrame* in, const double* toL, const double* toR, float* left, float* right) const;
  void Limit(int n, double rate, float ceiling, float* left, float* right);

  AVFrame* FOut = nullptr;
  float FGain = 1.0f;             // limiter gain at the end of the last frame
  std::vector<float> FGainCurve;  // per-sample gain of the current frame (grown only)
  double FCenter = 0.70710678118654752;
  double FSurround = 0.70710678118654752;
  double FLfe = 0.0;
};

}  // namespace engine
