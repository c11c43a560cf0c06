// Every test program works in the staged folder of its build (MTS_STAGE_DIR, where the programs
// and the catalogue, resources and media libraries sit), wherever it was started from: the
// product finds its run-time folders below the working directory, so a test program started in
// another folder would otherwise meet a missing catalogue (and a window test its error box).
// Done before main, so that no test and no test framework sees another working directory.
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

bool EnterStageDir() {
  std::error_code ec;
  std::filesystem::current_path(MTS_STAGE_DIR, ec);
  if (ec) std::fprintf(stderr, "cannot enter the staged folder %s: %s\n", MTS_STAGE_DIR, ec.message().c_str());
  return !ec;
}

const bool kInStageDir = EnterStageDir();

}  // namespace
