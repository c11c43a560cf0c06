// Value records that carry one conversion task's options from the task list to the encoder:
// TInputOptions for an input file, TOutputOptions (with its metadata record TStreamInfo) for an
// output file. Both are plain values, copied when handed over; the engine keeps its own copy.
// Every field becomes a call of the engine's option vocabulary (FFVocabulary.h) under the option
// name noted beside it, so a field and the same-named extra option line have the same effect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "No time": the smallest 64-bit value (FFmpeg's AV_NOPTS_VALUE).
inline constexpr int64_t kOptionsUnsetTime = INT64_MIN;

// Container metadata of an output.
struct TStreamInfo {
  // Creation time as a date-time (days since 1899-12-30, local time): exactly 0 = now,
  // > 0 = that time, < 0 = none written.
  double TimeStamp = -1.0;
  int Year = -1;          // > 0: "year"
  int Track = -1;         // > 0: "track"
  std::string Title;      // non-empty: "title"
  std::string Author;     // "author"
  std::string Copyright;  // "copyright"
  std::string Comment;    // "comment"
  std::string Album;      // "album"
  std::string Genre;      // "genre"
};

struct TInputOptions {
  std::string FileName;                   // empty: AddTask stores its own file name here
  std::string FileFormat;                 // "f"; empty = probe
  int64_t StartTime = kOptionsUnsetTime;  // "ss", µs; unset = from the beginning
  int ProgramID = -1;                     // "programid" when >= 0
  std::string ExtOptions;                 // extra option lines
  // The further files of a recording the camera split (in recording order): read after
  // FileName as one continuous input.
  std::vector<std::string> SpannedFiles;
};

struct TOutputOptions {
  std::string FileName;                   // empty: SetOutputFile stores its own file name here
  std::string FileExt;                    // ".mp4"; carried, not interpreted by the engine
  std::string FileFormat;                 // "f" when non-empty
  int PacketSize = -1;                    // "packetsize" > 0
  int MuxRate = -1;                       // "muxrate" > 0, bits/s
  float MuxDelay = -1.0f;                 // "muxdelay" > 0, seconds
  float MuxPreload = -1.0f;               // "muxpreload" > 0, seconds
  std::string AudioCodec;                 // "acodec": encoder name or "copy"
  std::string AudioPreset;                // "apre"
  bool DisableAudio = false;              // "an" when true
  int AudioVolume = -1;                   // "vol" >= 0 (256 = unchanged)
  int AudioChannels = -1;                 // "ac" > 0
  int AudioSampleRate = -1;               // "ar" > 0
  int AudioBitrate = -1;                  // "ab" > 0
  int AudioBitrateTolerance = -1;         // "abt" > 0
  std::string AudioLanguage;              // "alang", always
  int AudioSync = 0;                      // "async", always
  std::string AudioTag;                   // "atag" when non-empty (4 characters)
  std::string VideoCodec;                 // "vcodec"
  std::string VideoPreset;                // "vpre"
  bool DisableVideo = false;              // "vn" when true
  std::string FrameRate;                  // "r" when non-empty
  std::string Deinterlace;                // "deint" when non-empty: "auto", "double", "keep", "off"
  std::string FrameSize;                  // "s" ("352x288" or an abbreviation)
  std::string AspectRatio;                // "aspect" when non-empty ("16:9" or a number)
  int CropTop = -1;                       // "croptop" > 0
  int CropBottom = -1;                    // "cropbottom" > 0
  int CropLeft = -1;                      // "cropleft" > 0
  int CropRight = -1;                     // "cropright" > 0
  int GOPSize = -1;                       // "g" > 0
  int VideoBitrate = -1;                  // "vb" > 0
  int VideoMaxRate = -1;                  // "maxrate" > 0
  int VideoMinRate = -1;                  // "minrate" > 0
  int VideoBitrateTolerance = -1;         // "bt" > 0
  int VideoBufSize = -1;                  // "bufsize" > 0
  int VideoSync = -1;                     // "vsync", always (-1 = automatic)
  std::string VideoTag;                   // "vtag" when non-empty (4 characters)
  std::string VideoFilters;               // "vf"
  std::string VideoLanguage;              // "vlang", always
  std::string SubtitleCodec;              // "scodec"
  std::string SubtitlePreset;             // "spre"
  bool DisableSubtitle = false;           // "sn" when true
  std::string SubtitleLanguage;           // "slang", always
  bool InputSync = false;                 // "isync", always
  bool CopyTimestamps = false;            // "copyts" when true
  int64_t StartTime = kOptionsUnsetTime;  // "ss" unless unset, µs
  int64_t Duration = kOptionsUnsetTime;   // "t" unless unset, µs
  TStreamInfo Metadata;                   // creation time and metadata pairs
  int Target = 0;                         // "target": 0 none, 1 "vcd", 2 "svcd", 3 "dvd"
  int TargetNorm = 0;                     // 1 PAL, 2 NTSC, other = automatic
  int TargetFallbackNorm = 1;             // 1 PAL, other = NTSC
  bool AudioHook = false;                 // connect the encoder's audio hook
  bool VideoInputHook = false;            // connect the video input hook
  bool VideoOutputHook = false;           // connect the video output hook
  int BitmapBits = 24;                    // 8, 15, 16, 24, 32; other values mean 24
  bool Join = false;                      // write every input of the task into this output
  std::string ExtOptions;                 // extra option lines
};

// Set every field (metadata included) back to its initial value.
void ResetInputOptions(TInputOptions& options);
void ResetOutputOptions(TOutputOptions& options);
