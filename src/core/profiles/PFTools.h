// Application folders and the small formatting helpers every window uses: time and size
// texts, random names, the extraction of a value from a report, and the media-file search of
// a folder tree. Stateless; every operation may be called on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TInputOptions;
struct TOutputOptions;

class TPFTools {
 public:
  // Media-library folder below AppDir (no trailing separator).
  static constexpr const char* LibDirName = "LibAV";
  // Catalogue folder below AppDir, and its index file.
  static constexpr const char* ProfileDirName = "Profile/";
  static constexpr const char* ProfileIndexName = "general.xml";
  // Name of the default output folder inside the user's documents folder.
  static constexpr const char* OutputFolderName = "Video Converter";

  // The process's current working directory followed by "/".
  static std::string CurrentAppDir();
  // The program folder, base of Profile/, Resource/, Skin/ and LibAV/, followed by "/": the working
  // directory when it holds the catalogue (a start from the program folder, or from a folder with
  // a catalogue of one's own), else the executable's folder when it holds it (the build tree),
  // else the installation's data folder beside the executable's folder (../share/mtsconverter:
  // installed or unpacked package). The working directory when none holds it, so the catalogue
  // load reports what is missing there.
  static std::string ProgramDir();
  // The same choice for a given working directory and executable (absolute paths).
  static std::string ProgramDirFor(const std::string& workingDir, const std::string& executable);
  // The user's documents folder: $XDG_DOCUMENTS_DIR, else its entry in
  // $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default), else $HOME/Documents.
  static std::string DocumentsDir();
  // DocumentsDir() + "/Video Converter".
  static std::string DefaultOutputDir();

  // "%.2d:%.2d:%.2d.%.3d" of hours (not reduced), minutes, seconds and truncated
  // milliseconds of a time in microseconds.
  static std::string FormatTime(int64_t microseconds);
  // Two decimals and TB, GB, MB or KB; empty below 1024 bytes and for negative sizes.
  static std::string FormatSize(int64_t bytes);
  // The part of text after the first key and before the next terminator; empty when the key
  // or the terminator is missing.
  static std::string ExtractBetween(std::string_view text, std::string_view key, std::string_view terminator);
  // 16 (RandomName) or 4 (RandomSuffix) letters drawn from A-Z and a-z.
  static std::string RandomName();
  static std::string RandomSuffix();
  // Full paths of the files below folder (recursively, in directory order) whose
  // upper-cased extension, dot included, occurs anywhere in the upper-cased extension list
  // (for example a file-open filter text such as "Video (*.mts;*.m2ts)|*.mts;*.m2ts").
  // A missing or unreadable folder contributes nothing.
  static std::vector<std::string> FindFiles(std::string_view folder, std::string_view extensionList);

  // Set the engine's option records to their defaults (engine/options/FFOptions.h).
  static void ResetInputOptions(TInputOptions& options);
  static void ResetOutputOptions(TOutputOptions& options);
};
