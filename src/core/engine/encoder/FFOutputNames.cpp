/*
 * Derives an output's in-progress name by putting a marker before the last extension, and
 * recognises and lists such names by the same rule. It only inspects the file system; the task
 * opens the returned name and renames it later.
 */
#include "engine/encoder/FFOutputNames.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".partial";

// "unicode:utf8:...", "pipe:1", "http://...": a protocol before the first slash.
bool IsAddress(const std::string& name) {
  // Without a slash the second find gives npos, the largest value, so "pipe:1" counts as an
  // address while "dir/a:b.mp4" does not.
  const auto colon = name.find(':');
  return colon != std::string::npos && colon < name.find('/');
}

}  // namespace

std::string TemporaryOutputName(const std::string& finalName) {
  if (finalName.empty() || IsAddress(finalName)) return {};
  const fs::path path(finalName);
  const std::string name = path.filename().string();
  if (name.empty() || name.find('%') != std::string::npos) return {};
  std::error_code ec;
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return {};
  // The status is that of a link itself, so an existing symbolic link is refused even when it
  // points to a regular file; a missing file passes.
  const auto status = fs::symlink_status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return {};
  const std::string ext = path.extension().string();
  const std::string stem = name.substr(0, name.size() - ext.size());
  return (path.parent_path() / (stem + kMarker + ext)).string();
}

bool IsTemporaryOutputName(const std::string& fileName) {
  const std::string ext = fs::path(fileName).extension().string();
  // An output without extension, "clip", became "clip.partial", where the marker is itself the
  // extension.
  if (ext == kMarker) return fileName.size() > ext.size();
  const std::string stem = fileName.substr(0, fileName.size() - ext.size());
  const std::string marker = kMarker;
  return stem.size() > marker.size() && stem.compare(stem.size() - marker.size(), marker.size(), marker) == 0;
}

std::vector<std::string> FindTemporaryOutputs(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // A failed step ends the loop and keeps the names found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsTemporaryOutputName(name) && it->is_regular_file(ec)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}
