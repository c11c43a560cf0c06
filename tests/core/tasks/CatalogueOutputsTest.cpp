// What every profile of the shipped catalogue makes of a camcorder recording, exactly: container,
// streams with their codecs and tags; the limits of the device and upload profiles; and the
// lossless remux (copied packets, trims at key frames, subtitles, the size estimate).
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "TaskListHarness.h"
#include "profiles/PFTools.h"

namespace {

// ffprobe gives the whole MP4 family this one joined format name, so MP4, MOV, 3GP and M4A outputs
// can only be told apart by their brand.
const char* const kMov = "mov,mp4,m4a,3gp,3g2,mj2";

// One profile's output: container (ffprobe's format name, and the brand for the MP4 family) and
// its streams in order as "codec/tag".
struct TExpectedOutput {
  std::string Format;
  std::string Brand;  // major_brand; empty outside the MP4 family
  // Compared as a whole vector, so a missing, extra or reordered stream fails. FLV, for instance,
  // is expected with its audio first, and DVD with its navigation packets ahead of the video.
  std::vector<std::string> Streams;
};

// Keyed by profile name and built once, on the first call. A profile added to the catalogue needs
// an entry here, and a removed one must go, because the first test requires both sets of names to
// match.
const std::map<std::string, TExpectedOutput>& ExpectedOutputs() {
  // ffprobe prints tag bytes that are not plain characters as decimal numbers in brackets, so a
  // stream without a tag reads as four zeros. The same notation gives "[27][0][0][0]" for H.264 in
  // a transport stream.
  const std::string none = "[0][0][0][0]";
  static const std::map<std::string, TExpectedOutput> table = {
      {"MP4", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"DivX", {"avi", "", {"mpeg4/DIVX", "mp3/U[0][0][0]"}}},
      {"XviD", {"avi", "", {"mpeg4/xvid", "mp3/U[0][0][0]"}}},
      {"MPEG-2", {"mpeg", "", {"mpeg2video/" + none, "mp2/" + none}}},
      {"MPEG-1", {"mpeg", "", {"mpeg1video/" + none, "mp2/" + none}}},
      {"WMV", {"asf", "", {"wmv2/WMV2", "wmav2/a[1][0][0]"}}},
      {"MKV", {"matroska,webm", "", {"h264/" + none, "aac/" + none}}},
      {"MOV", {kMov, "qt  ", {"h264/avc1", "aac/mp4a"}}},
      {"3GP", {kMov, "3gp4", {"h263/s263", "aac/mp4a"}}},
      {"MP4-1080p", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"MP4-720p", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"MKV-1080p", {"matroska,webm", "", {"h264/" + none, "ac3/" + none}}},
      {"TS-1080p", {"mpegts", "", {"h264/[27][0][0][0]", "ac3/AC-3"}}},
      {"HEVC-MP4", {kMov, "isom", {"hevc/hvc1", "aac/mp4a"}}},
      {"HEVC-MKV", {"matroska,webm", "", {"hevc/" + none, "ac3/" + none}}},
      {"AV1-MKV", {"matroska,webm", "", {"av1/" + none, "opus/" + none}}},
      {"TV-MKV", {"matroska,webm", "", {"h264/" + none, "ac3/" + none}}},
      {"TV-HEVC", {kMov, "isom", {"hevc/hvc1", "ac3/ac-3"}}},
      {"VCD", {"mpeg", "", {"mpeg1video/" + none, "mp2/" + none}}},
      {"SVCD", {"mpeg", "", {"mpeg2video/" + none, "mp2/" + none}}},
      {"DVD", {"mpeg", "", {"dvd_nav_packet/" + none, "mpeg2video/" + none, "ac3/" + none}}},
      {"FLV", {"flv", "", {"mp3/" + none, "flv1/" + none}}},
      {"WebM", {"matroska,webm", "", {"vp8/" + none, "vorbis/" + none}}},
      {"WebM-VP9", {"matroska,webm", "", {"vp9/" + none, "opus/" + none}}},
      {"MP4-Web", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"Upload-1080p", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"Upload-720p", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"iPhone", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"Android", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"Phone-480", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"3GP-Phone", {kMov, "3gp4", {"h263/s263", "aac/mp4a"}}},
      {"iPad", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"Android-Tablet", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"Tablet", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"MP4-Player", {kMov, "isom", {"mpeg4/mp4v", "aac/mp4a"}}},
      {"AVI-Player", {"avi", "", {"mpeg4/FMP4", "mp3/U[0][0][0]"}}},
      {"Handheld", {kMov, "isom", {"h264/avc1", "aac/mp4a"}}},
      {"MP3", {"mp3", "", {"mp3/" + none}}},
      {"MP3-320", {"mp3", "", {"mp3/" + none}}},
      {"M4A", {kMov, "M4A ", {"aac/mp4a"}}},
      {"FLAC", {"flac", "", {"flac/" + none}}},
      {"Opus", {"ogg", "", {"opus/" + none}}},
      {"AC3", {"ac3", "", {"ac3/" + none}}},
      {"WAV", {"wav", "", {"pcm_s16le/[1][0][0][0]"}}},
      {"Remux-MP4", {kMov, "isom", {"h264/avc1", "ac3/ac-3"}}},
      {"Remux-MKV", {"matroska,webm", "", {"h264/" + none, "ac3/" + none}}},
      {"Remux-M2TS", {"mpegts", "", {"h264/[27][0][0][0]", "ac3/AC-3"}}},
      {"ProRes", {kMov, "qt  ", {"prores/apch", "pcm_s16le/sowt"}}},
      {"DNxHR", {kMov, "qt  ", {"dnxhd/AVdh", "pcm_s16le/sowt"}}},
  };
  return table;
}

// Encoders too slow for a 1080i source in a test run take the small fixture.
bool TakesTheSmallFixture(const std::string& name) { return name == "ProRes" || name == "DNxHR" || name == "AV1-MKV"; }

// Strips the end only. Brands are padded to four characters with blanks ("qt  "), and those blanks
// go too, so an expected brand has to be trimmed as well before it is compared.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The streams of a file in index order as "codec/tag" (programs list streams again; once each).
std::vector<std::string> StreamsOf(const std::string& file) {
  std::istringstream in(
      fixtures::Capture("ffprobe -v error -show_entries stream=index,codec_name,codec_tag_string "
                        "-of csv=p=0 " +
                        fixtures::ShellQuote(file)));
  // Keyed by the stream index, which both sorts the result and lets a repeated listing of a stream
  // be dropped.
  std::map<int, std::string> byIndex;
  std::string line;
  while (std::getline(in, line)) {
    // index,codec_name,codec_tag_string[,side data...]
    std::vector<std::string> fields;
    std::istringstream csv(Trimmed(line));
    for (std::string field; std::getline(csv, field, ',');) fields.push_back(field);
    // Blank or short lines carry no stream, and std::stoi below would throw on an empty index.
    if (fields.size() < 3 || fields[0].empty()) continue;
    // emplace leaves an existing entry alone, so the first listing of an index wins. "0,h264,avc1"
    // becomes 0 -> "h264/avc1", and any further fields are ignored.
    byIndex.emplace(std::stoi(fields[0]), fields[1] + "/" + fields[2]);
  }
  std::vector<std::string> out;
  for (const auto& [index, text] : byIndex) out.push_back(text);
  return out;
}

// Yields an empty string for a file without a major_brand tag.
std::string BrandOf(const std::string& file) {
  return Trimmed(fixtures::Capture("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " +
                                   fixtures::ShellQuote(file)));
}

// Offsets of the top-level boxes of an MP4-family file, by type (first of each).
std::map<std::string, uint64_t> TopLevelBoxes(const std::string& file) {
  // Walks from header to header and seeks over the contents, so even a large mdat costs one small
  // read. The offsets count from the start of the file.
  std::map<std::string, uint64_t> boxes;
  std::ifstream in(file, std::ios::binary);
  uint64_t offset = 0;
  unsigned char head[16];
  // The loop ends when fewer than 8 bytes, the length of a plain box header, are left at the
  // offset.
  while (in.seekg(static_cast<std::streamoff>(offset)) && in.read(reinterpret_cast<char*>(head), 8)) {
    // The size is big-endian and includes the header: bytes 0, 0, 0, 32 at offset 0 put the next
    // box at offset 32.
    uint64_t size = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    const std::string type(reinterpret_cast<char*>(head) + 4, 4);
    // A 32-bit size of 1 means that the real size follows the type as a 64-bit number, as with an
    // mdat too large for 32 bits. If those 8 bytes cannot be read, size stays 1 and the check
    // below ends the walk.
    if (size == 1 && in.read(reinterpret_cast<char*>(head + 8), 8)) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    }
    boxes.emplace(type, offset);
    // Size 0 means that the box runs to the end of the file, and no other size below 8 can cover
    // its own header. Without this stop a size of 0 would read the same box forever. The box
    // itself has already been recorded.
    if (size < 8) break;
    offset += size;
  }
  return boxes;
}

