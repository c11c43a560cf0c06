// Test media made with the ffmpeg command-line tool on first use and shared by all test programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// Folder that holds generated fixtures (created on demand, below the build folder).
std::string Dir();

// Path of a named fixture, generated on first use. Known names:
//   "avchd_1080i.m2ts"   1920x1080i 25 fps H.264 High + AC-3 stereo, 192-byte packets, 3 s
//   "ntsc_1080i_51.mts"  1920x1080i 29.97 fps H.264 + AC-3 5.1, 3 s
//   "hdv_mpeg2.m2t"      1440x1080i 25 fps MPEG-2 (16:9) + MP2, 3 s
//   "hd_720p50.mts"      1280x720p 50 fps H.264 + AC-3, 2 s
//   "small_240p.mts"     320x240 25 fps H.264 + AC-3, 2 s
//   "long_240p.mts"      as small_240p.mts, 20 s (for stopping a conversion half-way)
//   "black_240p.mts"     320x240 25 fps all-black H.264 + AC-3, 2 s (watermark checks)
//   "audio_only.mts"     AC-3 stereo only, 2 s
//   "program_stream.mts" MPEG program stream (not a transport stream) with a ".mts" name
//   "zero.mts"           an empty file
//   "truncated.mts"      the first 40 KB of small_240p.mts
//   "motion_1080i25.m2ts"   1920x1080i 25 fps, tff, fields of a moving 50p scene, H.264 + AC-3, 2 s
//   "motion_1080i2997.mts"  the same at 29.97 fps (fields of 59.94p), 2 s
//   "gap_240p.mts"          as small_240p.mts without its pictures 10 to 19 (their time left empty)
//   "gop4s_1080i.m2ts"   1920x1080i 25 fps H.264 High (MBAFF, B-frames, open GOP) with a key
//                        picture every 4 s, a scene scrolling every picture, AC-3, 10 s
//   "gop4s_240p.mts"     the same kind at 320x240 progressive, 20 s
//   "hdv_gop15.m2t"      1440x1080i 25 fps MPEG-2 (16:9, 4:3 pixels), GOP of 15 with B-frames,
//                        the scrolling scene, MP2, 6 s
//   "sync_h264_25p.mts", "sync_h264_2997i.mts", "sync_mpeg2_25i.mts", "sync_mpeg2_2997p.mts"
//                        6 s of 352x288 H.264 or MPEG-2, 25 or 29.97 fps, progressive or interlaced
//                        (tff), AC-3 or MP2: one white picture (the 75th, or the 90th at 29.97) and
//                        a beep start at the same instant; pictures numbered by their barcode
//                        (PictureProbe.h); a key picture every 15
//   "ramp_1080p.mts"     1920x1080 25 fps, 1 s: luma ramp left to right, blue-difference ramp top
//                        to bottom (PictureProbe.h)
//   "ramp_1440x1080.mts" the same at 1440x1080 with 4:3 pixels (16:9 picture)
//   "edge_ramps_360p.mts" 640x360 25 fps, 6 s: black, with luma ramps in the middle rows of its
//                        left and right fifths (left to right) and the middle columns of its top and
//                        bottom fifths (top to bottom)
//   "clock_jump.mts"     small_240p-like stream whose time stamps jump forward by 30 s after 1 s
//   "tagged.mkv"         64x48 MPEG-4 in Matroska with ID3-style and plain tags, a creation time and
//                        a stream language
//   "still_odd.png"      one 65x33 picture of the colour #FF8000 (odd width and height)
//   "中文 名字 'q'.mts"   a copy of small_240p.mts with Chinese characters, blanks and quotes
std::string Path(const std::string& name);

// Path of a recording from the shared media folder, or "" when it is not there.
std::string RealMedia(const std::string& fileName);

// Runs a shell command, returns its exit status; output goes to the test log.
int Run(const std::string& command);

// Runs a command and returns what it printed on standard output.
std::string Capture(const std::string& command);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

// ffprobe helpers: one entry of -show_entries for a stream ("v:0", "a:0") or the format ("").
std::string ProbeEntry(const std::string& file, const std::string& stream, const std::string& entry);

// Positions of the pictures of `file` in µs from the container's start, in display order, as
// the ffmpeg tool decodes it from the start (rounded to the µs).
std::vector<std::int64_t> PicturePositions(const std::string& file);

// Index of the picture on screen at `target` µs: the last one that starts at or before it (the
// first one for a target before every picture).
std::size_t PictureAt(const std::vector<std::int64_t>& positions, std::int64_t target);

}  // namespace fixtures
