#include "tasks/MediaInfo.h"

#include <charconv>
#include <cmath>
#include <deque>

#include "engine/FFOptions.h"
#include "medialib/FFApi.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/OptionsBuilder.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// Extension of a file name with every dot removed ("00001.MTS" gives "MTS", "a.b.mts" "mts").
std::string ExtensionWithoutDots(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  std::erase(ext, '.');
  return ext;
}

std::string FilePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TMediaInfo* CreateMediaInfo() {
  // Main thread only; the items are never freed before the program ends.
  static std::deque<std::unique_ptr<TMediaInfo>> items;
  items.push_back(std::make_unique<TMediaInfo>());
  return items.back().get();
}

const std::vector<TSettingChoice>& DeinterlaceChoices() {
  static const std::vector<TSettingChoice> choices = {
      {"自动", "auto"}, {"双倍帧率", "double"}, {"保持隔行", "keep"}, {"关闭", "off"}};
  return choices;
}

namespace {
// The picture rate of the decoder's first video stream as "num/den"; empty when unknown.
std::string SourceFrameRateText(const TFFDecoder& decoder) {
  AVFormatContext* ctx = decoder.FormatContext();
  const int index = decoder.FirstVideoStreamIndex();
  if (!ctx || index < 0 || index >= static_cast<int>(ctx->nb_streams)) return {};
  const AVRational rate = ff::av_guess_frame_rate(ctx, ctx->streams[index], nullptr);
  if (rate.num <= 0 || rate.den <= 0) return {};
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}
}  // namespace

std::string BitrateNumberText(const std::string& bitrate) {
  const auto k = bitrate.find('K');
  return k == std::string::npos ? std::string() : bitrate.substr(0, k);
}

std::optional<int> ParseDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return value;
}

std::optional<TRect> FittedRect(const TRect& canvas, int width, int height) {
  if (static_cast<int64_t>(width) * height == 0 || canvas.Width() <= 0 || canvas.Height() <= 0) return std::nullopt;
  TRect r = canvas;
  const double rx = static_cast<double>(width) / canvas.Width();
  const double ry = static_cast<double>(height) / canvas.Height();
  if (rx >= ry) {
    const int g = static_cast<int>(std::nearbyint((canvas.Height() - height / rx) / 2));  // halves to even
    r.Top += g;
    r.Bottom -= g;
  } else {
    const int g = static_cast<int>(std::nearbyint((canvas.Width() - width / ry) / 2));
    r.Left += g;
    r.Right -= g;
  }
  return r;
}

TVideoItemModel::TVideoItemModel(TPfDataAdapter* adapter, TMediaInfo* item)
    : FDataAdapter(adapter), FMediaInfo(item ? item : CreateMediaInfo()) {}

void TVideoItemModel::Log(const std::string& line) const {
  if (FDataAdapter) FDataAdapter->AddLog(line);
}

bool TVideoItemModel::LoadMedia(std::unique_ptr<TFFDecoder> decoder) {
  FDecoder = std::move(decoder);
  if (!FDecoder) return false;
  TMediaInfo& item = *FMediaInfo;
  item.InfoText = FDecoder->GetFileInfoText();
  item.SourcePath = FDecoder->FileName();
  item.SourceName = FilePart(item.SourcePath);
  SourceNameText = item.SourceName;
  ExtText = ExtensionWithoutDots(item.SourceName);

  TFileStreamInfo info;
  FDecoder->GetFileStreamInfo(info);
  if (info.Duration != -1) {
    item.DurationText = TPFTools::FormatTime(info.Duration).substr(0, 8);
    LengthText = item.DurationText;
  }

  item.FormatName = TPFTools::ExtractBetween(item.InfoText, "Format Name:", kCrLf);
  item.FileSizeText = TPFTools::ExtractBetween(item.InfoText, "File Size:", kCrLf);

  if (FDecoder->VideoStreamCount() <= 0) return true;
  const auto elements = ParseCommaText(TPFTools::ExtractBetween(item.InfoText, ": Video: ", kCrLf));
  if (elements.size() >= 3) item.SourceFrameSize = elements[2];
  item.SourceFrameRate = SourceFrameRateText(*FDecoder);

  if (!FDecoder->DecodeNextFrame(-1)) {
    Log("***解码出现错误: " + FDecoder->LastErrorMessage());
    return false;
  }
  if (!FDecoder->GetBitmap(FThumbnail)) {
    FThumbnail = TBitmap{};  // a failed thumbnail stays empty
    Log("***添加到位图失败, 错误: " + FDecoder->LastErrorMessage());
    return false;
  }
  return true;
}

