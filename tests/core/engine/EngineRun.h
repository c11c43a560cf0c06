// One conversion through the engine on the calling thread, as a task runs it, for the tests of
// single engine behaviours.
#pragma once
#include <filesystem>
#include <string>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"

namespace enginerun {

// A folder for the outputs of one test group, below the fixtures' folder.
inline std::string OutDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(fixtures::Dir()) / name;
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Converts `input` into `output` (replacing it); the error text, empty on success.
inline std::string Convert(const std::string& input, const std::string& output, const TOutputOptions& options) {
  EnsureMediaLibraries();
  std::error_code ec;
  std::filesystem::remove(output, ec);
  TCustomFFmpeg engine;
  engine.Reset();
  std::string error;
  if (!engine.SetInputFile(input, nullptr) || !engine.SetOutputFile(output, &options)) {
    error = engine.LastErrorMessage;
  } else {
    try {
      engine.Transcode();
      if (!engine.Finished()) error = "not finished";
    } catch (const FFmpegException& e) {
      error = e.what();
    }
  }
  engine.CloseCodecsAndFiles();
  return error.empty() && !std::filesystem::exists(output, ec) ? "no output written" : error;
}

}  // namespace enginerun
