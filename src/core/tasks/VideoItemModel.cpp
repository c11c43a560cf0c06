/*
 * Turns an opened decoder into the data and label texts of one task row, then keeps them current
 * as a profile is chosen and settings are edited. PrepareMedia does the slow decoding apart from
 * any row, LoadMedia puts its result into the item, and JoinRecording may later extend that item
 * to several files, so it needs a loaded source. AssignProfile copies the default codec entries
 * into the item; the setters then change single fields, reading their choices from the entry the
 * item points to. UpdateEstimatedSize depends on all of this, and the Build functions hand the
 * finished item to the options builder.
 */
#include "tasks/VideoItemModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/options/FFOptions.h"
#include "medialib/FFApi.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/OptionsBuilder.h"
#include "tasks/SizeEstimate.h"
#include "tasks/SpannedRecording.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// Extension of a file name with every dot removed ("00001.MTS" gives "MTS", "a.b.mts" "mts").
std::string ExtensionWithoutDots(const std::string& name) {
  const auto dot = name.rfind('.');
  // A name without a dot has no extension; without this test, substr would throw on npos.
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  std::erase(ext, '.');
  return ext;
}

std::string FilePart(const std::string& path) {
  const auto slash = path.rfind('/');
  // Only '/' separates folders here, and a path that ends in '/' gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The picture rate of the decoder's first video stream as "num/den"; empty when unknown.
std::string SourceFrameRateText(const TFFDecoder& decoder) {
  AVFormatContext* ctx = decoder.FormatContext();
  const int index = decoder.FirstVideoStreamIndex();
  // Both the context and the index are checked, because the index goes straight into ctx->streams.
  if (!ctx || index < 0 || index >= static_cast<int>(ctx->nb_streams)) return {};
  const AVRational rate = ff::av_guess_frame_rate(ctx, ctx->streams[index], nullptr);
  // FFmpeg returns 0/1 when it cannot tell the rate, and that must not be shown as a rate.
  if (rate.num <= 0 || rate.den <= 0) return {};
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

}  // namespace

// The larger of the two ratios decides which side fills the canvas; the other side gets equal
// margins. For 1920 x 1080 in 62 x 41, rx is about 30.97 and ry about 26.34, so the width fills.
// The scaled height is 34.875, the margin (41 - 34.875) / 2 = 3.06 rounds to 3, and the picture is
// drawn 35 pixels high.
std::optional<TRect> FittedRect(const TRect& canvas, int width, int height) {
  // The product is taken in 64 bits so that large sizes cannot overflow int. The canvas test keeps
  // the divisions below from dividing by zero.
  if (static_cast<int64_t>(width) * height == 0 || canvas.Width() <= 0 || canvas.Height() <= 0) return std::nullopt;
  TRect r = canvas;
  const double rx = static_cast<double>(width) / canvas.Width();
  const double ry = static_cast<double>(height) / canvas.Height();
  if (rx >= ry) {
    // The same whole number is taken from both sides, so the picture stays centred though its
    // height may be a pixel off the exact ratio. In the default rounding mode a margin of 0.5
    // becomes 0 and one of 1.5 becomes 2.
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

// The item is held by a plain pointer that this class does not delete, and the methods use it
// unchecked, so it has to stay valid as long as the model.
TVideoItemModel::TVideoItemModel(TPfDataAdapter* adapter, TMediaInfo* item)
    : FDataAdapter(adapter), FMediaInfo(item ? item : CreateMediaInfo()) {}

void TVideoItemModel::Log(const std::string& line) const {
  if (FDataAdapter) FDataAdapter->AddLog(line);
}

// A failure is returned as text and not logged here, because this may run on a worker thread;
// LoadMedia writes the line once the result reaches the row.
TPreparedMedia PrepareMedia(TFFDecoder& decoder) {
  TPreparedMedia media;
  media.InfoText = decoder.GetFileInfoText();
  if (decoder.VideoStreamCount() <= 0) return media;
  if (!decoder.DecodeNextFrame(-1)) {
    media.FailureLine = UiFormat(MTS_TR("TVideoItemModel", "***解码出现错误: %1"), {decoder.LastErrorMessage()});
  } else if (!decoder.GetBitmap(media.Thumbnail, kThumbnailMaxWidth, kThumbnailMaxHeight)) {
    media.Thumbnail = TBitmap{};  // a failed thumbnail stays empty
    media.FailureLine =
        UiFormat(MTS_TR("TVideoItemModel", "***添加到位图失败, 错误: %1"), {decoder.LastErrorMessage()});
  }
  decoder.ReleaseDecoding();  // the row keeps the decoder, not its pictures
  return media;
}

bool TVideoItemModel::LoadMedia(std::unique_ptr<TFFDecoder> decoder) {
  if (!decoder) return false;
  // Prepared in a statement of its own: inside the call below, the decoder could already have been
  // moved away before it was read, as the order of arguments is not fixed.
  TPreparedMedia prepared = PrepareMedia(*decoder);
  return LoadMedia(std::move(decoder), std::move(prepared));
}

// A false result does not mean an empty row. With a failed picture the decoder is kept and the
// texts, length, frame size and rate are already filled in; only the thumbnail is left as it was.
// FileProbed in the task list ignores the result and keeps the row either way.
bool TVideoItemModel::LoadMedia(std::unique_ptr<TFFDecoder> decoder, TPreparedMedia prepared) {
  FDecoder = std::move(decoder);
  if (!FDecoder) return false;
  TMediaInfo& item = *FMediaInfo;
  item.InfoText = std::move(prepared.InfoText);
  item.SourcePath = FDecoder->FileName();
  item.SourceName = FilePart(item.SourcePath);
  SourceNameText = item.SourceName;
  ExtText = ExtensionWithoutDots(item.SourceName);

  TFileStreamInfo info;
  FDecoder->GetFileStreamInfo(info);
  // -1 means the length is unknown; the label then keeps its earlier text. Otherwise the first
  // eight characters of the formatted time are kept.
  if (info.Duration != -1) {
    item.DurationText = TPFTools::FormatTime(info.Duration).substr(0, 8);
    LengthText = item.DurationText;
  }

  // These fields are cut out of the report by its labels, so a change to the wording or line ends
  // of the report has to be made here too.
  item.FormatName = TPFTools::ExtractBetween(item.InfoText, "Format Name:", kCrLf);
  item.FileSizeText = TPFTools::ExtractBetween(item.InfoText, "File Size:", kCrLf);

  // A source without video is complete at this point: it has no frame size, rate or picture to
  // wait for, and that is no failure.
  if (FDecoder->VideoStreamCount() <= 0) return true;
  const auto elements = ParseCommaText(TPFTools::ExtractBetween(item.InfoText, ": Video: ", kCrLf));
  // The frame size is the third element of the report's video line; a shorter line leaves the
  // field unchanged.
  if (elements.size() >= 3) item.SourceFrameSize = elements[2];
  item.SourceFrameRate = SourceFrameRateText(*FDecoder);

  if (!prepared.FailureLine.empty()) {
    Log(prepared.FailureLine);
    return false;
  }
  FThumbnail = std::move(prepared.Thumbnail);
  return true;
}

// SpannedPaths holds only the files after the first, so the label adds one: two later paths show
// as 3 files. FormatName and FileSizeText are not read again from the new report and go on
// describing the first file.
void TVideoItemModel::JoinRecording(const std::vector<std::string>& laterPaths, int64_t totalDurationUs) {
  TMediaInfo& item = *FMediaInfo;
  item.SpannedPaths = laterPaths;
  if (laterPaths.empty()) return;
  SourceNameText = UiFormat(MTS_TR("TVideoItemModel", "%1 [合并%2个文件]"),
                            {item.SourceName, std::to_string(laterPaths.size() + 1)});
  FJoinedDurationUs = totalDurationUs;
  std::vector<std::string> paths{item.SourcePath};
  paths.insert(paths.end(), laterPaths.begin(), laterPaths.end());
  // The information window describes the whole recording, as the conversion reads it.
  if (std::string report = RecordingInfoText(paths); !report.empty()) item.InfoText = report;
  FJoinedBytes = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) {
      // One unreadable file makes the whole size unknown, since a partial sum would pass for the
      // real total. The error must be tested before adding, because file_size then returns the
      // largest value of its type.
      FJoinedBytes = -1;
      break;
    }
    FJoinedBytes += static_cast<int64_t>(bytes);
  }
  if (totalDurationUs >= 0) {
    item.DurationText = TPFTools::FormatTime(totalDurationUs).substr(0, 8);
    LengthText = item.DurationText;
  }
  // Comes last because the estimate reads the joined paths, length and bytes set above.
  UpdateEstimatedSize();
}

int64_t TVideoItemModel::SourceDurationUs() const {
  // The test is on the paths and not on the stored length, so a joined recording of unknown length
  // gives -1 and not the length of its first file.
  if (!FMediaInfo->SpannedPaths.empty()) return FJoinedDurationUs;
  return SourceSizeOf(FDecoder.get()).DurationUs;
}

// The settings are copied, so later edits of the row leave the profile alone. The entry itself is
// only pointed to and must outlive its use here. FVideoCodc is not set; the callers do that.
void TVideoItemModel::CopyVideoEntry(const TVideoCodc& entry) {
  TMediaInfo& item = *FMediaInfo;
  item.VideoCodec = entry.Codec;
  item.FrameSize = entry.Size;
  item.VideoBitrate = entry.Bitrate;
  item.AspectRatio = entry.Aspect;
  item.FrameRate = entry.FrameRate;
  item.ZoomMode = entry.Zoom;
  item.VideoCodc = &entry;
}

void TVideoItemModel::CopyAudioEntry(const TAudioCodc& entry) {
  TMediaInfo& item = *FMediaInfo;
  item.AudioCodec = entry.Codec;
  item.AudioBitrate = entry.Bitrate;
  item.SampleRate = entry.SampleRate;
  item.Channels = entry.Channels;
  item.AudioCodc = &entry;
}

void TVideoItemModel::AssignProfile(const TProfile& profile) {
  TMediaInfo& item = *FMediaInfo;
  item.Profile = &profile;
  // A profile without entries of a kind (an audio-only profile) leaves none of the previous
  // profile's settings of that kind behind: they would point into another profile and make
  // the conversion add a stream the profile does not have.
  if (profile.VideoCodecs.empty()) {
    item.VideoCodec.clear();
    item.FrameSize.clear();
    item.VideoBitrate.clear();
    item.AspectRatio.clear();
    item.FrameRate.clear();
    item.ZoomMode.clear();
    item.VideoCodc = nullptr;
    FVideoCodc = nullptr;
  }
  if (profile.AudioCodecs.empty()) {
    item.AudioCodec.clear();
    item.AudioBitrate.clear();
    item.SampleRate.clear();
    item.Channels.clear();
    item.AudioCodc = nullptr;
    FAudioCodc = nullptr;
  }
  for (const auto& entry : profile.VideoCodecs) {
    // Set before the name is compared, so it ends on the match or, without one, on the last entry.
    // With entries A, B, C and default B, the loop stops at B; with an unknown default it ends at
    // C and copies nothing.
    FVideoCodc = entry.get();
    if (entry->Name == profile.DefaultVCodec) {
      CopyVideoEntry(*entry);
      break;
    }
  }
  for (const auto& entry : profile.AudioCodecs) {
    FAudioCodc = entry.get();
    if (entry->Name == profile.DefaultACodec) {
      CopyAudioEntry(*entry);
      // Only a matching default entry resets the volume; ChooseAudioCodec leaves it alone.
      item.Volume = 100;
      break;
    }
  }
  item.ExtName = profile.ExtName;
  item.Metadata = profile.Metadata.get();
  ProfileHint = profile.ShownFullName() + kCrLf + profile.ShownDesc();
  ProfileNameText = profile.ShownFullName();
  UpdateEstimatedSize();
}

void TVideoItemModel::UpdateEstimatedSize() {
  TMediaInfo& item = *FMediaInfo;
  // This replaces the word in the item itself, so "default" written by a quality level lasts only
  // until the next estimate.
  if (item.VideoBitrate == "default" && FVideoCodc) item.VideoBitrate = FVideoCodc->Bitrate;
  if (item.AudioBitrate == "default" && FAudioCodc) item.AudioBitrate = FAudioCodc->Bitrate;

  TSourceSize source = SourceSizeOf(FDecoder.get());
  if (FJoinedDurationUs >= 0) source.DurationUs = FJoinedDurationUs;
  // A joined size of -1 is passed on as well, so that the first file's size never stands for the
  // whole recording.
  if (!item.SpannedPaths.empty()) source.FileBytes = FJoinedBytes;
  int64_t length = 0;
  if (!item.DurationEft)
    length = std::max<int64_t>(0, source.DurationUs);
  else if (item.DurationEft->Enabled && item.DurationEft->Duration > 0)
    length = item.DurationEft->Duration;
  const TSizeEstimate estimate = EstimateOutputSize(item, source, length);
  // "未知" for a video bitrate without a number; the label where nothing tells the size.
  SizeText = estimate.Bytes ? TPFTools::FormatSize(*estimate.Bytes) : estimate.BadBitrate ? kUnknown : kNoEstimate;
  TrimNoteText = item.CopiesVideo() && TrimApplied(item.DurationEft.get()) ? kKeyFrameTrimNote : "";
}

namespace {

// The value at a position of a pair's display texts, or null when the position has none.
const std::string* ValueAt(const TChoiceList& items, const TChoiceList& values, int position) {
  if (!items || !values || position < 0) return nullptr;
  const auto p = static_cast<size_t>(position);
  if (p >= items->size() || p >= values->size()) return nullptr;
  return &(*values)[p];
}

bool WriteValueAt(std::string& field, const TChoiceList& items, const TChoiceList& values, int position) {
  const std::string* value = ValueAt(items, values, position);
  if (!value) return false;
  field = *value;
  return true;
}

// The list has to run from the lowest to the highest bitrate: with 2000k, 4000k, 8000k, high
// writes 8000k and low 2000k. Normal needs no list, as UpdateEstimatedSize fills in the entry's
// own bitrate later.
bool WriteQuality(std::string& field, const TChoiceList& bitrates, TQualityLevel level) {
  switch (level) {
    case qlHigh:
    case qlLow:
      if (!bitrates || bitrates->empty()) return false;
      field = level == qlHigh ? bitrates->back() : bitrates->front();
      return true;
    case qlNormal:
      field = "default";
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TVideoItemModel::SetFrameSizeAt(int position) {
  const TVideoCodc* e = FMediaInfo->VideoCodc;
  return e && WriteValueAt(FMediaInfo->FrameSize, e->SizeItems, e->SizeItemData, position);
}

bool TVideoItemModel::SetAspectRatioAt(int position) {
  const TVideoCodc* e = FMediaInfo->VideoCodc;
  return e && WriteValueAt(FMediaInfo->AspectRatio, e->AspectItems, e->AspectItemData, position);
}

bool TVideoItemModel::SetFrameRateAt(int position) {
  const TVideoCodc* e = FMediaInfo->VideoCodc;
  return e && WriteValueAt(FMediaInfo->FrameRate, e->FrameRateItems, e->FrameRateItemData, position);
}

bool TVideoItemModel::SetZoomModeAt(int position) {
  const TVideoCodc* e = FMediaInfo->VideoCodc;
  return e && WriteValueAt(FMediaInfo->ZoomMode, e->ZoomItems, e->ZoomItemData, position);
}

bool TVideoItemModel::SetDeinterlaceAt(int position) {
  const auto& choices = DeinterlaceChoices();
  if (position < 0 || position >= static_cast<int>(choices.size())) return false;
  FMediaInfo->Deinterlace = choices[static_cast<size_t>(position)].Value;
  return true;
}

bool TVideoItemModel::SetChannelsAt(int position) {
  const TAudioCodc* e = FMediaInfo->AudioCodc;
  return e && WriteValueAt(FMediaInfo->Channels, e->ChannelsItems, e->ChannelsItemData, position);
}

bool TVideoItemModel::SetVideoQuality(TQualityLevel level) {
  const TMediaInfo& item = *FMediaInfo;
  if (!item.Profile || item.Profile->VideoCodecs.empty() || !item.VideoCodc) return false;
  return WriteQuality(FMediaInfo->VideoBitrate, item.VideoCodc->BitrateItems, level);
}

bool TVideoItemModel::SetAudioQuality(TQualityLevel level) {
  if (!FMediaInfo->AudioCodc) return false;
  return WriteQuality(FMediaInfo->AudioBitrate, FMediaInfo->AudioCodc->BitrateItems, level);
}

bool TVideoItemModel::ChooseVideoCodec(const std::string& name) {
  const TVideoCodc* entry = FMediaInfo->Profile ? FMediaInfo->Profile->FindVideoCodec(name) : nullptr;
  if (!entry) return false;
  CopyVideoEntry(*entry);
  // Kept in step with the item's entry; otherwise a later "default" would be resolved with the
  // bitrate of the entry used before.
  FVideoCodc = entry;
  return true;
}

bool TVideoItemModel::ChooseAudioCodec(const std::string& name) {
  const TAudioCodc* entry = FMediaInfo->Profile ? FMediaInfo->Profile->FindAudioCodec(name) : nullptr;
  if (!entry) return false;
  CopyAudioEntry(*entry);
  FAudioCodc = entry;
  return true;
}

void TVideoItemModel::SetVolumeText(const std::string& text) {
  std::string number = text;
  std::erase(number, '%');
  // "150%" gives 150, while a text that does not parse, such as "abc", gives 100.
  FMediaInfo->Volume = ParseDecimal(number).value_or(100);
}

// The Converting flag decides whether the task list may join or remove the row, so each state that
// ends a task clears it. The state texts are stored untranslated. `progress` is used by
// isConverting alone.
bool TVideoItemModel::SetState(int state, int progress) {
  TMediaInfo& item = *FMediaInfo;
  switch (state) {
    case isFinished:
      StateText = MTS_TR_NOOP("TVideoItemModel", "转换完成");
      GaugeVisible = false;
      ProfileIconEnabled = true;
      item.Converting = false;
      item.StopRequested = false;  // a stop of the batch no longer concerns this row
      return true;
    case isConverting:
      item.StopRequested = false;
      StateText = MTS_TR_NOOP("TVideoItemModel", "转换中...");
      GaugeVisible = true;
      GaugeProgress = progress;
      ProfileIconEnabled = false;
      item.Converting = true;
      return true;
    case isPaused:
      // Pausing and resuming change just the text: the gauge keeps its position and the row still
      // counts as converting.
      StateText = MTS_TR_NOOP("TVideoItemModel", "暂停中");
      return true;
    case isResumed:
      StateText = MTS_TR_NOOP("TVideoItemModel", "转换中...");
      return true;
    case isTerminated:
      StateText = MTS_TR_NOOP("TVideoItemModel", "已终止");
      GaugeProgress = 0;
      GaugeVisible = false;
      ProfileIconEnabled = true;
      item.Converting = false;
      item.StopRequested = false;
      return true;
    case isTerminating:
      // The task is still winding down, so Converting stays set and the profile icon is not
      // enabled again until isTerminated arrives.
      StateText = MTS_TR_NOOP("TVideoItemModel", "正在终止...");
      GaugeProgress = 0;
      GaugeVisible = false;
      return true;
    case isWaiting:
      // Part of the batch from its start: it counts as converting (no removal, no edits).
      StateText = MTS_TR_NOOP("TVideoItemModel", "等待中...");
      GaugeVisible = true;
      GaugeProgress = 0;
      ProfileIconEnabled = false;
      item.Converting = true;
      return true;
    default:
      return false;
  }
}

// The leading :: is needed, because the member of the same name hides the free function. Without a
// decoder, the file name and forced format are passed as empty strings.
void TVideoItemModel::BuildInputOptions(TInputOptions& options) const {
  ::BuildInputOptions(*FMediaInfo, FDecoder ? FDecoder->FileName() : std::string(),
                      FDecoder ? FDecoder->ForcedFormatName() : std::string(), options);
}

bool TVideoItemModel::BuildOutputOptions(TOutputOptions& options, std::string& error) const {
  // A suffix is requested anew for each call, so building the options twice for one item need not
  // give the same result.
  return ::BuildOutputOptions(*FMediaInfo, FDataAdapter ? FDataAdapter->OutputDir() : std::string(),
                              TPFTools::RandomSuffix(), options, error);
}