// MD5 of every packet of one stream, in order.
std::vector<std::string> PacketHashes(const std::string& file, const std::string& stream) {
  // The hashes cover the packet data only, not the timestamps, so streams from different
  // containers can be compared. A failed probe yields an empty list, so callers have to check that
  // the source list is not empty.
  std::istringstream in(fixtures::Capture("ffprobe -v error -select_streams " + stream +
                                          " -show_data_hash MD5 -show_entries packet=data_hash -of csv=p=0 " +
                                          fixtures::ShellQuote(file)));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("MD5:");
    // Takes the text from "MD5:" up to the next comma. Without a comma, find returns npos, and the
    // oversized length makes substr take the rest of the line.
    if (at != std::string::npos) out.push_back(Trimmed(line.substr(at, line.find(',', at) - at)));
  }
  return out;
}

// The NAL units of a file's H.264 video as the tool writes them out unchanged, without access
// unit delimiters (containers differ only in framing and whether they carry delimiters).
std::vector<std::string> H264Units(const std::string& file, const std::string& scratch) {
  // Writes the stream with start codes whatever the container's own framing was. -y overwrites the
  // scratch file, so one path can serve several calls in turn. A failure yields an empty list,
  // which a caller must not take for a match.
  if (fixtures::Run("ffmpeg -nostdin -v error -y -i " + fixtures::ShellQuote(file) + " -map 0:v:0 -c copy -f h264 " +
                    fixtures::ShellQuote(scratch) + " 2>/dev/null") != 0)
    return {};
  std::ifstream in(scratch, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> units;
  // The explicit length of 3 is needed: built from the bare literal, the string would end at its
  // first zero byte and be empty.
  size_t pos = data.find(std::string("\0\0\1", 3));
  while (pos != std::string::npos) {
    const size_t start = pos + 3;
    size_t next = data.find(std::string("\0\0\1", 3), start);
    // A unit runs up to the next start code, or to the end of the data for the last one. With the
    // bytes 0 0 0 1, the search matches from the second zero, which leaves the first one at the
    // end of this unit for the loop below to remove.
    size_t end = next == std::string::npos ? data.size() : next;
    while (end > start && data[end - 1] == '\0') --end;  // zero bytes of a 4-byte start code
    const std::string unit = data.substr(start, end - start);
    // The low five bits of the first byte are the NAL unit type, and 9 is the access unit
    // delimiter. A first byte of 0x09 is therefore dropped, while 0x65, type 5, is kept.
    if (!unit.empty() && (unit[0] & 0x1f) != 9) units.push_back(unit);
    pos = next;
  }
  return units;
}

class CatalogueOutputs : public TaskListHarness {
 protected:
  // Lists the profiles category by category. The pointers are borrowed from the catalogue, which
  // keeps ownership.
  std::vector<const TProfile*> AllProfiles() const {
    std::vector<const TProfile*> out;
    for (const auto& c : Adapter->Service().General().Categories)
      for (const auto& p : c.Category->Profiles) out.push_back(p.get());
    return out;
  }

  // Converts each source with the profile (and extension, when given) of the same position.
  void ConvertAll(const std::vector<std::string>& sources, const std::vector<const TProfile*>& profiles,
                  const std::vector<std::string>& exts = {}) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers still check
    // that each output exists or compare its contents.
    ASSERT_EQ(List->AddFiles(sources), static_cast<int>(sources.size()));
    // Rows appear in reverse order of the list.
    for (size_t i = 0; i < sources.size(); ++i) {
      // With three sources, source 0 is at row 2 and source 2 at row 0. RowOf applies the same
      // formula when the results are read.
      const int position = static_cast<int>(sources.size() - 1 - i);
      // SetCurrentProfile takes no row, so the row has to be clicked first to receive the profile.
      Click(position);
      Adapter->SetCurrentProfile(*profiles[i]);
      // exts may be shorter than sources or left out. An empty entry keeps the extension that the
      // profile gives.
      if (i < exts.size() && !exts[i].empty()) Row(position).MediaInfo().ExtName = exts[i];
    }
    List->SelectAll();
    ASSERT_TRUE(List->StartConversion());
    ASSERT_TRUE(WaitIdle());
    // EXPECT rather than ASSERT, so that the caller's checks still run and show which profile went
    // wrong.
    EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);
  }
  // count must be the number of sources in the last ConvertAll call, otherwise the index lands on
  // another source's row.
  TTaskRow& RowOf(size_t listIndex, size_t count) const { return Row(static_cast<int>(count - 1 - listIndex)); }
};

}  // namespace

