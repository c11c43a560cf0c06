#include "tasks/SizeEstimate.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

#include "probe/FFDecoder.h"
#include "tasks/MediaInfo.h"
#include "tasks/SettingText.h"

namespace {

// Bits of one PCM sample from the encoder name ("pcm_s16le" 16, "pcm_s24le" 24); 0 otherwise.
int PcmBits(const std::string& codec) {
  if (codec.rfind("pcm_", 0) != 0 || codec.size() < 7) return 0;
  return std::atoi(codec.c_str() + 5);
}

bool HasVideo(const TMediaInfo& item) {
  return item.Profile ? !item.Profile->VideoCodecs.empty() : !item.VideoCodec.empty();
}

bool HasAudio(const TMediaInfo& item) {
  return item.Profile ? !item.Profile->AudioCodecs.empty() : !item.AudioCodec.empty();
}

}  // namespace

TSourceSize SourceSizeOf(TFFDecoder* decoder) {
  TSourceSize s;
  if (!decoder || !decoder->FormatContext()) return s;
  s.FileBytes = decoder->FileSize();
  TFileStreamInfo info;
  decoder->GetFileStreamInfo(info);
  s.DurationUs = info.Duration;
  const AVFormatContext* ic = decoder->FormatContext();
  if (const int v = decoder->FirstVideoStreamIndex(); v >= 0 && v < static_cast<int>(ic->nb_streams))
    s.VideoBitRate = ic->streams[v]->codecpar->bit_rate;
  if (const int a = decoder->FirstAudioStreamIndex(); a >= 0 && a < static_cast<int>(ic->nb_streams))
    s.AudioBitRate = ic->streams[a]->codecpar->bit_rate;
  return s;
}

TSizeEstimate EstimateOutputSize(const TMediaInfo& item, const TSourceSize& source, int64_t lengthUs) {
  TSizeEstimate e;
  const int64_t seconds = lengthUs / 1000000;
  const bool video = HasVideo(item), audio = HasAudio(item);
  const double sourceSeconds = source.DurationUs > 0 ? source.DurationUs / 1e6 : 0.0;
  // A remux is the source again, cut to the output's length.
  if ((!video || item.CopiesVideo()) && (!audio || item.CopiesAudio()) && (video || audio)) {
    if (source.FileBytes < 0 || sourceSeconds <= 0) return e;
    const double share = std::min(1.0, lengthUs / 1e6 / sourceSeconds);
    e.Bytes = static_cast<int64_t>(source.FileBytes * share);
    return e;
  }
  // Source rates of copied streams, in bits per second: the stream's own rate, or for the video
  // what the whole file's rate leaves besides the audio.
  const double wholeRate = sourceSeconds > 0 && source.FileBytes > 0 ? source.FileBytes * 8.0 / sourceSeconds : 0.0;
  int64_t videoKBs = 0, audioKBs = 0;
  if (video) {
    if (item.CopiesVideo()) {
      const double rate =
          source.VideoBitRate > 0 ? source.VideoBitRate : wholeRate - std::max<int64_t>(0, source.AudioBitRate);
      if (rate <= 0) return e;
      videoKBs = static_cast<int64_t>(rate / 8000);
    } else if (item.VideoBitrate.empty() && item.VideoCodc && !item.VideoCodc->BitrateItems &&
               item.VideoCodc->Bitrate.empty()) {
      return e;  // a quality-driven encoder (ProRes, DNxHR): no bitrate to go by
    } else if (!item.VideoBitrate.empty()) {
      const auto number = ParseDecimal(BitrateNumberText(item.VideoBitrate));
      if (!number) {
        e.BadBitrate = true;
        return e;
      }
      videoKBs = *number / 8;
    }
  }
  if (audio) {
    if (item.CopiesAudio()) {
      if (source.AudioBitRate <= 0) return e;
      audioKBs = source.AudioBitRate / 8000;
    } else if (const int bits = PcmBits(item.AudioCodec)) {
      const int64_t rate = ParseDecimal(item.SampleRate).value_or(48000);
      const int64_t channels = ParseDecimal(item.Channels).value_or(2);
      audioKBs = rate * channels * bits / 8000;
    } else if (item.AudioBitrate.empty() && item.AudioCodc && !item.AudioCodc->BitrateItems &&
               item.AudioCodc->Bitrate.empty()) {
      return e;  // a lossless encoder (FLAC) has no bitrate to go by
    } else {
      audioKBs = ParseDecimal(BitrateNumberText(item.AudioBitrate)).value_or(192) / 8;
    }
  }
  e.Bytes = (videoKBs + audioKBs) * seconds * 1024;
  return e;
}
