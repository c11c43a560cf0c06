#include "tasks/OptionsBuilder.h"

#include <climits>

#include "effects/CropGeometry.h"
#include "medialib/UiText.h"
#include "tasks/SettingText.h"

namespace {

constexpr const char* kIgnore = "ignore_me";

// A bitrate text in kilobits ("1200K") as bits per second; `fallback` kilobits when it has no number.
int BitsPerSecond(const std::string& bitrate, int fallback) {
  const auto number = ParseDecimal(BitrateNumberText(bitrate));
  const int kilobits = number && *number <= INT_MAX / 1000 && *number >= INT_MIN / 1000 ? *number : fallback;
  return kilobits * 1000;
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

void AppendLines(std::string& lines, const std::string& more) {
  if (more.empty()) return;
  if (!lines.empty()) lines += '\n';
  lines += more;
}

// The catalogue's option lines for this item: the profile's muxer options, then those of the
// codec entries still in use (the detailed panel may have switched to another encoder).
std::string CatalogueOptions(const TMediaInfo& item) {
  std::string lines;
  if (item.Profile) AppendLines(lines, item.Profile->Options);
  if (item.VideoCodc && item.VideoCodc->Codec == item.VideoCodec) AppendLines(lines, item.VideoCodc->Options);
  if (item.AudioCodc && item.AudioCodc->Codec == item.AudioCodec) AppendLines(lines, item.AudioCodc->Options);
  return lines;
}

}  // namespace

void BuildInputOptions(const TMediaInfo& item, const std::string& sourceFileName, const std::string& forcedFormatName,
                       TInputOptions& options) {
  TInputOptions r;
  ResetInputOptions(r);
  r.FileName = sourceFileName;
  r.FileFormat = forcedFormatName;
  if (TrimApplied(item.DurationEft.get())) r.StartTime = item.DurationEft->StartTime;
  r.SpannedFiles = item.SpannedPaths;
  options = r;
}

bool BuildOutputOptions(const TMediaInfo& item, const std::string& outputDir, const std::string& randomSuffix,
                        TOutputOptions& options, std::string& error) {
  TOutputOptions r;
  ResetOutputOptions(r);
  const std::string ext = "." + item.ExtName;
  r.FileExt = ext;

  r.AudioChannels = ParseDecimal(item.Channels).value_or(2);
  r.AudioSampleRate = ParseDecimal(item.SampleRate).value_or(22050);
  r.AudioVolume = item.Volume * 256 / 100;

  r.FrameSize = item.FrameSize == kIgnore ? item.SourceFrameSize : item.FrameSize;
  if (item.AspectRatio != kIgnore) r.AspectRatio = item.AspectRatio;
  if (item.FrameRate != kIgnore) r.FrameRate = item.FrameRate;
  r.Deinterlace = item.Deinterlace.empty() ? std::string("auto") : item.Deinterlace;

  r.VideoBitrate = BitsPerSecond(item.VideoBitrate, 200);
  r.AudioBitrate = BitsPerSecond(item.AudioBitrate, 64);

  r.VideoCodec = item.VideoCodec;
  r.AudioCodec = item.AudioCodec;

  // Codec and profile rules: the first that applies.
  const std::string profileName = item.Profile ? item.Profile->Name : std::string();
  bool palRate = false;  // the MPEG-1/2 rule set the PAL rate
  if (r.VideoCodec == "libx264") {
    r.VideoPreset = "libx264-default";
    // The output keeps the source's rate (or the one chosen); 30 only when neither is known.
    if (r.FrameRate.empty() && item.SourceFrameRate.empty()) r.FrameRate = "30";
  } else if (profileName == "DivX") {
    r.VideoTag = "DIVX";
  } else if (profileName == "MPEG-2" || profileName == "MPEG-1") {
    r.FrameRate = "25";
    palRate = true;
    r.TargetNorm = 1;
    r.TargetFallbackNorm = 1;
  } else if (ext == ".rm") {
    r.FrameRate.clear();
    r.AudioCodec.clear();
  }

  // Disc targets and their norms; containers that pick their own video encoder.
  if (Contains(".vob.vcd.svcd.dvd.mpg", ext)) {
    if (ext == ".vcd")
      r.Target = 1;
    else if (ext == ".svcd")
      r.Target = 2;
    else if (ext == ".dvd")
      r.Target = 3;
    const std::string entry = item.VideoCodc ? item.VideoCodc->Name : std::string();
    if (entry == "NTSC") {
      r.TargetNorm = 2;
      r.TargetFallbackNorm = 2;
      // A PAL rate set by the profile rule above follows the norm the entry chose.
      if (palRate) r.FrameRate = "30000/1001";
    } else if (entry == "PAL") {
      r.TargetNorm = 1;
      r.TargetFallbackNorm = 1;
    }
  } else if (Contains(".flv.swf", ext)) {
    r.VideoCodec.clear();
  }

  // Players and phones open H.265 in MP4 and MOV only with the "hvc1" sample entry.
  if (r.VideoCodec == "libx265" && (ext == ".mp4" || ext == ".m4v" || ext == ".mov")) r.VideoTag = "hvc1";
  r.ExtOptions = CatalogueOptions(item);

  if (TrimApplied(item.DurationEft.get())) r.Duration = item.DurationEft->Duration;

  // The output hook draws the watermark; without one it leaves the frames as they are.
  r.VideoInputHook = true;
  r.VideoOutputHook = true;
  r.AudioHook = false;

  // A copied stream is not decoded: its size, rate, aspect, crop, watermark (the hooks) and
  // volume cannot apply, and the engine refuses hooks or a volume change on a copied stream.
  const bool copyVideo = item.CopiesVideo();
  if (copyVideo) {
    r.FrameSize.clear();
    r.AspectRatio.clear();
    r.FrameRate.clear();
    r.VideoPreset.clear();
    r.VideoTag.clear();
    r.VideoInputHook = false;
    r.VideoOutputHook = false;
    r.SubtitleCodec = kStreamCopyCodec;  // subtitles travel with a remux where the container holds them
  }
  if (item.CopiesAudio()) r.AudioVolume = -1;
  // A profile without video entries makes sound only, even in a container whose default
  // streams include video (".m4a" would otherwise get an H.264 stream).
  if (item.Profile && item.Profile->VideoCodecs.empty() && !item.Profile->AudioCodecs.empty()) r.DisableVideo = true;

  std::string folder = outputDir;
  if (folder.empty() || folder.back() != '/') folder += '/';
  r.FileName = folder + item.SourceName + "_(new)_" + randomSuffix + ext;

  // The crop's percentages are of the source picture and are cut from it, whatever the output's
  // size; what is left is scaled to the output frame. A source without video has nothing to crop.
  if (item.CropEft && !copyVideo && HasPicture(item)) {
    int width = 0, height = 0;
    if (!SplitFrameSize(item.SourceFrameSize, width, height) || width <= 0 || height <= 0) {
      error = UiFormat(MTS_TR("TOutputOptions", "无法裁剪 %1: 源视频画面尺寸 \"%2\" 不是 宽x高 的形式"),
                       {item.SourceName, item.SourceFrameSize});
      return false;
    }
    const TCropMargins margins = CropMarginsOf(*item.CropEft, width, height);
    r.CropTop = margins.Top;
    r.CropBottom = margins.Bottom;
    r.CropLeft = margins.Left;
    r.CropRight = margins.Right;
  }

  options = r;
  return true;
}

bool HasPicture(const TMediaInfo& item) { return !item.SourceFrameSize.empty(); }

std::string EffectsWithoutPicture(const TMediaInfo& item) {
  if (HasPicture(item)) return {};
  const bool crop = item.CropEft != nullptr;
  const bool mark = WatermarkHasText(item.WaterMarkEft.get());
  if (!crop && !mark) return {};
  if (crop && mark) return UiFormat(MTS_TR("TOutputOptions", "%1: 没有视频画面, 裁剪和水印不适用"), {item.SourceName});
  if (crop) return UiFormat(MTS_TR("TOutputOptions", "%1: 没有视频画面, 裁剪不适用"), {item.SourceName});
  return UiFormat(MTS_TR("TOutputOptions", "%1: 没有视频画面, 水印不适用"), {item.SourceName});
}