TEST_F(CatalogueOutputs, EveryProfileMakesExactlyItsContainerAndStreamsFromARealRecording) {
  const std::string real = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts");
  ASSERT_FALSE(real.empty()) << "shared recording missing";
  const std::string small = fixtures::Path("small_240p.mts");
  const std::vector<const TProfile*> profiles = AllProfiles();
  std::set<std::string> names;
  for (const TProfile* p : profiles) {
    EXPECT_TRUE(names.insert(p->Name).second) << "two profiles are named " << p->Name;
    EXPECT_TRUE(ExpectedOutputs().count(p->Name)) << "no expected output for " << p->Name;
  }
  // Every catalogue name was looked up in the table above, so equal counts leave no room for a
  // table entry without a profile.
  EXPECT_EQ(names.size(), ExpectedOutputs().size()) << "the table names profiles the catalogue does not have";

  // In batches: every profile of the catalogue at once on a 1080i recording holds several
  // gigabytes of encoder state.
  constexpr size_t kBatch = 10;
  for (size_t first = 0; first < profiles.size(); first += kBatch) {
    // The last batch may be shorter. With the 49 names of the table, the fifth batch starts at 40
    // and ends at min(49, 50), which gives nine profiles.
    const std::vector<const TProfile*> batch(
        profiles.begin() + static_cast<std::ptrdiff_t>(first),
        profiles.begin() + static_cast<std::ptrdiff_t>(std::min(profiles.size(), first + kBatch)));
    std::vector<std::string> sources;
    for (const TProfile* p : batch) sources.push_back(TakesTheSmallFixture(p->Name) ? small : real);
    ConvertAll(sources, batch);

    for (size_t i = 0; i < batch.size(); ++i) {
      const TTaskRow& row = RowOf(i, batch.size());
      SCOPED_TRACE(batch[i]->Name);
      // Guards the row arithmetic: on a wrong row, all the checks below would compare one
      // profile's output with another's expectations.
      ASSERT_EQ(row.MediaInfo().Profile, batch[i]);
      // The state text is compared in the interface's own language and reads "conversion
      // finished".
      EXPECT_EQ(row.Item.StateText, "转换完成");
      ASSERT_TRUE(std::filesystem::exists(row.OutputFile)) << row.OutputFile;
      auto it = ExpectedOutputs().find(batch[i]->Name);
      // The missing entry was already reported before the first batch, so here it only has to be
      // skipped.
      if (it == ExpectedOutputs().end()) continue;
      const TExpectedOutput& expected = it->second;
      EXPECT_EQ(fixtures::ProbeEntry(row.OutputFile, "", "format_name"), expected.Format);
      if (!expected.Brand.empty()) {
        EXPECT_EQ(BrandOf(row.OutputFile), Trimmed(expected.Brand));
      }
      EXPECT_EQ(StreamsOf(row.OutputFile), expected.Streams);
    }
    // Empties the list so that the next batch's SelectAll covers its own rows only.
    List->ClearAll();
  }
}

