// The disc targets of the option vocabulary ("vcd", "svcd", "dvd", "dv", "dv50"): each one a fixed
// set of options, in PAL, NTSC or film rates, the norm guessed from the frame rates when not given.
#include <cmath>

#include "engine/options/FFOptionText.h"
#include "engine/options/FFVocabulary.h"

using namespace ffvocab;

namespace {

// Unknown is a result of NormOfRate alone and means "keep looking". TargetNorm turns it into one
// of the other three before it returns.
enum class TNorm { Pal, Ntsc, Film, Unknown };

// Compares in thousandths of a frame per second, so inexact fractions still match: 30000/1001 is
// 29.97003 and rounds to 29970, 24000/1001 rounds to 23976. Both count as NTSC; 24/1 gives 24000
// and stays Unknown. Film is never returned, so it can only come from the caller's texts.
TNorm NormOfRate(AVRational r) {
  // A zero denominator marks a rate that is not set, and dividing by it would be undefined for
  // lround.
  if (r.den == 0) return TNorm::Unknown;
  const long v = std::lround(1000.0 * r.num / r.den);
  if (v == 25000) return TNorm::Pal;
  if (v == 29970 || v == 23976) return TNorm::Ntsc;
  return TNorm::Unknown;
}

// The norm a target is made for: the one given, else the first PAL or NTSC rate among the output's
// frame rate and the inputs' video rates, else `fallback`.
TNorm TargetNorm(const std::string& normText, const std::string& fallback, const TFFSettings& s,
                 const TFFOptionHost& host) {
  // A given norm wins without a look at any rate. Other texts, such as the "auto" that the
  // "target" option passes, lead on to the guess.
  if (normText == "pal") return TNorm::Pal;
  if (normText == "ntsc") return TNorm::Ntsc;
  if (normText == "film") return TNorm::Film;
  if (s.FrameRate.den == 0) Fail("frame_rate is invalid.");
  TNorm norm = NormOfRate(s.FrameRate);
  if (norm == TNorm::Unknown)
    for (const AVRational& r : host.InputVideoFrameRates()) {
      norm = NormOfRate(r);
      if (norm != TNorm::Unknown) break;
    }
  // A fallback text other than "film" or "ntsc" means PAL.
  if (norm == TNorm::Unknown) norm = fallback == "film" ? TNorm::Film : fallback == "ntsc" ? TNorm::Ntsc : TNorm::Pal;
  if (s.Verbose > 0) Log(llVerbose, Printf("Assuming %s for target.", norm == TNorm::Pal ? "PAL" : "NTSC"));
  return norm;
}

// What the norm decides for every target.
struct TTargetNorm {
  bool Pal;
  // Value text for the "r" option, kept as a fraction such as "30000/1001" so that the rate stays
  // exact.
  const char* Rate;
  // Value text for the generic option "g".
  const char* Gop;
};

// The display aspect a disc wants, unless one was set already.
void AssumeAspect(TFFOptionDispatcher& d, const char* ar) {
  // Zero is the "none" value of the setting, so a ratio chosen before the target is kept, while
  // one given after it still overrides the assumed one.
  if (d.Settings().AspectRatio != 0) return;
  Log(llInfo, std::string("Assuming ") + ar + " for aspect ratio");
  d.Dispatch("aspect", ar);
}

// Names with a row in the option table go through Dispatch, so their handlers parse and check
// them. The others go straight to SetGeneric, and the audio rate and channels are plain fields
// written directly.
void ApplyVcd(TFFOptionDispatcher& d, const TTargetNorm& n) {
  TFFSettings& s = d.Settings();
  d.Dispatch("vcodec", "mpeg1video");
  d.Dispatch("acodec", "mp2");
  d.Dispatch("f", "vcd");
  d.Dispatch("s", n.Pal ? "352x288" : "352x240");
  d.Dispatch("r", n.Rate);
  d.SetGeneric("g", n.Gop);
  d.Dispatch("b", "1150000");
  d.SetGeneric("maxrate", "1150000");
  d.SetGeneric("minrate", "1150000");
  d.SetGeneric("bufsize", "327680");
  d.Dispatch("ab", "224000");
  s.AudioSampleRate = 44100;
  // The channel count is forced here, while SVCD and DVD replace only mono.
  s.AudioChannels = 2;
  d.SetGeneric("packetsize", "2324");
  d.SetGeneric("muxrate", "1411200");
  s.MuxPreload = 0.44f;
  AssumeAspect(d, "4:3");
}

void ApplySvcd(TFFOptionDispatcher& d, const TTargetNorm& n) {
  TFFSettings& s = d.Settings();
  d.Dispatch("vcodec", "mpeg2video");
  d.Dispatch("acodec", "mp2");
  d.Dispatch("f", "svcd");
  d.Dispatch("s", n.Pal ? "480x576" : "480x480");
  d.Dispatch("r", n.Rate);
  d.SetGeneric("g", n.Gop);
  d.Dispatch("b", "2040000");
  d.SetGeneric("maxrate", "2516000");
  d.SetGeneric("minrate", "0");
  d.SetGeneric("bufsize", "1835008");
  d.SetGeneric("flags", "+scan_offset");
  d.Dispatch("ab", "224000");
  s.AudioSampleRate = 44100;
  d.SetGeneric("packetsize", "2324");
  // Mono becomes stereo, but a larger count such as 6 is left as it was set.
  if (s.AudioChannels == 1) s.AudioChannels = 2;
  AssumeAspect(d, "4:3");
}

void ApplyDvd(TFFOptionDispatcher& d, const TTargetNorm& n) {
  TFFSettings& s = d.Settings();
  d.Dispatch("vcodec", "mpeg2video");
  d.Dispatch("acodec", "ac3");
  d.Dispatch("f", "dvd");
  d.Dispatch("s", n.Pal ? "720x576" : "720x480");
  d.Dispatch("r", n.Rate);
  d.SetGeneric("g", n.Gop);
  d.Dispatch("b", "6000000");
  d.SetGeneric("maxrate", "9000000");
  d.SetGeneric("minrate", "0");
  d.SetGeneric("bufsize", "1835008");
  d.SetGeneric("packetsize", "2048");
  d.SetGeneric("muxrate", "10080000");
  d.Dispatch("ab", "448000");
  s.AudioSampleRate = 48000;
  if (s.AudioChannels == 1) s.AudioChannels = 2;
  AssumeAspect(d, "16:9");
}

// "dv" and "dv50" (4:2:2).
void ApplyDv(TFFOptionDispatcher& d, const TTargetNorm& n, bool dv50) {
  TFFSettings& s = d.Settings();
  d.Dispatch("f", "dv");
  d.Dispatch("s", n.Pal ? "720x576" : "720x480");
  // With "dv50" the norm does not matter; plain "dv" takes 4:2:0 for PAL and 4:1:1 for NTSC and
  // film.
  d.Dispatch("pix_fmt", dv50 ? "yuv422p" : n.Pal ? "yuv420p" : "yuv411p");
  d.Dispatch("r", n.Rate);
  s.AudioSampleRate = 48000;
  s.AudioChannels = 2;
}

}  // namespace

// Settles the norm first, because the helpers overwrite the frame rate it may be guessed from.
void TFFOptionDispatcher::ApplyTarget(const std::string& target, const std::string& normText,
                                      const std::string& fallback) {
  const TNorm norm = TargetNorm(normText, fallback, FSettings, FHost);
  const bool pal = norm == TNorm::Pal;
  // Film shares the NTSC branch of every helper and differs in the rate alone: "film" with "dvd"
  // gives 720x480, "24000/1001" and "18", while "pal" gives 720x576, "25" and "15".
  const TTargetNorm n{pal, pal ? "25" : norm == TNorm::Ntsc ? "30000/1001" : "24000/1001", pal ? "15" : "18"};
  if (target == "vcd")
    ApplyVcd(*this, n);
  else if (target == "svcd")
    ApplySvcd(*this, n);
  else if (target == "dvd")
    ApplyDvd(*this, n);
  else if (target == "dv" || target == "dv50")
    ApplyDv(*this, n, target == "dv50");
  else
    Fail("Unknown target type");
}
