// Linked into every window test program: before anything runs, the user's configuration folder
// ($XDG_CONFIG_HOME, where Qt keeps the settings) becomes an empty folder of this run's own, removed
// when the program ends. Folders a real user, or an earlier run, left remembered never reach a test,
// and no test writes into the real user's settings.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class TFreshConfigHome {
 public:
  TFreshConfigHome() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "mts-test-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    FDir = pattern;
    ::setenv("XDG_CONFIG_HOME", FDir.c_str(), 1);
  }
  ~TFreshConfigHome() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

 private:
  std::string FDir;
};

const TFreshConfigHome kFreshConfigHome;

}  // namespace
