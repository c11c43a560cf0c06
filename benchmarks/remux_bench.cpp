// One lossless remux with the catalogue's remux profile, set up as a task row would be: the
// profile assigned to an item, the option records from the options builder, one engine run.
// Prints the wall-clock seconds of the conversion (set-up included).
//   remux_bench <program folder> <profile name> <input> <output folder>
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"
#include "medialib/FFLoader.h"
#include "profiles/PfDataService.h"
#include "tasks/MediaInfo.h"
#include "tasks/OptionsBuilder.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <program folder> <profile name> <input> <output folder>\n", argv[0]);
    return 2;
  }
  const std::string appDir = argv[1], profileName = argv[2], input = argv[3], outdir = argv[4];
  TPfDataService catalogue(appDir);
  catalogue.LoadCatalogue("Profile/", "general.xml");
  const TProfile* profile = nullptr;
  for (const auto& c : catalogue.General().Categories)
    for (const auto& p : c.Category->Profiles)
      if (p->Name == profileName) profile = p.get();
  if (!profile) {
    std::fprintf(stderr, "no profile %s\n", profileName.c_str());
    return 2;
  }
  if (!FFLoader().LoadLibraries(kEngineLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  TVideoItemModel row(nullptr);
  row.AssignProfile(*profile);
  TMediaInfo& item = row.MediaInfo();
  item.SourceName = "bench";
  TInputOptions in;
  TOutputOptions out;
  std::string error;
  BuildInputOptions(item, input, "", in);
  if (!BuildOutputOptions(item, outdir, "BNCH", out, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  TCustomFFmpeg engine;
  engine.Reset();
  if (!engine.SetInputFile(input, &in) || !engine.SetOutputFile(out.FileName, &out)) {
    std::fprintf(stderr, "set-up failed: %s\n", engine.LastErrorMessage.c_str());
    return 1;
  }
  int status = 0;
  try {
    engine.Transcode();
  } catch (const FFmpegException& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    status = 1;
  }
  engine.CloseCodecsAndFiles();
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return status;
}
