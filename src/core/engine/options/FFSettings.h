// The settings of one task's engine, changed by the option vocabulary (FFVocabulary.h) and read by
// the engine when it opens files, adds streams and transcodes. Reset() gives the reset values; the
// engine resets them when it is created and when a task is prepared. Touched only by the task's
// own thread (set-up before the start, worker during the transcoding).
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

inline constexpr int kFFMaxStreams = 20;  // streams per file, and entries of the per-stream tables

struct TFFSettings {
  int MaxFrames[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};  // video, audio, data, subtitle
  AVRational FrameRate{0, 0};                                       // "r"; {0,0} = none
  int FrameWidth = 0, FrameHeight = 0;                              // "s"
  double AspectRatio = 0;                                           // "aspect": display aspect; 0 = none
  int PixFmt = -1;                                                  // "pix_fmt" (AVPixelFormat), -1 = none
  int SampleFmt = -1;                                               // "sample_fmt" (AVSampleFormat), -1 = none
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  float QScale = 0;                                // "qscale", 0 = none
  std::vector<uint16_t> IntraMatrix, InterMatrix;  // 64 entries when set, else empty
  std::string RcOverride;                          // "rc_override"
  int VideoDiscard = 0;                            // "vdt"
  std::string VideoCodecName, VideoTag, VideoLanguage;
  bool VideoStreamCopy = false;  // "vcodec" "copy"
  bool SameQuality = false, Deinterlace = false;
  std::string DeinterlaceMode;  // "deint": auto, double, keep, off; "" = the "deinterlace" flag
  bool FrameRateGiven = false;  // "r" set the output rate (not taken from the input)
  int TopFieldFirst = -1;       // "top"
  int MeThreshold = 0;
  int IntraDcPrecision = 8;  // "dc"
  bool LoopInput = false;
  int LoopOutput = -1;
  bool QpHist = false;
  std::string Filters;  // "vfilters", "vf"
  bool IntraOnly = false;
  int AudioSampleRate = 44100, AudioChannels = 2;
  float AudioQScale = -99999.0f;  // "aq"
  std::string AudioCodecName, AudioTag, AudioLanguage;
  bool AudioStreamCopy = false;
  bool AudioDisable = false, VideoDisable = false, SubtitleDisable = false;
  std::string SubtitleCodecName, SubtitleTag, SubtitleLanguage;
  bool SubtitleStreamCopy = false;
  float MuxPreload = 0.5f, MuxMaxDelay = 0.7f;                // seconds
  int64_t RecordingTime = INT64_MAX;                          // "t", µs
  int64_t StartTime = 0;                                      // "ss", µs
  int64_t RecTimestamp = 0;                                   // "timestamp", seconds since 1970
  int64_t InputTsOffset = 0;                                  // "itsoffset", µs
  std::vector<std::pair<std::string, std::string>> Metadata;  // in the order added
  int DoPass = 0;
  std::string PassLogFileName;
  int VideoSyncMethod = -1, AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  bool CopyTs = false, Shortest = false, InputSync = false;
  int VideoGlobalHeader = 0;
  int ProgramId = 0;
  int CopyInitialNonKeyframes = 0;
  bool RateEmu = false, DoPktDump = false, DoHexDump = false;
  int VideoChannel = 0;
  std::string VideoStandard;  // "tvstd"
  int AudioVolume = 256;
  bool ExitOnError = false;  // "xerror"
  int Verbose = 1;           // "v"
  int ThreadCount = 1;
  int64_t LimitFileSize = 0;  // "fs", bytes
  bool ForceFps = false;
  float DtsDeltaThreshold = 10.0f;
  std::string VStatsFileName;
  bool DoPsnr = false;
  int StreamIdMap[kFFMaxStreams] = {};  // "streamid"
  struct TStreamMap {
    int File, Stream, SyncFile, SyncStream;
  };
  std::vector<TStreamMap> StreamMaps;  // "map"
  struct TMetaMap {
    int Out, In;
  };
  std::vector<TMetaMap> MetaMaps;                               // "map_meta_data"
  std::vector<std::string> AudioBsfs, VideoBsfs, SubtitleBsfs;  // filter names, in order
  std::string ForcedFormat;                                     // "f" for the next input or output
  bool PgmYuv = false;                                          // "f" "pgmyuv": inputs use the PGM-YUV decoder
  double InputTsScale[kFFMaxStreams] = {};                      // "itsscale" of the next input; 0 = not set (1.0)
  int VideoBufferSize = 262144;                                 // video encoder output buffer, bytes
  int64_t ExpectedTotalDuration = -1;                           // µs, -1 unknown; "t" replaces it

  void Reset() { *this = TFFSettings{}; }
};
