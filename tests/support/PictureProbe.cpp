/*
 * Measures media files by running the ffmpeg tools as child processes and parsing what they print,
 * either raw picture bytes or lines of text. Decoded pictures feed the barcode and ramp readers,
 * while filter metadata gives the instants of the white picture and the beep. TrimProblems joins
 * both: it compares an output's first picture number and its sync times with the facts of the
 * source, which are measured once and kept.
 */
#include "PictureProbe.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "Fixtures.h"

namespace fixtures {

namespace {

// Runs `filters` over one stream of `file` in the container's clock and calls `entry` with the
// time and value of every frame's metadata line `key`.
template <typename Entry>
void ForEachMetadata(const std::string& file, const std::string& stream, const std::string& filters,
                     const std::string& key, Entry entry) {
  const bool video = stream[0] == 'v';
  const std::string print = video ? "metadata" : "ametadata";
  // -copyts keeps the container's time stamps, so times from the separate video and audio runs
  // share one clock and can be subtracted.
  std::istringstream lines(Capture("ffmpeg -nostdin -v error -copyts -i " + ShellQuote(file) + " -map 0:" + stream +
                                   (video ? " -vf \"" : " -af \"") + filters + "," + print + "=print:key=" + key +
                                   ":file=-\" -f null - 2>/dev/null"));
  std::string line;
  double time = -1;
  // A frame's pts_time line comes before its key line, so the last time read belongs to the value
  // that follows.
  while (std::getline(lines, line)) {
    const auto at = line.find("pts_time:");
    if (at != std::string::npos) time = std::strtod(line.c_str() + at + 9, nullptr);
    const auto eq = line.find(key + "=");
    if (eq != std::string::npos) entry(time, std::strtod(line.c_str() + eq + key.size() + 1, nullptr));
  }
}

}  // namespace

TYuvPicture DecodePicture(const std::string& file, int index) {
  TYuvPicture p;
  p.Width = std::atoi(ProbeEntry(file, "v:0", "width").c_str());
  p.Height = std::atoi(ProbeEntry(file, "v:0", "height").c_str());
  if (p.Width <= 0 || p.Height <= 0) return {};
  // The comma inside eq() is escaped because it would otherwise end the filter. Picture 0 needs no
  // filter, as -frames:v 1 already stops after it.
  const std::string select = index > 0 ? " -vf \"select=eq(n\\," + std::to_string(index) + ")\" -vsync 0" : "";
  const std::string raw = Capture("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " -map 0:v:0" + select +
                                  " -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
  const size_t luma = static_cast<size_t>(p.Width) * p.Height;
  // Chroma sizes round up for odd pictures: 65x33 has 2145 luma bytes and 33 x 17 = 561 in each
  // chroma plane.
  const size_t chroma = static_cast<size_t>((p.Width + 1) / 2) * ((p.Height + 1) / 2);
  if (raw.size() < luma + 2 * chroma) return {};
  p.Y = raw.substr(0, luma);
  p.U = raw.substr(luma, chroma);
  p.V = raw.substr(luma + chroma, chroma);
  return p;
}

// Samples the middle of each block, halfway down the top quarter: at width 352, block 0 is read at
// x = 22 and block 1 at x = 66.
int PictureNumber(const TYuvPicture& picture) {
  int number = 0;
  for (int k = 0; k < 8; ++k)
    if (picture.LumaAt((2 * k + 1) * picture.Width / 16, picture.Height / 8) > 128) number |= 1 << k;
  return number;
}

double RampColumnPercent(const TYuvPicture& picture, int x) {
  double sum = 0;
  const int from = picture.Height / 4, to = 3 * picture.Height / 4;
  for (int y = from; y < to; ++y) sum += picture.LumaAt(x, y);
  // Limited-range luma spans 16 to 235, so a mean of 125.5 gives 50 percent.
  return (sum / (to - from) - 16) / 219 * 100;
}

double RampRowPercent(const TYuvPicture& picture, int y) {
  const int width = (picture.Width + 1) / 2;
  double sum = 0;
  const int from = width / 4, to = 3 * width / 4;
  for (int x = from; x < to; ++x) sum += picture.BlueAt(x, y / 2);
  // Chroma spans 16 to 240, hence 224 here; a mean of 128 gives 50 percent.
  return (sum / (to - from) - 16) / 224 * 100;
}

double LumaRampRowPercent(const TYuvPicture& picture, int y) {
  double sum = 0;
  const int from = picture.Width / 4, to = 3 * picture.Width / 4;
  for (int x = from; x < to; ++x) sum += picture.LumaAt(x, y);
  return (sum / (to - from) - 16) / 219 * 100;
}

TSyncTimes MeasureSync(const std::string& file) {
  TSyncTimes t;
  // The crop drops the top quarter, so bright barcode blocks cannot raise the average luma.
  ForEachMetadata(file, "v:0", "crop=iw:ih*3/4:0:ih/4,signalstats", "lavfi.signalstats.YAVG",
                  [&](double time, double luma) {
                    if (t.FirstPicture < 0) t.FirstPicture = time;
                    if (t.White < 0 && luma > 128) t.White = time;
                  });
  // Blocks of 48 samples last 1 ms at 48 kHz, and the reset gives each block its own peak.
  ForEachMetadata(file, "a:0", "asetnsamples=48,astats=metadata=1:reset=1", "lavfi.astats.Overall.Peak_level",
                  [&](double time, double level) {
                    if (t.FirstSound < 0) t.FirstSound = time;
                    if (t.Beep < 0 && level > -20) t.Beep = time;
                  });
  return t;
}

namespace {

// What a sync fixture is, read once per test program.
struct TSourceFacts {
  std::vector<std::int64_t> Positions;
  std::vector<int> KeyPictures;  // display order
  TSyncTimes Sync;
};

const TSourceFacts& FactsOf(const std::string& source) {
  static std::map<std::string, TSourceFacts> facts;
  // References to map entries stay valid when later sources are added, so callers may keep the
  // result.
  auto [it, added] = facts.try_emplace(source);
  if (!added) return it->second;
  TSourceFacts& f = it->second;
  f.Positions = PicturePositions(source);
  std::istringstream keys(
      Capture("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + ShellQuote(source)));
  std::string line;
  for (int index = 0; std::getline(keys, line);) {
    if (line.empty()) continue;  // a frame with side data ends its line twice
    if (line[0] == '1') f.KeyPictures.push_back(index);
    ++index;
  }
  f.Sync = MeasureSync(source);
  return f;
}

}  // namespace

std::string TrimProblems(const std::string& source, const std::string& output, std::int64_t startUs, bool copied) {
  std::ostringstream problems;
  const TSourceFacts& facts = FactsOf(source);
  int expected = static_cast<int>(PictureAt(facts.Positions, startUs));
  if (copied) {
    // The key picture at or before it.
    int key = 0;
    // Key pictures are in ascending order, so the last match is the nearest: with keys 0, 15 and
    // 30, picture 40 gives 30.
    for (int k : facts.KeyPictures)
      if (k <= expected) key = k;
    expected = key;
  }
  const int first = PictureNumber(DecodePicture(output));
  if (copied ? first != expected : std::abs(first - expected) > 1)
    problems << "first picture " << first << ", expected " << expected << "; ";
  const TSyncTimes& in = facts.Sync;
  const TSyncTimes out = MeasureSync(output);
  // An instant not found stays -1 and would make the offset meaningless, so this is tested first.
  if (out.White < 0 || out.Beep < 0) {
    problems << "no white picture or no beep in the output; ";
  } else if (std::abs(out.OffsetMs() - in.OffsetMs()) > 20) {
    problems << "picture minus sound " << out.OffsetMs() << " ms, the source's " << in.OffsetMs() << " ms; ";
  }
  // The sound starts with the picture; a copy cannot cut a sound frame, so the one that sounds
  // with the first picture starts it.
  const bool soundStarts = copied
                               ? out.FirstSound <= out.FirstPicture + 0.001 && out.FirstSound > out.FirstPicture - 0.05
                               : std::abs(out.FirstSound - out.FirstPicture) <= 0.05;
  // A copy's sound may lead the picture by less than 50 ms but trail it by at most 1 ms; otherwise
  // 50 ms either way is accepted.
  if (!soundStarts)
    problems << "sound starts at " << out.FirstSound << " s, the picture at " << out.FirstPicture << " s; ";
  return problems.str();
}

}  // namespace fixtures
