#include "probe/RecordingDate.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/UnicodeIO.h"

namespace {

constexpr uint8_t kMdpmUuid[16] = {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
                                   0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
constexpr int kSeiUserDataUnregistered = 5;
constexpr int kNalSei = 6;
// How far the scan looks: the block comes with the first pictures (every picture or every GOP).
constexpr int kMaxVideoPackets = 64;
constexpr int64_t kMaxBytesRead = 16 * 1024 * 1024;

// A BCD byte's value, or -1 when a digit is not decimal (0xFF where a clock was never set).
int Bcd(uint8_t b) {
  const int hi = b >> 4, lo = b & 0x0F;
  return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

// One NAL unit's payload without its emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> Unescape(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

// Walks the SEI messages of one unescaped SEI payload (after the NAL header byte).
bool FindMdpmInSei(const std::vector<uint8_t>& rbsp, TRecordingDate& out) {
  size_t pos = 0;
  const size_t n = rbsp.size();
  while (pos < n && !(pos + 1 == n && rbsp[pos] == 0x80)) {
    size_t type = 0, size = 0;
    while (pos < n && rbsp[pos] == 0xFF) type += rbsp[pos++];
    if (pos >= n) return false;
    type += rbsp[pos++];
    while (pos < n && rbsp[pos] == 0xFF) size += rbsp[pos++];
    if (pos >= n) return false;
    size += rbsp[pos++];
    // A cut-off last message still gets its available bytes parsed: excerpts end mid-packet.
    const size_t available = std::min(size, n - pos);
    const uint8_t* payload = rbsp.data() + pos;
    if (type == kSeiUserDataUnregistered && available >= sizeof kMdpmUuid + 4 &&
        std::memcmp(payload, kMdpmUuid, sizeof kMdpmUuid) == 0 &&
        ParseMdpm(payload + sizeof kMdpmUuid, available - sizeof kMdpmUuid, out))
      return true;
    pos += size;
  }
  return false;
}

}  // namespace

int ZoneByteMinutes(uint8_t zone) {
  const int minutes = ((zone & 0x1E) >> 1) * 60 + ((zone & 0x01) ? 30 : 0);
  return (zone & 0x20) ? -minutes : minutes;
}

bool ParseMdpm(const uint8_t* data, size_t size, TRecordingDate& out) {
  if (size < 5 || std::memcmp(data, "MDPM", 4) != 0) return false;
  const size_t count = data[4];
  const uint8_t* date = nullptr;  // tag 0x18: zone, century, year, month
  const uint8_t* time = nullptr;  // tag 0x19: day, hour, minute, second
  for (size_t i = 0; i < count && 5 + 5 * i + 5 <= size; ++i) {
    const uint8_t* entry = data + 5 + 5 * i;
    if (entry[0] == 0x18 && !date) date = entry + 1;
    if (entry[0] == 0x19 && !time) time = entry + 1;
  }
  if (!date || !time) return false;
  const int century = Bcd(date[1]), year = Bcd(date[2]), month = Bcd(date[3]);
  const int day = Bcd(time[0]), hour = Bcd(time[1]), minute = Bcd(time[2]), second = Bcd(time[3]);
  if (century < 0 || year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;

  TRecordingDate d;
  d.Year = century * 100 + year;
  d.Month = month;
  d.Day = day;
  d.Hour = hour;
  d.Minute = minute;
  d.Second = second;
  d.ZoneByte = date[0];
  d.ZoneKnown = d.ZoneByte != 0;
  d.ZoneMinutes = d.ZoneKnown ? ZoneByteMinutes(d.ZoneByte) : 0;
  d.Dst = (d.ZoneByte & 0x40) != 0;
  std::tm tm{};
  tm.tm_year = d.Year - 1900;
  tm.tm_mon = d.Month - 1;
  tm.tm_mday = d.Day;
  tm.tm_hour = d.Hour;
  tm.tm_min = d.Minute;
  tm.tm_sec = d.Second;
  if (d.ZoneKnown) {
    d.UtcSeconds = static_cast<int64_t>(timegm(&tm)) - static_cast<int64_t>(d.ZoneMinutes) * 60;
  } else {
    tm.tm_isdst = -1;  // the local rules of that date decide
    d.UtcSeconds = static_cast<int64_t>(std::mktime(&tm));
  }
  d.Valid = true;
  out = d;
  return true;
}

bool FindMdpmInAccessUnit(const uint8_t* data, size_t size, TRecordingDate& out) {
  // NAL units begin after a 00 00 01 start code and end at the next one (or the end).
  size_t i = 0;
  auto nextStart = [&](size_t from) {
    for (size_t k = from; k + 2 < size; ++k)
      if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    return size;
  };
  i = nextStart(0);
  while (i < size) {
    const size_t begin = i + 3;
    const size_t end = nextStart(begin);
    if (begin < end && (data[begin] & 0x1F) == kNalSei) {
      const std::vector<uint8_t> rbsp = Unescape(data + begin + 1, end - begin - 1);
      if (FindMdpmInSei(rbsp, out)) return true;
    }
    i = end;
  }
  return false;
}

bool ReadRecordingDate(const std::string& fileName, TRecordingDate& out) {
  if (!FFLoader().IsLoaded(TLibrary::avformat) || !FFLoader().IsLoaded(TLibrary::avcodec) ||
      !FFLoader().IsLoaded(TLibrary::avutil))
    return false;
  // Only files are read a second time: a stream address (pipe, network) would lose its data.
  struct stat sb {};
  if (::stat(fileName.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
  AVFormatContext* ic = ff::avformat_alloc_context();
  if (!ic) return false;
  // Whole transport-stream packets as they come, without parsers: one access unit each.
  ic->flags |= AVFMT_FLAG_NOPARSE;
  if (OpenInputFormat(&ic, FileNameForFFmpeg(fileName), nullptr, nullptr) < 0) return false;

  bool found = false;
  AVPacket* pkt = ff::av_packet_alloc();
  int videoPackets = 0;
  int64_t bytes = 0;
  while (pkt && !found && videoPackets < kMaxVideoPackets && bytes < kMaxBytesRead && ff::av_read_frame(ic, pkt) >= 0) {
    bytes += pkt->size;
    const AVStream* st = ic->streams[pkt->stream_index];
    if (st->codecpar->codec_id == AV_CODEC_ID_H264) {
      ++videoPackets;
      found = FindMdpmInAccessUnit(pkt->data, static_cast<size_t>(pkt->size), out);
    }
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  CloseInputFormat(&ic);
  return found;
}

int64_t SourceCreationTime(const std::string& fileName) {
  TRecordingDate date;
  if (ReadRecordingDate(fileName, date)) return date.UtcSeconds;
  struct stat sb {};
  if (::stat(fileName.c_str(), &sb) == 0) return static_cast<int64_t>(sb.st_mtime);
  return 0;
}

bool SetFileTime(const std::string& fileName, int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  return ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

std::string RecordingDateText(const TRecordingDate& date) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", date.Year, date.Month, date.Day, date.Hour,
                date.Minute, date.Second);
  std::string text = buf;
  if (date.ZoneKnown) {
    const int m = date.ZoneMinutes < 0 ? -date.ZoneMinutes : date.ZoneMinutes;
    std::snprintf(buf, sizeof buf, " %c%02d:%02d", date.ZoneMinutes < 0 ? '-' : '+', m / 60, m % 60);
    text += buf;
    if (date.Dst) text += " DST";
  }
  return text;
}