TEST_F(CatalogueOutputs, DeviceAndSiteProfilesKeepTheirLimits) {
  struct TLimits {
    const char* profile;
    // The iPhone profile appears twice in the table because changing the extension to m4v must
    // also change the brand.
    std::string ext;  // "" = the profile's own
    int maxWidth, maxHeight;
    std::string videoProfile;
    // Level 4.1 therefore reads 41 for H.264 but 123 for H.265, since 4.1 x 30 = 123.
    int maxLevel;  // ffprobe's level: H.264 x10, H.265 x30
    int sampleRate, channels;
    // false only means that the position is not checked, not that the index has to come last.
    bool fastStart;  // promised: the index precedes the media data
    // Empty for Matroska, which skips both the brand and the box checks.
    std::string brand;
  };
  const TLimits table[] = {
      {"iPhone", "", 1920, 1080, "High", 41, 48000, 2, false, "isom"},
      {"iPhone", "m4v", 1920, 1080, "High", 41, 48000, 2, false, "M4V "},
      {"Android", "", 1920, 1080, "High", 41, 48000, 2, false, "isom"},
      {"iPad", "", 1920, 1080, "High", 41, 48000, 2, false, "isom"},
      {"Android-Tablet", "", 1920, 1080, "High", 41, 48000, 2, false, "isom"},
      {"Upload-1080p", "", 1920, 1080, "High", 42, 48000, 2, true, "isom"},
      {"Upload-720p", "", 1280, 720, "High", 42, 48000, 2, true, "isom"},
      // Smart TVs keep the camcorder's own AC-3, 5.1 included.
      {"TV-MKV", "", 1920, 1080, "High", 41, 48000, 6, false, ""},
      {"TV-HEVC", "", 1920, 1080, "Main", 123, 48000, 6, false, "isom"},
  };
  const std::string source = fixtures::Path("ntsc_1080i_51.mts");
  // Three parallel lists, one element per table line, which ConvertAll matches by position.
  std::vector<std::string> sources, exts;
  std::vector<const TProfile*> profiles;
  for (const TLimits& l : table) {
    sources.push_back(source);
    profiles.push_back(&ProfileNamed(l.profile));
    exts.push_back(l.ext);
  }
  ConvertAll(sources, profiles, exts);

  for (size_t i = 0; i < std::size(table); ++i) {
    const TLimits& l = table[i];
    const std::string file = RowOf(i, std::size(table)).OutputFile;
    SCOPED_TRACE(std::string(l.profile) + " " + l.ext + " " + file);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_LE(std::atoi(fixtures::ProbeEntry(file, "v:0", "width").c_str()), l.maxWidth);
    EXPECT_LE(std::atoi(fixtures::ProbeEntry(file, "v:0", "height").c_str()), l.maxHeight);
    // atoi turns an empty probe result into 0, which would pass the upper limit unnoticed. The
    // level gets the same lower bound.
    EXPECT_GT(std::atoi(fixtures::ProbeEntry(file, "v:0", "height").c_str()), 0);
    EXPECT_EQ(fixtures::ProbeEntry(file, "v:0", "profile"), l.videoProfile);
    const int level = std::atoi(fixtures::ProbeEntry(file, "v:0", "level").c_str());
    EXPECT_GT(level, 0);
    EXPECT_LE(level, l.maxLevel);
    EXPECT_EQ(fixtures::ProbeEntry(file, "v:0", "pix_fmt"), "yuv420p");
    EXPECT_EQ(std::atoi(fixtures::ProbeEntry(file, "a:0", "sample_rate").c_str()), l.sampleRate);
    // Exact, unlike the picture size: the phone, tablet and upload profiles must mix the 5.1
    // source down to 2 channels, while the TV profiles must keep all 6.
    EXPECT_EQ(std::atoi(fixtures::ProbeEntry(file, "a:0", "channels").c_str()), l.channels);
    if (!l.brand.empty()) {
      EXPECT_EQ(BrandOf(file), Trimmed(l.brand));
      const auto boxes = TopLevelBoxes(file);
      // Both boxes must be present before at() is called, as it throws for a missing key.
      ASSERT_TRUE(boxes.count("moov") && boxes.count("mdat"));
      if (l.fastStart) {
        EXPECT_LT(boxes.at("moov"), boxes.at("mdat")) << "index not in front";
      }
    }
  }
}

