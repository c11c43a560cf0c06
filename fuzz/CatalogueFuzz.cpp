// Fuzzes the catalogue loader: a temporary catalogue of valid files is set up once; each input
// replaces one of its files (chosen by the first byte) and the whole catalogue is loaded.
// A load must end with a result or EProfileLoadError, never a crash, hang or leak.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "profiles/PfDataService.h"

namespace {

// Runs the catalogue loader on damaged files inside an otherwise valid catalogue. The initializer
// writes kFiles below gBase once per process, and each input then overwrites one of them, loads
// everything and puts the valid text back. That last step keeps inputs independent, so a failing
// one can be replayed alone.
struct TFile {
  const char* rel;
  const char* text;
};

// Paths are relative to "Profile/". The files form a chain: general.xml names p/p.xml, which names
// v.xml and a.xml.
const TFile kFiles[] = {
    {"general.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><g><name>n</name><catalog>"
     "<c name=\"a\" icon=\"0\" viewname=\"视频\"><p href=\"p/p.xml\"/></c></catalog></g>"},
    {"p/p.xml",
     "<?xml version=\"1.0\"?><p unique_id=\"1\"><name>N</name><full_name>F</full_name><desc>D</desc>"
     "<icon>I</icon><catalog>C</catalog><ext_name items=\"mp4,mkv\">mp4</ext_name>"
     "<vcodec default=\"V\"><e href=\"v.xml\" name=\"V\"><size items=\"a\" item_data=\"1x1\">1x1</size>"
     "<frame_rate items=\"x\" item_data=\"25\">25</frame_rate></e></vcodec>"
     "<acodec default=\"A\"><e href=\"a.xml\" name=\"A\"><bitrate>64K</bitrate></e></acodec><metadata/></p>"},
    {"v.xml",
     "<?xml version=\"1.0\"?><d><vcodec><codec>libx264</codec><size items=\"a,b\" item_data=\"1x1,2x2\">1x1</size>"
     "<bitrate items=\"1K,2K\">1K</bitrate><frame_rate items=\"25\" item_data=\"25\">25</frame_rate>"
     "<zoom items=\"z\" item_data=\"z\">z</zoom><aspect items=\"16:9\" item_data=\"16:9\">16:9</aspect>"
     "<level items=\"1\">1</level><same_quality>1</same_quality><pass/></vcodec></d>"},
    {"a.xml",
     "<?xml version=\"1.0\"?><d><acodec><codec>aac</codec><bitrate items=\"64K\">64K</bitrate>"
     "<sample_rate items=\"48000\">48000</sample_rate><channels items=\"s\" item_data=\"2\">2</channels>"
     "<cbrorvbr items=\"c\">c</cbrorvbr><vbrquality items=\"1\">1</vbrquality></acodec></d>"},
};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

// Ends with a slash once set, and stays empty until the folder exists, which Cleanup checks.
std::string gBase;

// The temporary stream closes at the end of the statement, so the content is written out before
// the loader opens the file.
void WriteFile(const std::string& path, const char* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data, static_cast<std::streamsize>(size));
}

// Runs at exit; the error_code overload keeps a failed removal from throwing there.
void Cleanup() {
  std::error_code ec;
  if (!gBase.empty()) std::filesystem::remove_all(gBase, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mts-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  if (!mkdtemp(pattern.data())) abort();
  gBase = pattern + "/";
  std::filesystem::create_directories(gBase + "Profile/p");
  for (const TFile& f : kFiles) WriteFile(gBase + "Profile/" + f.rel, f.text, std::char_traits<char>::length(f.text));
  atexit(Cleanup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // With four files, a first byte of 6 gives 6 % 4 = 2, which is v.xml. The remaining bytes become
  // its content, so a one-byte input leaves the file empty.
  const TFile& target = kFiles[data[0] % kFileCount];
  const std::string path = gBase + "Profile/" + target.rel;
  WriteFile(path, reinterpret_cast<const char*>(data + 1), size - 1);
  // Only EProfileLoadError is caught; another exception type escapes and the fuzzer reports it as
  // a crash.
  try {
    TPfDataService service(gBase);
    service.LoadCatalogue("Profile/", "general.xml");
  } catch (const EProfileLoadError& e) {
    if (!*e.what()) abort();  // every failure carries a message
  }
  WriteFile(path, target.text, std::char_traits<char>::length(target.text));
  return 0;
}
