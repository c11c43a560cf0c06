// A temporary folder tree for catalogue and file-search tests; removed with the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class TTempTree {
 public:
  TTempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mts-profiles-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
  }
  ~TTempTree() {
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  TTempTree(const TTempTree&) = delete;
  TTempTree& operator=(const TTempTree&) = delete;

  // The root with a trailing "/".
  std::string Dir() const { return FRoot.string() + "/"; }

  // Writes bytes to root/rel, creating folders on the way.
  void Write(const std::string& rel, const std::string& bytes) const {
    const auto path = FRoot / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(FRoot / rel); }

 private:
  std::filesystem::path FRoot;
};