TEST_F(CatalogueOutputs, RemuxCopiesThePacketsAsTheyAre) {
  const std::string source = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts");
  ASSERT_FALSE(source.empty()) << "shared recording missing";
  const std::vector<const TProfile*> profiles = {&ProfileNamed("Remux-MP4"), &ProfileNamed("Remux-MKV"),
                                                 &ProfileNamed("Remux-M2TS")};
  for (const TProfile* p : profiles) EXPECT_TRUE(p->IsStreamCopy()) << p->Name;
  EXPECT_FALSE(ProfileNamed("TV-MKV").IsStreamCopy());  // copies its audio only
  ConvertAll(std::vector<std::string>(profiles.size(), source), profiles);

  const std::string scratch = (OutDir / "units.h264").string();
  const std::vector<std::string> sourceUnits = H264Units(source, scratch);
  const std::vector<std::string> sourceAudio = PacketHashes(source, "a:0");
  // H264Units and PacketHashes return empty lists on failure, and two empty lists compare equal.
  // These minimums stop a failed read of the source from passing as a perfect copy.
  ASSERT_GT(sourceUnits.size(), 30u);
  ASSERT_GT(sourceAudio.size(), 20u);
  const double sourceDuration = std::atof(fixtures::ProbeEntry(source, "", "duration").c_str());
  for (size_t i = 0; i < profiles.size(); ++i) {
    const TTaskRow& row = RowOf(i, profiles.size());
    SCOPED_TRACE(profiles[i]->Name + " " + row.OutputFile);
    // The row's estimate is the source itself.
    EXPECT_EQ(row.Item.SizeText, TPFTools::FormatSize(static_cast<int64_t>(std::filesystem::file_size(source))));
    // Video is compared by NAL unit because containers frame the same units differently, which
    // would change a packet hash. The audio packets are expected to match hash for hash.
    EXPECT_EQ(H264Units(row.OutputFile, scratch), sourceUnits);
    EXPECT_EQ(PacketHashes(row.OutputFile, "a:0"), sourceAudio);
    EXPECT_NEAR(std::atof(fixtures::ProbeEntry(row.OutputFile, "", "duration").c_str()), sourceDuration, 0.05);
    // "tt" is interlaced video with the top field first. A copy has to pass the interlacing on as
    // it is.
    EXPECT_EQ(fixtures::ProbeEntry(row.OutputFile, "v:0", "field_order"), "tt");
    // Seekable: a picture from the middle decodes after a seek.
    EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -ss 0.5 -i " + fixtures::ShellQuote(row.OutputFile) +
                            " -frames:v 1 -f null - 2>/dev/null"),
              0);
  }
}

