/*
 * Folds frames of three or more channels into planar float stereo or mono and limits the peaks the
 * unnormalised sum can produce. Process rejects unsuitable layouts before touching any state, then
 * reads the mix levels, turns them into one weight per input channel and side, readies the output
 * frame, mixes into it and limits it in place. Mix levels and limiter gain carry over from one
 * frame to the next, so frames must come in stream order. The output frame is reused too, and
 * stays owned by the object.
 */
#include "engine/transcode/FFDownmix.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/downmix_info.h>
}

namespace engine {

namespace {

constexpr double kHalfPower = 0.70710678118654752;  // -3 dB
constexpr double kReleaseSeconds = 0.3;             // time constant of the gain's recovery
constexpr double kAttackSeconds = 0.002;            // the gain falls over this time before a peak
constexpr double kAttackRangeDb = 12.0;             // ... by up to this much

// The channels a surround mix is made of; any other channel leaves the layout to the resampler.
constexpr uint64_t kKnownChannels = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT | AV_CH_FRONT_CENTER | AV_CH_LOW_FREQUENCY |
                                    AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT | AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT |
                                    AV_CH_BACK_CENTER;

// Sample `i` of channel `ch` as a float in [-1, 1] whatever the frame's sample format.
float Sample(const AVFrame* f, int ch, int i) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = ff::av_sample_fmt_is_planar(fmt);
  const int channels = f->ch_layout.nb_channels;
  const uint8_t* base = f->extended_data[planar ? ch : 0];
  // Packed formats interleave all channels in plane 0: sample 10 of channel 2 among 6 is element
  // 10 * 6 + 2 = 62.
  const size_t k = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + ch;
  switch (ff::av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit silence is 128, so 0 gives -1 and 192 gives 0.5.
      return (base[k] - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(base)[k] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const int32_t*>(base)[k] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(reinterpret_cast<const int64_t*>(base)[k] / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      // Float input is not clamped; Limit deals with whatever exceeds the ceiling.
      return reinterpret_cast<const float*>(base)[k];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(base)[k]);
    default:
      return 0.0f;
  }
}

bool IsStereo(const AVChannelLayout& l) {
  return l.order == AV_CHANNEL_ORDER_NATIVE && l.nb_channels == 2 && l.u.mask == AV_CH_LAYOUT_STEREO;
}
bool IsMono(const AVChannelLayout& l) {
  return l.order == AV_CHANNEL_ORDER_NATIVE && l.nb_channels == 1 && l.u.mask == AV_CH_LAYOUT_MONO;
}

}  // namespace

TDownmix::~TDownmix() {
  // The function pointer is tested as well, so destruction skips the call when it is null.
  if (FOut && ff::av_frame_free) ff::av_frame_free(&FOut);
}

float TDownmix::CeilingFor(AVCodecID codec) {
  const AVCodecDescriptor* d = ff::avcodec_descriptor_get(codec);
  // A codec that has both lossless and lossy modes counts as lossy, as does one without a
  // descriptor.
  const bool lossless = d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
  return lossless ? 0.94406088f : 0.70794578f;  // -0.5 dBFS, -3 dBFS
}

void TDownmix::TakeLevels(const AVFrame* in) {
  // The levels the stream asks for; the last ones known stay when a frame carries none.
  const AVFrameSideData* sd = ff::av_frame_get_side_data(in, AV_FRAME_DATA_DOWNMIX_INFO);
  if (!sd || sd->size < static_cast<int>(sizeof(AVDownmixInfo))) return;
  const auto* info = reinterpret_cast<const AVDownmixInfo*>(sd->data);
  // NaN, infinite, negative or above-2 levels are refused one by one: a centre level of 3 keeps
  // the previous centre while the others still update.
  auto level = [](double v, double fallback) { return std::isfinite(v) && v >= 0 && v <= 2 ? v : fallback; };
  FCenter = level(info->center_mix_level, FCenter);
  FSurround = level(info->surround_mix_level, FSurround);
  FLfe = level(info->lfe_mix_level, FLfe);
}

// Native order stores channels by ascending mask bit, so `ch` advances only on set bits: 5.1 with
// back channels gives L 0, R 1, C 2, LFE 3, Ls 4, Rs 5. Only nonzero sides are written, so the
// caller must pass zeroed arrays.
void TDownmix::Coefficients(const AVChannelLayout& src, double* toL, double* toR) const {
  int ch = 0;
  for (int bit = 0; bit < 64 && ch < src.nb_channels; ++bit) {
    const uint64_t c = uint64_t{1} << bit;
    if (!(src.u.mask & c)) continue;
    if (c == AV_CH_FRONT_LEFT)
      toL[ch] = 1;
    else if (c == AV_CH_FRONT_RIGHT)
      toR[ch] = 1;
    else if (c == AV_CH_FRONT_CENTER)
      toL[ch] = toR[ch] = FCenter;
    else if (c == AV_CH_LOW_FREQUENCY)
      toL[ch] = toR[ch] = FLfe;
    else if (c == AV_CH_BACK_LEFT || c == AV_CH_SIDE_LEFT)
      toL[ch] = FSurround;
    else if (c == AV_CH_BACK_RIGHT || c == AV_CH_SIDE_RIGHT)
      toR[ch] = FSurround;
    else if (c == AV_CH_BACK_CENTER)
      toL[ch] = toR[ch] = FSurround * kHalfPower;
    ++ch;
  }
}

bool TDownmix::PrepareOutput(const AVFrame* in, const AVChannelLayout& out) {
  const int n = in->nb_samples;
  if (!FOut) FOut = ff::av_frame_alloc();
  if (!FOut) return false;
  // A buffer still referenced elsewhere is replaced by a writable copy, leaving the other holder's
  // samples alone. The buf[0] test covers a new frame and an earlier failed allocation.
  if (FOut->nb_samples < n || !FOut->buf[0] || ff::av_frame_make_writable(FOut) < 0) {
    ff::av_frame_unref(FOut);
    FOut->format = AV_SAMPLE_FMT_FLTP;
    ff::av_channel_layout_copy(&FOut->ch_layout, &out);
    FOut->nb_samples = n;
    if (ff::av_frame_get_buffer(FOut, 0) < 0) return false;
  }
  FOut->nb_samples = n;
  FOut->sample_rate = in->sample_rate;
  FOut->pts = in->pts;
  FOut->best_effort_timestamp = in->best_effort_timestamp;
  return true;
}

void TDownmix::Mix(const AVFrame* in, const double* toL, const double* toR, float* left, float* right) const {
  for (int i = 0; i < in->nb_samples; ++i) {
    double l = 0, r = 0;
    for (int c = 0; c < in->ch_layout.nb_channels; ++c) {
      if (toL[c] == 0 && toR[c] == 0) continue;
      const double s = Sample(in, c, i);
      l += toL[c] * s;
      r += toR[c] * s;
    }
    if (right) {
      left[i] = static_cast<float>(l);
      right[i] = static_cast<float>(r);
    } else {
      // A centre sample of 0.5 at the default level puts 0.354 on each side; (0.354 + 0.354) *
      // 0.707 restores 0.5.
      left[i] = static_cast<float>((l + r) * kHalfPower);
    }
  }
}

// Peak limiter: the gain never lets a sample beyond the ceiling, falls ahead of a peak within the
// frame and recovers slowly after it.
void TDownmix::Limit(int n, double rate, float ceiling, float* left, float* right) {
  // Share of the remaining distance to 1 regained per sample, about 0.00007 at 48 kHz.
  const float release = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * rate)));
  // Largest gain ratio between neighbouring samples on the way down: 12 dB over 96 samples at 48
  // kHz is 0.125 dB each, a factor of about 1.0145.
  const float attackRise = static_cast<float>(std::pow(10.0, kAttackRangeDb / 20.0 / (kAttackSeconds * rate)));
  if (static_cast<int>(FGainCurve.size()) < n) FGainCurve.resize(static_cast<size_t>(n));
  float g = FGain;
  bool limited = false;
  for (int i = 0; i < n; ++i) {
    // Both sides share one gain, so limiting does not shift the stereo image.
    const float peak = std::max(std::fabs(left[i]), right ? std::fabs(right[i]) : 0.0f);
    const float needed = peak > ceiling ? ceiling / peak : 1.0f;
    // The gain drops at once but rises gradually; the snap to 1 ends a recovery that would
    // otherwise only approach it.
    g = std::min(needed, g > 0.99999f ? 1.0f : g + (1.0f - g) * release);
    FGainCurve[i] = g;
    limited |= g < 1.0f;
  }
  FGain = g;
  if (!limited) return;
  // Running backwards spreads each drop over the samples before it: a gain of 0.5 caps its
  // predecessor at about 0.507. Taking the minimum can only lower gains, so the ceiling still
  // holds, and the last entry stays equal to the saved FGain.
  for (int i = n - 2; i >= 0; --i) FGainCurve[i] = std::min(FGainCurve[i], FGainCurve[i + 1] * attackRise);
  for (int i = 0; i < n; ++i) {
    left[i] *= FGainCurve[i];
    if (right) right[i] *= FGainCurve[i];
  }
}

