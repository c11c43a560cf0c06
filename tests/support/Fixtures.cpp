#include "Fixtures.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fixtures {

namespace {

// 6 s of 352x288 at `rate`: picture `white` is white below its barcode, and the beep starts with it.
std::string SyncRecipe(const std::string& rate, int white, const std::string& video, const std::string& audio) {
  const std::string num = rate == "25" ? "25" : "(30000/1001)";
  return "-f lavfi -i \"color=black:s=352x288:r=" + rate +
         ":d=6,format=yuv420p,geq=lum='if(lt(Y,H/4),if(mod(floor(N/pow(2,floor(8*X/W))),2),235,16),if(eq(N," +
         std::to_string(white) + "),235,16))':cb=128:cr=128\" -f lavfi -i \"aevalsrc='if(between(t," +
         std::to_string(white) + "/" + num + "," + std::to_string(white) + "/" + num +
         "+0.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=6\" " + video + " -pix_fmt yuv420p -c:a " + audio +
         " -b:a 192k -f mpegts %o";
}

// 1 s of `size` with the two ramps; `more` adds filters (a pixel aspect).
std::string RampRecipe(const std::string& size, const std::string& more) {
  return "-f lavfi -i \"color=black:s=" + size +
         ":r=25:d=1,format=yuv420p,geq=lum='16+219*X/W':cb='16+224*Y/H':cr=128" + more +
         "\" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:v libx264 -preset ultrafast -g 12 -b:v 8M "
         "-pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o";
}

const std::map<std::string, std::string>& Recipes() {
  // "%o" is replaced by the output path. Every recipe writes a complete file. The H.264 clips have a
  // key frame about every half second, as camcorder recordings do, so seeking behaves as on them.
  static const std::map<std::string, std::string> recipes = {
      {"avchd_1080i.m2ts",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=3 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=3 "
       "-c:v libx264 -profile:v high -preset ultrafast -g 12 -b:v 8M -flags +ildct+ilme -x264-params "
       "interlaced=1:tff=1 "
       "-pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 -f mpegts -mpegts_m2ts_mode 1 %o"},
      {"ntsc_1080i_51.mts",
       "-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001:duration=3 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=3 "
       "-c:v libx264 -preset ultrafast -g 15 -b:v 8M -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt "
       "yuv420p "
       "-c:a ac3 -b:a 384k -af aformat=channel_layouts=5.1 -f mpegts %o"},
      {"hdv_mpeg2.m2t",
       "-f lavfi -i testsrc2=size=1440x1080:rate=25:duration=3 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=3 "
       "-c:v mpeg2video -b:v 15M -flags +ildct+ilme -top 1 -aspect 16:9 -pix_fmt yuv420p -c:a mp2 -b:a 384k -f mpegts "
       "%o"},
      {"hd_720p50.mts",
       "-f lavfi -i testsrc2=size=1280x720:rate=50:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-c:v libx264 -preset ultrafast -g 24 -b:v 4M -pix_fmt yuv420p -c:a ac3 -b:a 192k -f mpegts %o"},
      {"small_240p.mts",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-c:v libx264 -preset ultrafast -g 12 -b:v 500k -pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o"},
      {"long_240p.mts",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=20 "
       "-c:v libx264 -preset ultrafast -g 12 -b:v 500k -pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o"},
      {"black_240p.mts",
       "-f lavfi -i color=c=black:size=320x240:rate=25:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-c:v libx264 -preset ultrafast -g 12 -b:v 500k -pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o"},
      {"audio_only.mts", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a ac3 -b:a 128k -f mpegts %o"},
      {"program_stream.mts",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=1 "
       "-c:v mpeg2video -c:a mp2 -f mpeg %o"},
      {"tagged.mkv",
       "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v mpeg4 -metadata TIT2=Hello -metadata TPE1=Band "
       "-metadata comment=Note -metadata creation_time=2009-07-09T14:33:35Z -metadata:s:v:0 language=ger "
       "-metadata:s:v:0 TCOM=Writer -f matroska %o"},
      {"still_odd.png",
       "-f lavfi -i \"color=c=0xFF8000:size=65x33:duration=0.04,format=rgb24\" -frames:v 1 -c:v png -f image2 %o"},
      // Interlaced with motion between the fields: each picture weaves two instants of a 50p
      // (59.94p) scene, as a camcorder records them.
      {"motion_1080i25.m2ts",
       "-f lavfi -i testsrc2=size=1920x1080:rate=50:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-vf tinterlace=mode=interleave_top,setfield=tff -c:v libx264 -profile:v high -preset ultrafast -g 12 -bf 2 "
       "-b:v 8M "
       "-flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 "
       "-f mpegts -mpegts_m2ts_mode 1 %o"},
      {"motion_1080i2997.mts",
       "-f lavfi -i testsrc2=size=1920x1080:rate=60000/1001:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-vf tinterlace=mode=interleave_top,setfield=tff -c:v libx264 -preset ultrafast -g 15 -bf 2 -b:v 8M "
       "-flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 384k -ac 2 -f mpegts %o"},
      {"gap_240p.mts",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-vf \"select='not(between(n,10,19))'\" -vsync passthrough "
       "-c:v libx264 -preset ultrafast -g 12 -b:v 500k -pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o"},
      // Seeking: long groups of pictures that open onto the previous one (open GOP), B-frames and
      // a scene that scrolls by 1% of the width per picture, so that every picture differs from
      // its neighbours.
      {"gop4s_1080i.m2ts",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=10 -vf scroll=h=0.01 "
       "-c:v libx264 -profile:v high -preset ultrafast -bf 2 -g 100 -b:v 8M -flags +ildct+ilme -x264-params "
       "interlaced=1:tff=1:open-gop=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 -f mpegts -mpegts_m2ts_mode 1 %o"},
      {"gop4s_240p.mts",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=20 -vf scroll=h=0.01 "
       "-c:v libx264 -preset ultrafast -bf 2 -g 100 -b:v 500k -x264-params open-gop=1 -pix_fmt yuv420p "
       "-c:a ac3 -b:a 128k -f mpegts %o"},
      {"hdv_gop15.m2t",
       "-f lavfi -i testsrc2=size=1440x1080:rate=25:duration=6 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=6 -vf scroll=h=0.01 "
       "-c:v mpeg2video -g 15 -bf 2 -b:v 15M -flags +ildct+ilme -top 1 -aspect 16:9 -pix_fmt yuv420p -c:a mp2 "
       "-b:a 384k -f mpegts %o"},
      // Lip-sync: one white picture and a 1 kHz beep that start at the same instant (3 s, or the
      // 90th picture at 29.97 fps), every picture numbered by a barcode in its top quarter (see
      // PictureNumber), key pictures every 15.
      {"sync_h264_25p.mts", SyncRecipe("25", 75, "-c:v libx264 -preset ultrafast -g 15 -bf 2 -sc_threshold 0", "ac3")},
      {"sync_h264_2997i.mts", SyncRecipe("30000/1001", 90,
                                         "-c:v libx264 -preset ultrafast -g 15 -bf 2 -sc_threshold 0 -flags "
                                         "+ildct+ilme -x264-params interlaced=1:tff=1",
                                         "ac3")},
      {"sync_mpeg2_25i.mts",
       SyncRecipe("25", 75, "-c:v mpeg2video -g 15 -bf 2 -b:v 4M -flags +ildct+ilme -top 1", "mp2")},
      {"sync_mpeg2_2997p.mts", SyncRecipe("30000/1001", 90, "-c:v mpeg2video -g 15 -bf 2 -b:v 4M", "mp2")},
      // Crop: the luma rises from left to right and the blue difference from top to bottom, so a
      // picture's edges tell where in the source they are (RampColumnPercent, RampRowPercent).
      {"ramp_1080p.mts", RampRecipe("1920x1080", "")},
      {"ramp_1440x1080.mts", RampRecipe("1440x1080", ",setsar=4/3")},
      // Luma ramps along the edges of a black picture, so a white watermark in a corner stands
      // out: left to right in the middle rows of the left and right fifths, top to bottom in the
      // middle columns of the top and bottom fifths. 640x360, 6 s.
      {"edge_ramps_360p.mts",
       "-f lavfi -i \"color=black:s=640x360:r=25:d=6,format=yuv420p,geq=lum='if(between(Y,0.2*H,0.8*H)*(lt(X,0.2*W)+"
       "gt(X,0.8*W)),16+219*X/W,if(between(X,0.2*W,0.8*W)*(lt(Y,0.2*H)+gt(Y,0.8*H)),16+219*Y/H,16))':cb=128:cr=128\" "
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -c:v libx264 -preset ultrafast -g 12 -b:v 2M "
       "-pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o"},
      {"clock_jump.mts",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
       "sine=frequency=440:sample_rate=48000:duration=2 "
       "-vf \"setpts='if(gte(T,1),PTS+30/TB,PTS)'\" -af \"asetpts='if(gte(T,1),PTS+30/TB,PTS)'\" "
       "-c:v libx264 -preset ultrafast -g 12 -b:v 500k -pix_fmt yuv420p -c:a ac3 -b:a 128k -f mpegts %o"},
  };
  return recipes;
}

std::recursive_mutex gMutex;  // recursive: a copied fixture generates its original first

std::string Generate(const std::string& name, const fs::path& out) {
  const fs::path tmp = out.string() + ".tmp" + std::to_string(::getpid());
  if (name == "zero.mts") {
    std::ofstream(tmp, std::ios::binary);
  } else if (name == "truncated.mts") {
    const std::string src = Path("small_240p.mts");
    std::ifstream in(src, std::ios::binary);
    std::string data(40 * 1024, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    std::ofstream(tmp, std::ios::binary).write(data.data(), in.gcount());
  } else if (name == "中文 名字 'q'.mts") {
    fs::copy_file(Path("small_240p.mts"), tmp, fs::copy_options::overwrite_existing);
  } else {
    auto it = Recipes().find(name);
    if (it == Recipes().end()) throw std::runtime_error("unknown fixture " + name);
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + it->second;
    cmd.replace(cmd.find("%o"), 2, ShellQuote(tmp.string()));
    if (Run(cmd) != 0) throw std::runtime_error("fixture generation failed: " + cmd);
  }
  fs::rename(tmp, out);  // atomic: parallel test programs never see a half-written fixture
  return out.string();
}

}  // namespace

std::string Dir() {
  // One folder per version of the recipes, so a changed recipe never serves a stale file.
  std::string all;
  for (const auto& [name, recipe] : Recipes()) all += name + '\n' + recipe + '\n';
  char tag[32];
  std::snprintf(tag, sizeof tag, "r%016zx", std::hash<std::string>{}(all));
  const fs::path dir = fs::path(MTS_STAGE_DIR).parent_path() / "fixtures" / tag;
  fs::create_directories(dir);
  return dir.string();
}

std::string Path(const std::string& name) {
  std::lock_guard lock(gMutex);
  const fs::path out = fs::path(Dir()) / name;
  if (fs::exists(out)) return out.string();
  return Generate(name, out);
}

std::string RealMedia(const std::string& fileName) {
  const fs::path p = fs::path(MTS_TEST_MEDIA_DIR) / "real" / fileName;
  return fs::exists(p) ? p.string() : std::string();
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string ProbeEntry(const std::string& file, const std::string& stream, const std::string& entry) {
  std::string cmd = "ffprobe -v error ";
  if (!stream.empty())
    cmd += "-select_streams " + stream + " -show_entries stream=" + entry;
  else
    cmd += "-show_entries format=" + entry;
  cmd += " -of default=nw=1:nk=1 " + ShellQuote(file) + " 2>/dev/null";
  std::string out = Capture(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const auto nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

std::vector<std::int64_t> PicturePositions(const std::string& file) {
  const double start = std::atof(ProbeEntry(file, "", "start_time").c_str());
  const std::string out = Capture(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
      "-of csv=p=0 " +
      ShellQuote(file));
  std::vector<std::int64_t> positions;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "N/A") positions.push_back(std::llround((std::atof(line.c_str()) - start) * 1e6));
  return positions;
}

std::size_t PictureAt(const std::vector<std::int64_t>& positions, std::int64_t target) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i] <= target + 1) index = i;
  return index;
}

}  // namespace fixtures
