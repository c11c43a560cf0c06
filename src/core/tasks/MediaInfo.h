// A task item: what is known of one source file and the conversion settings chosen for it.
//
// TMediaInfo is the item's data (source names, information report, frame size, duration, the
// settings copied from a profile and edited by the parameter panels, the effects). Items live
// until the program ends (CreateMediaInfo), because the selection service's current item may
// still point at one after its row was removed. The row model (tasks/VideoItemModel.h) fills
// and edits it.
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/Effects.h"
#include "medialib/UiText.h"
#include "profiles/Profile.h"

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
  bool Converting = false;                    // the item is in a batch: queued, running or stopping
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
  // how an interlaced source is converted (a value of DeinterlaceChoices() in tasks/SettingText.h; a row setting that a
  // profile does not change).
  std::string SourceFrameRate;
  std::string Deinterlace = "auto";
  // What the panels enable and the texts they show for the disabled settings.
  TSettingsInUse SettingsInUse() const;
};

// A new item that stays valid until the program ends.
TMediaInfo* CreateMediaInfo();