TEST_F(CatalogueOutputs, TrimmedRemuxStartsAtTheKeyFrameBeforeTheMark) {
  // Key frames every 0.48 s (at 5.285 s, 5.765 s, ...): a mark at 5.7 s cuts at 5.285 s and the
  // end stays at 7.7 s.
  const std::string source = fixtures::Path("long_240p.mts");
  const std::vector<const TProfile*> profiles = {&ProfileNamed("Remux-MP4"), &ProfileNamed("Remux-MKV"),
                                                 &ProfileNamed("Remux-M2TS")};
  ASSERT_EQ(List->AddFiles(std::vector<std::string>(profiles.size(), source)), 3);
  // All three rows hold the same source, so the reverse order of the list does not matter and the
  // row number can pick the profile directly.
  for (int i = 0; i < 3; ++i) {
    Click(i);
    Adapter->SetCurrentProfile(*profiles[static_cast<size_t>(i)]);
    auto trim = std::make_unique<TDurationEft>();
    trim->Enabled = true;
    // Both times are in microseconds: 5.7 s and 2 s, so the marked range ends at 7.7 s.
    trim->StartTime = 5'700'000;
    trim->Duration = 2'000'000;
    Row(i).MediaInfo().DurationEft = std::move(trim);
    // The trim was written straight into the media info, so the row's texts are refreshed by hand
    // before the note is read.
    Row(i).Item.UpdateEstimatedSize();
    EXPECT_EQ(Row(i).Item.TrimNoteText, TVideoItemModel::kKeyFrameTrimNote);
  }
  List->SelectAll();
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);

  // The source picture at the key frame: the first one a copy from there shows.
  const std::string keyFrame =
      Trimmed(fixtures::Capture("ffmpeg -nostdin -v error -ss 5.285 -i " + fixtures::ShellQuote(source) +
                                " -map 0:v:0 -frames:v 1 -f md5 - 2>/dev/null"));
  ASSERT_FALSE(keyFrame.empty());
  for (int i = 0; i < 3; ++i) {
    const std::string file = Row(i).OutputFile;
    SCOPED_TRACE(Row(i).MediaInfo().Profile->Name + " " + file);
    // The interval "%+#1" makes ffprobe read a single packet. Its flags begin with K when it is a
    // key frame.
    const std::string first = Trimmed(fixtures::Capture(
        "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 -read_intervals %+#1 " +
        fixtures::ShellQuote(file)));
    EXPECT_EQ(first.substr(0, 1), "K");
    EXPECT_EQ(Trimmed(fixtures::Capture("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(file) +
                                        " -map 0:v:0 -frames:v 1 -f md5 - 2>/dev/null")),
              keyFrame);
    // From the key frame to the unchanged end: 7.7 - 5.285 = 2.415 s, not the 2 s that were
    // marked. The tolerance leaves room for packets that do not end exactly on the cut.
    EXPECT_NEAR(std::atof(fixtures::ProbeEntry(file, "", "duration").c_str()), 2.415, 0.1);
  }
}

