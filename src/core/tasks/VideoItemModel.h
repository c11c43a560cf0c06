// The toolkit-free half of a task row (TVideoItemModel): it fills the item (tasks/MediaInfo.h)
// from an opened decoder, assigns profiles, estimates the output size, keeps the state texts and
// the thumbnail. The row widget shows what the model holds; the row's state codes and the
// thumbnail's placement are here too.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "medialib/Bitmap.h"
#include "medialib/UiText.h"
#include "probe/FFDecoder.h"
#include "profiles/Profile.h"
#include "tasks/MediaInfo.h"
#include "tasks/SettingText.h"

struct TInputOptions;
struct TOutputOptions;
class TPfDataAdapter;

// A rectangle in pixels, right and bottom exclusive.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

// Where a bitmap of width x height is stretched to fit into `canvas` keeping its shape and
// centred; nullopt (draw nothing) when width x height is 0.
std::optional<TRect> FittedRect(const TRect& canvas, int width, int height);

// What LoadMedia shows of a source that takes time to get, made ahead of it (the task list does
// that on a worker thread): the information report, taken before anything is decoded, and the
// first picture as a bitmap, or the operation-log line of why it could not be had.
struct TPreparedMedia {
  std::string InfoText;
  TBitmap Thumbnail;        // empty without a picture
  std::string FailureLine;  // "***..." when decoding or converting the picture failed
};

// The thumbnail is kept at most this size (the row shows it at 62 x 41): a card of 1080
// recordings would otherwise keep 6 MB of pictures per row.
inline constexpr int kThumbnailMaxWidth = 320;
inline constexpr int kThumbnailMaxHeight = 240;

// Takes the report and decodes the first picture of the first video stream (no picture and no
// failure for a source without video), then lets the decoder free what decoding held. Any
// thread, one decoder on one thread at a time.
TPreparedMedia PrepareMedia(TFFDecoder& decoder);

// Row state codes shared with the task list and the conversion commands.
enum TItemState : int {
  isFinished = 0,     // "转换完成"
  isConverting = 1,   // "转换中..." with progress
  isPaused = 2,       // "暂停中"
  isResumed = 3,      // "转换中..."
  isTerminated = 4,   // "已终止"
  isTerminating = 5,  // "正在终止..."
  isWaiting = 6,      // "等待中...": queued in a batch, waiting for its turn to start
};

class TVideoItemModel {
 public:
  // Texts the row shows before it knows anything.
  // The row shows these and StateText translated (context "TVideoItemModel").
  static constexpr const char* kUnknown = MTS_TR_NOOP("TVideoItemModel", "未知");
  static constexpr const char* kUnknownLength = MTS_TR_NOOP("TVideoItemModel", "[未知]");
  static constexpr const char* kNoProfile = MTS_TR_NOOP("TVideoItemModel", "请选择转换方案");
  static constexpr const char* kProfileHint = MTS_TR_NOOP("TVideoItemModel", "选择转换方案");
  static constexpr const char* kNotConverted = MTS_TR_NOOP("TVideoItemModel", "未转换");
  // Shown in a message box for a state code outside 0..6.
  static constexpr const char* kStateError = MTS_TR_NOOP("TVideoItemModel", "发生错误!");
  // The size label when the settings give no bitrate to go by (ProRes, DNxHR, FLAC).
  static constexpr const char* kNoEstimate = MTS_TR_NOOP("TVideoItemModel", "无法预估");
  // Shown with a trimmed row whose video is copied: a copy can only start at a key frame.
  static constexpr const char* kKeyFrameTrimNote =
      MTS_TR_NOOP("TVideoItemModel", "无损转封装: 剪切从起点处或之前最近的关键帧开始");

  // `adapter` (may be null in tests) receives the log lines and gives the output folder.
  // `item` defaults to a new CreateMediaInfo() item.
  explicit TVideoItemModel(TPfDataAdapter* adapter, TMediaInfo* item = nullptr);

  // Fills the item from a decoder that opened the source, and loads the thumbnail. Keeps the
  // decoder. False (after writing a "***" line to the operation log) when the thumbnail failed.
  bool LoadMedia(std::unique_ptr<TFFDecoder> decoder);
  // The same with what PrepareMedia made of this decoder.
  bool LoadMedia(std::unique_ptr<TFFDecoder> decoder, TPreparedMedia prepared);
  // Makes the item one recording of its source and `laterPaths` (the files that continue it):
  // the row shows the total length and how many files it joins.
  void JoinRecording(const std::vector<std::string>& laterPaths, int64_t totalDurationUs);
  // Gives the item a profile: the default codec entries' settings, extension, metadata marker.
  void AssignProfile(const TProfile& profile);
  // Recomputes the estimated output size text.
  void UpdateEstimatedSize();