AVFrame* TDownmix::Process(const AVFrame* in, const AVChannelLayout& out, float ceiling) {
  const bool stereo = IsStereo(out);
  if (!in || in->nb_samples <= 0 || (!stereo && !IsMono(out))) return nullptr;
  const AVChannelLayout& src = in->ch_layout;
  if (src.order != AV_CHANNEL_ORDER_NATIVE || src.nb_channels < 3 || (src.u.mask & ~kKnownChannels) != 0 ||
      (src.u.mask & AV_CH_LAYOUT_STEREO) != AV_CH_LAYOUT_STEREO)
    return nullptr;
  TakeLevels(in);
  double toL[64] = {}, toR[64] = {};  // coefficients of each input channel (in layout order) into Lo and Ro
  Coefficients(src, toL, toR);
  if (!PrepareOutput(in, out)) return nullptr;
  float* left = reinterpret_cast<float*>(FOut->extended_data[0]);
  float* right = stereo ? reinterpret_cast<float*>(FOut->extended_data[1]) : nullptr;
  Mix(in, toL, toR, left, right);
  // The fallback rate keeps the limiter's time constants from dividing by zero.
  Limit(in->nb_samples, in->sample_rate > 0 ? in->sample_rate : 48000, ceiling, left, right);
  return FOut;
}

}  // namespace engine
