// A card's worth of recordings through the converter: tasks admitted a few at a time, and
// outputs that a killed converter cannot leave under a final name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "Fixtures.h"

namespace fs = std::filesystem;

namespace {

// Emptied on each call, since the tests count the files of the output folder and leftovers of an
// earlier run would be counted too. A second call with the same name therefore deletes what the
// first one gathered, as the cases of the limit test do one after the other.
fs::path WorkDir(const std::string& name) {
  const fs::path dir = fs::path(fixtures::Dir()) / ("cli_card_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The converter puts the marker inside the name, not at its end, so this looks for it anywhere in
// the file name.
bool IsPartial(const fs::path& file) { return file.filename().string().find(".partial.") != std::string::npos; }

// Regular files of a folder: those under a temporary name, and the others.
void Split(const fs::path& dir, std::vector<fs::path>& partial, std::vector<fs::path>& final) {
  partial.clear();
  final.clear();
  // While a conversion is being polled the folder may not exist yet. With the error code the
  // iterator then starts at its end and both lists stay empty, where the other overload would
  // throw.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) (IsPartial(e.path()) ? partial : final).push_back(e.path());
}

double Duration(const fs::path& file) { return std::atof(fixtures::ProbeEntry(file, "", "duration").c_str()); }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(CliCard, TasksAtOnceFollowTheLimitAndTheMemoryBudgetAndTheRestWait) {
  const std::string clip = fixtures::Path("small_240p.mts");
  struct TCase {
    const char* Name;
    std::vector<std::string> Env;
    std::vector<std::string> Options;
    const char* AtOnce;
  } cases[] = {
      {"a memory budget of 1 MiB lets one run at a time", {"MTS_MEMORY_BUDGET_MB=1"}, {}, "Tasks at once: 1 of 4"},
      {"--max-tasks", {}, {"--max-tasks", "3"}, "Tasks at once: 3 of 4"},
      {"MTS_MAX_TASKS", {"MTS_MAX_TASKS=2"}, {}, "Tasks at once: 2 of 4"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = WorkDir("limit");
    std::vector<std::string> args = {"convert",  "--profile",           "MP4", "--log-level", "info",
                                     "--output", (dir / "out").string()};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    // The same clip four times: four files under final names afterwards also show that no output
    // replaced another.
    for (int i = 0; i < 4; ++i) args.push_back(clip);
    TRunOptions options;
    options.Env = c.Env;
    const TRun run = RunCli(dir, args, options);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find(c.AtOnce), std::string::npos) << run.Err;
    EXPECT_EQ(Count(run.Out, "转换完成"), 4u) << run.Out;
    std::vector<fs::path> partial, final;
    Split(dir / "out", partial, final);
    EXPECT_TRUE(partial.empty());
    ASSERT_EQ(final.size(), 4u);
    for (const fs::path& f : final) EXPECT_NEAR(Duration(f), 2.0, 0.2) << f;
  }
}

// SIGKILL (or a power cut) half-way: what is under a final name is complete, the conversion that
// was going on left only its temporary file, and the next start names it without deleting it.
TEST(CliCard, AKilledConverterLeavesNoFileUnderAFinalNameAndTheNextStartReportsTheLeftover) {
  const fs::path dir = WorkDir("kill");
  const fs::path out = dir / "out";
  const std::string clip = fixtures::Path("long_240p.mts");
  // RunCli calls this from its killer thread every 10 ms. Waiting for more than 64 KiB in a
  // temporary file puts the kill in the middle of a conversion that has already written data.
  auto converting = [&] {
    std::vector<fs::path> partial, final;
    Split(out, partial, final);
    std::error_code ec;
    for (const fs::path& p : partial)
      if (fs::file_size(p, ec) > 64 * 1024) return true;
    return false;
  };
  TRunOptions kill;
  kill.Env = {"MTS_MAX_TASKS=1"};
  kill.KillWhen = converting;
  const TRun killed = RunCli(dir, {"convert", "--profile", "MP4", "--output", out.string(), clip, clip, clip}, kill);
  // 128 + 9 = 137. A converter that finished before the kill would give 0 and stop the test here,
  // as there would be no leftover to look at.
  ASSERT_EQ(killed.Status, 128 + SIGKILL) << killed.Out << killed.Err;
  std::vector<fs::path> partial, final;
  Split(out, partial, final);
  EXPECT_FALSE(partial.empty());
  // This list may be empty, when the kill came during the first of the three clips; the loop then
  // has nothing to check.
  for (const fs::path& f : final) {
    SCOPED_TRACE(f.string());
    EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(f.string()) +
                            " -f null - 2>/dev/null"),
              0);
    EXPECT_NEAR(Duration(f), 20.0, 0.5);
  }

  const TRun next =
      RunCli(dir, {"convert", "--profile", "MP4", "--output", out.string(), fixtures::Path("small_240p.mts")});
  ASSERT_EQ(next.Status, 0) << next.Out << next.Err;
  EXPECT_NE(next.Err.find("***输出文件夹里有上次中断的转换留下的未完成文件 (未删除): "), std::string::npos) << next.Err;
  // These names were listed before the second run, so the loop checks the killed run's own
  // leftovers: each must be named in the message and still be there.
  for (const fs::path& p : partial) {
    EXPECT_NE(next.Err.find(p.filename().string()), std::string::npos) << next.Err;
    EXPECT_TRUE(fs::exists(p));
  }
}