TEST_F(CatalogueOutputs, RemuxKeepsSubtitlesWhereTheContainerHoldsThem) {
  const std::string source = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  ASSERT_FALSE(source.empty()) << "shared recording missing";
  const std::vector<const TProfile*> profiles = {&ProfileNamed("Remux-MP4"), &ProfileNamed("Remux-MKV"),
                                                 &ProfileNamed("Remux-M2TS")};
  ConvertAll(std::vector<std::string>(profiles.size(), source), profiles);
  const std::vector<std::string> pgs = {"h264", "ac3", "hdmv_pgs_subtitle"};
  const std::vector<std::string> noPgs = {"h264", "ac3"};
  // In the order of profiles: the MP4 remux loses the PGS subtitles, while Matroska and M2TS keep
  // them.
  const std::vector<std::vector<std::string>> expected = {noPgs, pgs, pgs};
  for (size_t i = 0; i < profiles.size(); ++i) {
    const std::string file = RowOf(i, profiles.size()).OutputFile;
    SCOPED_TRACE(profiles[i]->Name);
    std::vector<std::string> codecs;
    // Only the codec name is compared, because the tag after the slash depends on the container.
    for (const std::string& s : StreamsOf(file)) codecs.push_back(s.substr(0, s.find('/')));
    EXPECT_EQ(codecs, expected[i]);
  }
  // Dropping a stream must not be silent: a single log line has to name the codec and say that it
  // was left out.
  const bool logged = std::any_of(Log.begin(), Log.end(), [](const std::string& line) {
    return line.find("hdmv_pgs_subtitle") != std::string::npos && line.find("left out") != std::string::npos;
  });
  EXPECT_TRUE(logged) << ::testing::PrintToString(Log);
}

TEST_F(CatalogueOutputs, SizeEstimateFollowsWhatEachEntryCanTell) {
  const std::string source = fixtures::Path("small_240p.mts");  // 2 s
  struct TCase {
    const char* profile;
    std::string size;
  };
  // No conversion runs here. WAV: 48000 x 2 x 16 / 8000 = 192 KB per second, times 2 s and 1024
  // gives 393216 bytes. MP4: 2000 and 128 kbit/s give 250 + 16 = 266 KB per second, or 544768
  // bytes. FLAC, ProRes and DNxHR must show the no-estimate text, and a remux shows the size of
  // its source.
  const TCase cases[] = {
      {"WAV", TPFTools::FormatSize(48000 * 2 * 16 / 8000 * 2 * 1024)},  // PCM from its rate
      {"FLAC", TVideoItemModel::kNoEstimate},
      {"ProRes", TVideoItemModel::kNoEstimate},
      {"DNxHR", TVideoItemModel::kNoEstimate},
      {"Remux-MKV", TPFTools::FormatSize(static_cast<int64_t>(std::filesystem::file_size(source)))},
      {"MP4", TPFTools::FormatSize((2000 / 8 + 128 / 8) * 2 * 1024)},
  };
  ASSERT_EQ(List->AddFiles(std::vector<std::string>(std::size(cases), source)), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    Click(static_cast<int>(i));
    Adapter->SetCurrentProfile(ProfileNamed(cases[i].profile));
    // Choosing the profile must refresh the size text by itself, as nothing here calls
    // UpdateEstimatedSize.
    EXPECT_EQ(Row(static_cast<int>(i)).Item.SizeText, cases[i].size) << cases[i].profile;
  }
}
