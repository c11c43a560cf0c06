// The progress of a running transcoding: the status line (frames, rate, quality, size, time, bit
// rate, duplicated and dropped pictures), the progress event, and the final sizes.
#include <algorithm>
#include <cmath>

#include "engine/transcode/FFEncode.h"

namespace engine {

// Turns the encoders' counters into a status line and an event. ReportProgress walks the active
// outputs, takes the frame figures from the first video and the time from the least advanced
// stream, and lets QualityStatus add that video's optional histogram and PSNR. DeliverProgress
// then appends size and bit rate and passes the result to the handler, the log or both. The final
// call also logs the size totals.
std::string TEncodeStage::QualityStatus(const TOutputStream& ost, bool final) const {
  const TEncodeState& es = Of(ost);
  std::string status;
  if (S.QpHist) {
    // One hex digit per quantizer, the rounded log2 of its count plus one: a count of 7 gives 3,
    // 1000 gives A.
    for (int q = 0; q < 52; ++q) status += Format("%X", static_cast<int>(std::lrint(std::log2(es.QpHistogram[q] + 1))));
    status += " ";
  }
  if (ost.Enc && (ost.Enc->flags & AV_CODEC_FLAG_PSNR) && es.PsnrFrames > 0) {
    // final report: the whole stream; otherwise the last frame
    const double frames = final ? std::max<int64_t>(1, es.PsnrFrames) : 1.0;
    const uint64_t* err = final ? es.PsnrTotal : es.PsnrLast;
    const double pixels = static_cast<double>(ost.Enc->width) * ost.Enc->height;
    // The floor keeps an error of zero finite, at 200 dB; a normalised error of 0.001 gives 30 dB.
    auto psnr = [](double e) { return -10.0 * std::log10(std::max(e, 1e-20)); };
    status += "PSNR=";
    double all = 0;
    for (int j = 0; j < 3; ++j) {
      // Chroma planes count a quarter of the luma pixels, as in 4:2:0, so the combined value below
      // divides by 1.5 planes.
      const double scale = j ? pixels / 4 : pixels;
      const double e = err[j] / (scale * 255.0 * 255.0 * frames);
      all += err[j];
      status += Format("%c:%2.2f ", "YUV"[j], psnr(e));
    }
    status += Format("*:%2.2f ", psnr(all / (pixels * 1.5 * 255.0 * 255.0 * frames)));
  }
  return status;
}

void TEncodeStage::ReportProgress(bool final) {
  const int64_t total = FMux.FirstFileSize();
  int frameNumber = -1, fps = -1;
  float quality = -1.0f;
  double ti1 = 1e10;
  bool haveVideo = false;
  std::string status;
  const double elapsed = (ff::av_gettime() - FStartWallTime) / 1e6;
  for (auto& op : FMap.Outputs) {
    const TOutputStream& ost = *op;
    if (!ost.Active) continue;
    const TEncodeState& es = Of(ost);
    if (ost.Kind == AVMEDIA_TYPE_VIDEO && (ost.EncodingNeeded || ost.StreamCopy)) {
      if (!haveVideo) {
        haveVideo = true;
        frameNumber = static_cast<int>(es.FrameNumber);
        if (frameNumber < 1) return;  // the final report too: nothing of the video was encoded
        // Stays 0 during the first second; later 250 frames in 10 s give 25.
        fps = elapsed > 1 ? static_cast<int>(frameNumber / elapsed + 0.5) : 0;
        quality = ost.StreamCopy ? -1.0f : static_cast<float>(es.LastQuality);
        status += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
        if (final) status += "L";
        status += QualityStatus(ost, final);
      } else {
        status += Format("q=%2.1f ", es.LastQuality);
      }
    }
    // position reached by the stream, in seconds
    const double t = ost.EncodingNeeded && ost.Enc ? es.SyncOpts * av_q2d(ost.Enc->time_base)
                                                   : (FPositions[ost.SourceIndex] - S.StartTime) / 1e6;
    // The slowest stream sets the time; those still at or before zero are left out.
    if (t > 0 && t < ti1) ti1 = t;
  }
  // The lower bound also keeps the divisor of the bit rate in DeliverProgress above zero.
  if (ti1 >= 1e10 || ti1 < 0.01) ti1 = 0.01;  // no stream has a position yet
  DeliverProgress(final, status, total, ti1, haveVideo, frameNumber, fps, quality);
}

void TEncodeStage::DeliverProgress(bool final, const std::string& streams, int64_t total, double seconds,
                                   bool haveVideo, int frameNumber, int fps, float quality) {
  // 1,000,000 bytes over 10 s give 800 kbit/s.
  const double bitrate = total * 8 / seconds / 1000.0;
  std::string status =
      streams + Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", total / 1024.0, seconds, bitrate);
  if (FDupFrames || FDropFrames)
    status += Format(" dup=%d drop=%d", static_cast<int>(FDupFrames), static_cast<int>(FDropFrames));
  if (FEvents.OnProgress) {
    TProgressInfo& p = FProgress;
    // -1 marks the final report for the handler.
    p.FileIndex = final ? -1 : FLastFileIndex;
    p.FrameNumber = haveVideo ? frameNumber : -1;
    p.FPS = haveVideo ? fps : -1;
    p.Quality = haveVideo ? quality : -1.0f;
    p.BitRate = static_cast<float>(bitrate);
    p.TotalSize = total;
    p.CurrentDuration = static_cast<int64_t>(seconds * 1e6);
    p.TotalDuration = S.ExpectedTotalDuration;
    FEvents.OnProgress(&p);
    if (FDupDropChanged && S.Verbose >= 0) Log(AV_LOG_VERBOSE, "%s\n", status.c_str());
  } else if (S.Verbose >= 0) {
    Log(AV_LOG_VERBOSE, "%s\n", status.c_str());
  }
  // Cleared on both paths: with a handler set, the status line is logged only if this flag was
  // raised since the last delivery.
  FDupDropChanged = false;
  if (final && S.Verbose >= 0) {
    const double enc = static_cast<double>(FVideoSize + FAudioSize + FExtraSize);
    // Bytes beyond the stream data, relative to it: 1,050,000 written for 1,000,000 of data is 5%.
    const double overhead = enc > 0 ? 100.0 * (total - enc) / enc : 0.0;
    Log(AV_LOG_VERBOSE, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
        FVideoSize / 1024.0, FAudioSize / 1024.0, FExtraSize / 1024.0, overhead);
  }
}

}  // namespace engine
