// A task item: what is known of one source file and the conversion settings chosen for it.
//
// TMediaInfo is the item's data (source names, information report, frame size, duration, the
// settings copied from a profile and edited by the parameter panels, the effects). Items live
// until the program ends (CreateMediaInfo), because the selection service's current item may
// still point at one after its row was removed.
// TVideoItemModel is the toolkit-free half of a task row: it fills the item from an opened
// decoder, assigns profiles, estimates the output size, keeps the state texts and the thumbnail.
// The row widget shows what the model holds. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/Effects.h"
#include "medialib/Bitmap.h"
#include "medialib/UiText.h"
#include "probe/FFDecoder.h"
#include "profiles/Profile.h"

struct TInputOptions;
struct TOutputOptions;
class TPfDataAdapter;

// Which of an item's settings reach its output, and why some do not. A copied stream is not
// decoded, so none of its own settings apply: for video the frame size, bitrate, frame rate,
// zoom, aspect, deinterlacing, crop and watermark, for audio the sample rate, bitrate, channels and volume. The
// extension, the codec entries and the trim always apply (a copied video's trim starts at a key
// frame, see TVideoItemModel::TrimNoteText).
struct TSettingsInUse {
  static constexpr const char* kRemuxNote =
      MTS_TR_NOOP("TSettingsInUse", "无损转封装: 视频和音频直接复制, 画面尺寸、码率、裁剪、水印和音量设置不适用");
  static constexpr const char* kVideoCopyNote =
      MTS_TR_NOOP("TSettingsInUse", "视频直接复制: 画面尺寸、码率、帧率、宽高比、隔行处理、裁剪和水印设置不适用");
  static constexpr const char* kAudioCopyNote =
      MTS_TR_NOOP("TSettingsInUse", "音频直接复制: 采样率、码率、声道和音量设置不适用");

  bool Video = true;      // the video entry's settings, the crop and the watermark apply
  bool Audio = true;      // the audio entry's settings and the volume apply
  std::string Note;       // the whole item's text (empty when everything applies)
  std::string VideoNote;  // the video settings' text, also for crop and watermark (or empty)
  std::string AudioNote;  // the audio settings' text (or empty)
};

class TMediaInfo {
 public:
  std::string ItemKey;                // row name: 16 random letters + index within its batch
  std::string SourceName;             // file name without folder
  std::string SourcePath;             // full path
  std::string FileSizeText;           // report's size text (keeps the leading blank)
  std::string FormatName;             // report's container name (keeps the leading blank)
  std::string InfoText;               // the decoder's whole information report
  std::string SourceFrameSize;        // "1920x1080"; empty without video
  const TProfile* Profile = nullptr;  // not owned (the catalogue's)
  std::string StartTimeText;          // detailed panel only
  std::string DurationText;           // "hh:mm:ss"; empty when unknown
  std::string ExtName;                // output extension without dot
  std::string VideoCodec;             // encoder name
  std::string FrameSize;              // "<w>x<h>" or "ignore_me"
  std::string VideoBitrate;           // "<n>K" or "default"
  std::string AspectRatio;            // ratio or "ignore_me"
  std::string FrameRate;              // rate or "ignore_me"
  std::string ZoomMode;               // shown and edited only
  std::string AudioCodec;
  std::string AudioBitrate;               // "<n>K" or "default"
  std::string SampleRate;                 // Hz
  std::string Channels;                   // channel count
  int Volume = 0;                         // percent; 100 = unchanged
  const TVideoCodc* VideoCodc = nullptr;  // the profile's entries in use (not owned)
  const TAudioCodc* AudioCodc = nullptr;
  const TMetadata* Metadata = nullptr;
  bool StopRequested = false;                 // the whole batch is being stopped
  bool Converting = false;                    // the item's task runs
  std::unique_ptr<TDurationEft> DurationEft;  // none until the editor makes one
  std::unique_ptr<TCropEft> CropEft;
  std::unique_ptr<TWarterMarkEft> WaterMarkEft;
  // A recording the camera split: the files after SourcePath, in recording order, converted
  // with it as one source (empty for a single file).
  std::vector<std::string> SpannedPaths;

  // The row's streams copied as they are (a remux entry chosen): the settings of that stream
  // (size, bitrate, rate, aspect, crop and watermark for video; bitrate, rate, channels and
  // volume for audio) do not apply to the output.
  bool CopiesVideo() const { return VideoCodec == kStreamCopyCodec; }
  bool CopiesAudio() const { return AudioCodec == kStreamCopyCodec; }
  // Camcorder sources: the source's picture rate ("25/1", "30000/1001"; empty when unknown) and
  // how an interlaced source is converted (a value of DeinterlaceChoices(); a row setting that a
  // profile does not change).
  std::string SourceFrameRate;
  std::string Deinterlace = "auto";
  // What the panels enable and the texts they show for the disabled settings.
  TSettingsInUse SettingsInUse() const;
};

// One choice of a setting: the caption a panel shows and the value the item keeps.
struct TSettingChoice {
  const char* Caption;
  const char* Value;
};
// The deinterlacing choices, in the order a panel lists them; the first is the default.
// "auto": deinterlace an interlaced source, one picture per picture; "double": one picture per
// field (50p from 50i); "keep": code it interlaced where the codec (MPEG-2, H.264), the container
// and the output height (the source's, 1080, 576 or 480 lines) allow, else as "auto"; "off".
const std::vector<TSettingChoice>& DeinterlaceChoices();

// A new item that stays valid until the program ends.
TMediaInfo* CreateMediaInfo();

// The number text of a bitrate: what comes before its first "K" ("" when there is no "K").
std::string BitrateNumberText(const std::string& bitrate);
// A whole decimal number (optional sign, no other characters); nullopt otherwise or out of range.
std::optional<int> ParseDecimal(const std::string& text);

// Quality levels of the quick parameter panel, by their position in its quality boxes.
enum TQualityLevel : int {
  qlHigh = 0,    // the last (highest) entry of the bitrate list
  qlNormal = 1,  // the codec entry's own default, written as "default"
  qlLow = 2,     // the first (lowest) entry
  qlCustom = 3,  // a bitrate set elsewhere; choosing it changes nothing
};

// The level a bitrate value shows for an entry's bitrate list and its default bitrate: the
// first entry is low, an empty list or the last entry high, the default normal, anything else
// custom. nullopt for an absent list (no level to show).
std::optional<TQualityLevel> QualityLevelOf(const TChoiceList& bitrates, const std::string& value,
                                            const std::string& defaultBitrate);

// Position of value in a choice list, or -1 (absent list or not listed).
int PositionIn(const TChoiceList& list, const std::string& value);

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

// Row state codes shared with the task list and the conversion commands.
enum TItemState : int {
  isFinished = 0,     // "转换完成"
  isConverting = 1,   // "转换中..." with progress
  isPaused = 2,       // "暂停中"
  isResumed = 3,      // "转换中..."
  isTerminated = 4,   // "已终止"
  isTerminating = 5,  // "正在终止..."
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
  // Shown in a message box for a state code outside 0..5.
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
  TBitmap FThumbnail;
  // The entries AssignProfile last looked at (the match, or the last one when none matched):
  // the source of "default" bitrates.
  const TVideoCodc* FVideoCodc = nullptr;
  const TAudioCodc* FAudioCodc = nullptr;
  int64_t FJoinedDurationUs = -1;  // the whole recording's length and size when files are joined
  int64_t FJoinedBytes = -1;
};