void TVideoItemModel::AssignProfile(const TProfile& profile) {
  TMediaInfo& item = *FMediaInfo;
  item.Profile = &profile;
  for (const auto& entry : profile.VideoCodecs) {
    FVideoCodc = entry.get();
    if (entry->Name == profile.DefaultVCodec) {
      item.VideoCodec = entry->Codec;
      item.FrameSize = entry->Size;
      item.VideoBitrate = entry->Bitrate;
      item.AspectRatio = entry->Aspect;
      item.FrameRate = entry->FrameRate;
      item.ZoomMode = entry->Zoom;
      item.VideoCodc = entry.get();
      break;
    }
  }
  for (const auto& entry : profile.AudioCodecs) {
    FAudioCodc = entry.get();
    if (entry->Name == profile.DefaultACodec) {
      item.AudioCodec = entry->Codec;
      item.AudioBitrate = entry->Bitrate;
      item.SampleRate = entry->SampleRate;
      item.Channels = entry->Channels;
      item.Volume = 100;
      item.AudioCodc = entry.get();
      break;
    }
  }
  item.ExtName = profile.ExtName;
  item.Metadata = profile.Metadata.get();
  ProfileHint = profile.FullName + kCrLf + profile.Desc;
  ProfileNameText = profile.FullName;
  UpdateEstimatedSize();
}

void TVideoItemModel::UpdateEstimatedSize() {
  TMediaInfo& item = *FMediaInfo;
  if (item.VideoBitrate == "default" && FVideoCodc) item.VideoBitrate = FVideoCodc->Bitrate;
  int64_t video = 0;
  if (!item.VideoBitrate.empty()) {
    const auto number = ParseDecimal(BitrateNumberText(item.VideoBitrate));
    if (!number) {
      // No estimate can be made from a video bitrate without a number.
      SizeText = kUnknown;
      return;
    }
    video = *number / 8;
  }
  if (item.AudioBitrate == "default" && FAudioCodc) item.AudioBitrate = FAudioCodc->Bitrate;
  const int64_t audio = ParseDecimal(BitrateNumberText(item.AudioBitrate)).value_or(192) / 8;

  int64_t seconds = 0;
  if (!item.DurationEft) {
    if (FDecoder && FDecoder->FormatContext()) {
      TFileStreamInfo info;
      FDecoder->GetFileStreamInfo(info);
      seconds = info.Duration / 1000000;
    }
  } else if (item.DurationEft->Enabled && item.DurationEft->Duration > 0) {
    seconds = item.DurationEft->Duration / 1000000;
  }
  SizeText = TPFTools::FormatSize((video + audio) * seconds * 1024);
}

bool TVideoItemModel::SetState(int state, int progress) {
  TMediaInfo& item = *FMediaInfo;
  switch (state) {
    case isFinished:
      StateText = "转换完成";
      GaugeVisible = false;
      ProfileIconEnabled = true;
      item.Converting = false;
      return true;
    case isConverting:
      StateText = "转换中...";
      GaugeVisible = true;
      GaugeProgress = progress;
      ProfileIconEnabled = false;
      item.Converting = true;
      return true;
    case isPaused:
      StateText = "暂停中";
      return true;
    case isResumed:
      StateText = "转换中...";
      return true;
    case isTerminated:
      StateText = "已终止";
      GaugeProgress = 0;
      GaugeVisible = false;
      ProfileIconEnabled = true;
      item.Converting = false;
      item.StopRequested = false;
      return true;
    case isTerminating:
      StateText = "正在终止...";
      GaugeProgress = 0;
      GaugeVisible = false;
      return true;
    default:
      return false;
  }
}

void TVideoItemModel::BuildInputOptions(TInputOptions& options) const {
  ::BuildInputOptions(*FMediaInfo, FDecoder ? FDecoder->FileName() : std::string(),
                      FDecoder ? FDecoder->ForcedFormatName() : std::string(), options);
}

bool TVideoItemModel::BuildOutputOptions(TOutputOptions& options, std::string& error) const {
  return ::BuildOutputOptions(*FMediaInfo, FDataAdapter ? FDataAdapter->OutputDir() : std::string(),
                              TPFTools::RandomSuffix(), options, error);
}
