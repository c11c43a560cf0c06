// The recording date of a camcorder file. AVCHD camcorders write the date and time a recording
// began, with their time zone, into the camera metadata block ("MDPM") of H.264 SEI user data
// (payload type 5, UUID 17ee8c60-f84d-11d9-8cd6-0800200c9a66). Tag 0x18 holds the zone byte and
// the BCD year and month, tag 0x19 the BCD day, hour, minute and second.
//
// The decoder shows the date in its report; the engine writes it as the output's creation time
// and file time, so clips sort by when they were filmed. Files without the block fall back to
// the source file's modification time (SourceCreationTime).
//
// Pure functions over caller-owned bytes, and one scan that opens the file on its own context
// (closed before it returns). Threads: any; each call works on its own data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TRecordingDate {
  bool Valid = false;
  // The camera's clock at the start of the recording.
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  // The zone byte as recorded; a byte of 0 means the camera recorded no zone.
  uint8_t ZoneByte = 0;
  bool ZoneKnown = false;
  int ZoneMinutes = 0;  // offset east of UTC, daylight saving included
  bool Dst = false;     // the camera's daylight-saving flag (already part of ZoneMinutes)
  // Seconds since 1970-01-01 UTC. Without a recorded zone the camera clock is taken as this
  // machine's local time of that date.
  int64_t UtcSeconds = 0;
};

// Offset east of UTC in minutes of a zone byte: bit 0x20 the sign, bits 0x1e hours x 2, bit 0x01
// an extra half hour; bit 0x40 (daylight saving) does not change the offset.
int ZoneByteMinutes(uint8_t zone);

// Parses an MDPM block: `data` starts with "MDPM" (emulation-prevention bytes removed).
// False when the block is short or holds no valid BCD date and time.
bool ParseMdpm(const uint8_t* data, size_t size, TRecordingDate& out);

// Searches one H.264 access unit in Annex B form (start codes) for an MDPM block in its SEI NAL
// units and parses the first one found.
bool FindMdpmInAccessUnit(const uint8_t* data, size_t size, TRecordingDate& out);

// Opens `fileName` (UTF-8 path) and reads the first packets of its first H.264 video stream until
// one carries an MDPM date. Needs the avformat/avcodec/avutil libraries loaded; false when they
// are not, when `fileName` is no regular file (a pipe or network address is never read twice),
// or when the file holds no H.264 video or no date within its first packets.
bool ReadRecordingDate(const std::string& fileName, TRecordingDate& out);

// The time a source was recorded, in seconds since 1970 UTC: its MDPM date, else the file's
// modification time; 0 when neither is known.
int64_t SourceCreationTime(const std::string& fileName);

// Sets the modification time of `fileName` to `seconds` since 1970 UTC (access time untouched).
bool SetFileTime(const std::string& fileName, int64_t seconds);

// "2019-04-24 22:24:00 +02:00 DST", "2012-01-26 09:18:35" (no zone recorded).
std::string RecordingDateText(const TRecordingDate& date);
