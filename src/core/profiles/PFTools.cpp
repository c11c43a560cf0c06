/*
 * Finds the folders the program works with, turns times and sizes into display text and collects
 * media files. Each folder lookup tries its sources in a fixed order and ends in a fallback. The
 * filesystem calls report through error codes instead of exceptions, so a missing folder or
 * unreadable link just leads to the next choice or an empty result. The file search prepares its
 * folder and extension list once, then recurses with one set of visited folders per call. The
 * random generator and its lock are the state kept between calls.
 */
#include "profiles/PFTools.h"

#include "BuildConfig.h"
#include "engine/options/FFOptions.h"

#include <pwd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The cast keeps UTF-8 bytes from 0x80 up from counting as blank where char is signed; control
// characters count as blank like the space.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The result is a view into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // An unset or empty HOME falls back to the account's entry in the user database.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Reads XDG_DOCUMENTS_DIR="..." from user-dirs.dirs; "$HOME" at the start is expanded.
std::string DocumentsFromUserDirs(const std::string& home) {
  std::string configHome;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c)
    configHome = c;
  else if (!home.empty())
    configHome = home + "/.config";
  else
    return {};
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    std::string_view v = Trim(line);
    if (v.substr(0, key.size()) != key) continue;
    v.remove_prefix(key.size());
    // A lone quote is both front and back, so without the length test size minus 2 would wrap
    // around.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string value(v);
    // With home /home/u, $HOME/Docs becomes /home/u/Docs: the five characters of $HOME are dropped
    // and the rest is kept.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // Only absolute paths are valid in this file; anything else is ignored.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string RandomLetters(int count) {
  // One process-wide generator, seeded once, so names differ between runs.
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive: 0 to 51 covers the 52 letters and stays short of the terminating
  // zero at index 52.
  std::uniform_int_distribution<int> pick(0, 51);
  // Each draw changes the shared generator, so the whole name is drawn under the lock.
  std::lock_guard guard(lock);
  std::string out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(kLetters[pick(generator)]);
  return out;
}

// The folder must end with "/" because entry names are appended to it directly, and upperList must
// already be in upper case.
void FindFilesIn(const std::string& folder, const std::string& upperList, std::set<fs::path>& visited,
                 std::vector<std::string>& out) {
  std::error_code ec;
  // A folder reached twice (through a symbolic link) is searched only once, so link cycles end.
  fs::path real = fs::canonical(folder, ec);
  if (ec || !visited.insert(real).second) return;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    const std::string full = folder + name;
    // Its own error code keeps a failed test of one entry from ending the loop; such an entry is
    // then judged by its extension like a file.
    std::error_code dirEc;
    if (fs::is_directory(full, dirEc)) {
      FindFilesIn(full + "/", upperList, visited, out);
      continue;
    }
    const std::string ext = it->path().extension().string();
    // The dot is part of the search text: clip.ts gives ".TS", which does not occur in "*.MTS",
    // while clip.mts gives ".MTS", which does.
    if (!ext.empty() && upperList.find(UpperAscii(ext)) != std::string::npos) out.push_back(full);
  }
}

}  // namespace

std::string TPFTools::CurrentAppDir() {
  std::error_code ec;
  std::string dir = fs::current_path(ec).string();
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

std::string TPFTools::ProgramDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link is passed on as an empty executable, for which ProgramDirFor returns the
  // working directory.
  return ProgramDirFor(CurrentAppDir(), ec ? std::string() : exe.string());
}

std::string TPFTools::ProgramDirFor(const std::string& workingDir, const std::string& executable) {
  auto holdsCatalogue = [](const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / ProfileDirName / ProfileIndexName, ec);
  };
  auto withSlash = [](const fs::path& dir) {
    std::string s = dir.lexically_normal().string();
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
  };
  if (holdsCatalogue(workingDir) || executable.empty()) return withSlash(workingDir);
  const fs::path exeDir = fs::path(executable).parent_path();
  if (holdsCatalogue(exeDir)) return withSlash(exeDir);
  // Normalising folds the step up: /opt/app/bin with ../share/mtsconverter becomes
  // /opt/app/share/mtsconverter. This works on the text alone and follows no links.
  const fs::path installed = (exeDir / MTS_DATA_DIR_FROM_BIN).lexically_normal();
  if (holdsCatalogue(installed)) return withSlash(installed);
  return withSlash(workingDir);
}