  // Edits of the parameter panels. The *At operations take a position in the display texts of
  // a pair of the item's codec entry and write the value at that position; they change nothing
  // (false) without that entry, without the pair, or for a position that has no value. The
  // estimate is not recomputed here: the task list's RefreshEstimates does that for the rows.
  bool SetFrameSizeAt(int position);
  bool SetAspectRatioAt(int position);
  bool SetFrameRateAt(int position);
  bool SetZoomModeAt(int position);
  bool SetChannelsAt(int position);
  // The deinterlacing choice at a position of DeinterlaceChoices(); false (unchanged) for a
  // position outside it. A row setting: profiles and codec entries leave it as it is.
  bool SetDeinterlaceAt(int position);
  // A quality level on the bitrate list of the item's video or audio entry: high and low
  // write the last and the first entry, normal writes "default", custom changes nothing.
  bool SetVideoQuality(TQualityLevel level);
  bool SetAudioQuality(TQualityLevel level);
  // Makes the first video (audio) entry of the item's profile with this name the item's entry
  // and copies its defaults into the item; the volume stays. The entry also becomes the source
  // of "default" bitrates. False when the profile has no such entry.
  bool ChooseVideoCodec(const std::string& name);
  bool ChooseAudioCodec(const std::string& name);
  void SetExtName(const std::string& ext) { FMediaInfo->ExtName = ext; }
  void SetVideoBitrate(const std::string& bitrate) { FMediaInfo->VideoBitrate = bitrate; }
  void SetAudioBitrate(const std::string& bitrate) { FMediaInfo->AudioBitrate = bitrate; }
  void SetSampleRate(const std::string& rate) { FMediaInfo->SampleRate = rate; }
  // A volume text such as "150%": every "%" removed, a decimal percentage; 100 when it is not
  // a number.
  void SetVolumeText(const std::string& text);
  // Shows a state; false for an unknown code (the row then shows kStateError and changes nothing).
  bool SetState(int state, int progress);

  // The two option records of the item's conversion task (see tasks/OptionsBuilder.h).
  void BuildInputOptions(TInputOptions& options) const;
  // False with `error` set when the item cannot be converted as set up.
  bool BuildOutputOptions(TOutputOptions& options, std::string& error) const;

  TMediaInfo& MediaInfo() const { return *FMediaInfo; }
  TFFDecoder* Decoder() const { return FDecoder.get(); }
  // The source's length in µs (-1 unknown): a joined recording's whole length.
  int64_t SourceDurationUs() const;
  const TBitmap& Thumbnail() const { return FThumbnail; }
  const TVideoCodc* LastVideoCodc() const { return FVideoCodc; }
  const TAudioCodc* LastAudioCodc() const { return FAudioCodc; }

  // What the row's labels, hints, gauge and profile icon show.
  std::string SourceNameText = kUnknown;  // also its hint
  std::string ExtText = kUnknown;
  std::string LengthText = kUnknownLength;
  std::string ProfileNameText = kNoProfile;
  std::string ProfileHint = kProfileHint;
  std::string SizeText = kUnknown;
  std::string StateText = kNotConverted;
  std::string TrimNoteText;  // kKeyFrameTrimNote or empty
  bool GaugeVisible = false;
  int GaugeProgress = 0;
  bool ProfileIconEnabled = true;

 private:
  void Log(const std::string& line) const;
  void CopyVideoEntry(const TVideoCodc& entry);
  void CopyAudioEntry(const TAudioCodc& entry);

  TPfDataAdapter* FDataAdapter;
  std::unique_ptr<TFFDecoder> FDecoder;
  TMediaInfo* FMediaInfo;
  TBitmap FThumbnail;  // at most kThumbnailMaxWidth x kThumbnailMaxHeight
  // The entries AssignProfile last looked at (the match, or the last one when none matched):
  // the source of "default" bitrates.
  const TVideoCodc* FVideoCodc = nullptr;
  const TAudioCodc* FAudioCodc = nullptr;
  int64_t FJoinedDurationUs = -1;  // the whole recording's length and size when files are joined
  int64_t FJoinedBytes = -1;
};