std::string TPFTools::DocumentsDir() {
  if (const char* d = std::getenv("XDG_DOCUMENTS_DIR"); d && *d) return d;
  const std::string home = HomeDir();
  if (std::string fromFile = DocumentsFromUserDirs(home); !fromFile.empty()) return fromFile;
  return home + "/Documents";
}

std::string TPFTools::DefaultOutputDir() {
  std::string dir = DocumentsDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // All trailing slashes were cut above except for the root itself, so exactly one separator
  // precedes the folder name: /home/u/Docs// gives /home/u/Docs/Video Converter.
  if (dir != "/") dir.push_back('/');
  return dir + OutputFolderName;
}

// 3723456789 microseconds are 3723 whole seconds, so 1 hour, 2 minutes and 3 seconds; the
// remaining 456789 microseconds give 456 milliseconds: 01:02:03.456.
std::string TPFTools::FormatTime(int64_t t) {
  const int64_t seconds = t / 1000000;
  const int64_t hours = seconds / 60 / 60;
  const int64_t minutes = (seconds / 60) % 60;
  const int64_t secs = seconds % 60;
  const int64_t millis = ((t % 1000000) * 1000) / 1000000;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, hours, minutes, secs, millis);
  return buf;
}

// The unit is chosen from the byte count before rounding: 1536 gives 1.50KB, and 1048575, one byte
// short of a megabyte, gives 1024.00KB.
std::string TPFTools::FormatSize(int64_t n) {
  const double x = static_cast<double>(n);
  const char* format = nullptr;
  double value = 0;
  if (n > (int64_t{1} << 40)) {
    value = x / 1099511627776.0;
    format = "%.2fTB";
  } else if (n >= (int64_t{1} << 30)) {
    value = x / 1073741824.0;
    format = "%.2fGB";
  } else if (n >= (int64_t{1} << 20)) {
    value = x / 1048576.0;
    format = "%.2fMB";
  } else if (n >= 1024) {
    value = x / 1024.0;
    format = "%.2fKB";
  } else
    return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

std::string TPFTools::ExtractBetween(std::string_view text, std::string_view key, std::string_view terminator) {
  // An empty key starts at the beginning of the text. The terminator is searched only behind the
  // key, so earlier occurrences do not matter.
  const size_t at = key.empty() ? 0 : text.find(key);
  if (at == std::string_view::npos || terminator.empty()) return {};
  const std::string_view rest = text.substr(at + key.size());
  const size_t end = rest.find(terminator);
  if (end == std::string_view::npos) return {};
  return std::string(rest.substr(0, end));
}

std::string TPFTools::RandomName() { return RandomLetters(16); }
std::string TPFTools::RandomSuffix() { return RandomLetters(4); }

std::vector<std::string> TPFTools::FindFiles(std::string_view folder, std::string_view extensionList) {
  std::vector<std::string> out;
  std::string dir(Trim(folder));
  // Without this return a blank folder name would become "/" below and the search would walk the
  // whole file system.
  if (dir.empty()) return out;
  if (dir.back() != '/') dir.push_back('/');
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  std::set<fs::path> visited;
  FindFilesIn(dir, UpperAscii(extensionList), visited, out);
  return out;
}

// The leading :: selects the engine's free function; without it the member would find itself by
// name.
void TPFTools::ResetInputOptions(TInputOptions& options) { ::ResetInputOptions(options); }
void TPFTools::ResetOutputOptions(TOutputOptions& options) { ::ResetOutputOptions(options); }
