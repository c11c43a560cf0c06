/*
 * Checks the helpers of TPFTools: times and sizes as text, cutting a value out of a report, random
 * names, the file search, the choice of program and output folders, and the resetting of option
 * records. Formatting and parsing run tables of inputs against expected texts. The tests that need
 * files build them below a TTempTree, whose Dir() ends in a slash. One test changes environment
 * variables, which the whole process shares, so it saves them first and puts them back at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "TempTree.h"
#include "engine/options/FFOptions.h"
#include "profiles/PFTools.h"

TEST(PFTools, FormatTime) {
  // Times are in microseconds and are cut down to whole milliseconds, not rounded: 999 gives .000,
  // and 59999999 stays at 59.999 seconds instead of moving on to the next minute. Hours are not
  // limited to two digits.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00.000"},
      {999, "00:00:00.000"},
      {1000, "00:00:00.001"},
      {(3600 + 2 * 60 + 3) * 1000000LL + 4000, "01:02:03.004"},
      {100LL * 3600 * 1000000, "100:00:00.000"},
      {59999999, "00:00:59.999"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(TPFTools::FormatTime(t), text) << t;
  // The unset time must format without overflow; its hours run to ten digits.
  EXPECT_EQ(TPFTools::FormatTime(INT64_MIN).substr(0, 11), "-2562047788");
}

TEST(PFTools, FormatSize) {
  // Sizes below 1024 give an empty text. The limits for KB, MB and GB are inclusive, while TB
  // starts one byte later. 1048575 divided by 1024 is 1023.999, which two decimal places round to
  // 1024.00KB.
  const std::pair<int64_t, const char*> cases[] = {
      {-5, ""},
      {0, ""},
      {1023, ""},
      {1024, "1.00KB"},
      {1536, "1.50KB"},
      {1048575, "1024.00KB"},
      {1048576, "1.00MB"},
      {1073741824, "1.00GB"},
      {1099511627776LL, "1024.00GB"},
      {1099511627777LL, "1.00TB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(TPFTools::FormatSize(n), text) << n;
}

TEST(PFTools, ExtractBetween) {
  const std::string report = "Format Name: mpegts\r\nFile Size: 1234\r\n  Stream #0:0: Video: h264\r\n";
  struct Case {
    std::string text, key, terminator, expected;
  };
  // The result is not trimmed, so a blank after the colon stays unless the key includes it. The
  // terminator is searched for behind the key: for b= the first semicolon comes too early and must
  // be passed over.
  const Case cases[] = {
      {report, "Format Name:", "\r\n", " mpegts"},
      {report, "File Size:", "\r\n", " 1234"},
      {report, ": Video: ", "\r\n", "h264"},
      {"Format Name: mpegts", "Format Name:", "\r\n", ""},  // no terminator after the key
      {report, "Duration:", "\r\n", ""},                    // key missing
      {"key\r\n", "key", "\r\n", ""},                       // nothing between
      {"a=1;b=2;", "b=", ";", "2"},
      {"a=1;", "", ";", "a=1"},  // empty key: from the start
  };
  for (const Case& c : cases) EXPECT_EQ(TPFTools::ExtractBetween(c.text, c.key, c.terminator), c.expected) << c.key;
}

TEST(PFTools, RandomNamesAreLetters) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = TPFTools::RandomName();
    ASSERT_EQ(name.size(), 16u);
    EXPECT_TRUE(
        std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);
  const std::string suffix = TPFTools::RandomSuffix();
  EXPECT_EQ(suffix.size(), 4u);
  EXPECT_TRUE(
      std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
}

namespace {
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

TEST(PFTools, FindFilesSearchesTheTreeByExtensionList) {
  TTempTree tree;
  const std::string filter = "摄像机文件 (*.mts;*.m2ts)|*.MTS;*.m2ts";
  tree.Write("a.MTS", "x");
  tree.Write("b.mts", "x");
  tree.Write("c.mp4", "x");
  tree.Write("noext", "x");
  tree.Write("MTS", "x");
  tree.Write(".hidden.m2ts", "x");
  tree.Write("sub/d.m2ts", "x");
  tree.Write("sub/deeper/e.Mts", "x");
  tree.Write("sub/f.m", "x");  // ".M" is a prefix of ".MTS" and so matches
  tree.MakeDir("empty.mts");   // a folder is searched, never listed
  // The link leads back to the folder that holds it. A search that followed it would go round in
  // circles or list the files of sub again under longer paths.
  std::filesystem::create_directory_symlink(tree.Dir() + "sub", tree.Dir() + "sub/loop");

  const std::string d = tree.Dir();
  const std::vector<std::string> expected =
      Sorted({d + "a.MTS", d + "b.mts", d + ".hidden.m2ts", d + "sub/d.m2ts", d + "sub/deeper/e.Mts", d + "sub/f.m"});
  const auto found = TPFTools::FindFiles(d, filter);
  EXPECT_EQ(Sorted(found), expected);

  // Surrounding blanks and a missing trailing separator are tolerated.
  std::string untidy = "  " + d.substr(0, d.size() - 1) + " \t";
  EXPECT_EQ(Sorted(TPFTools::FindFiles(untidy, filter)), expected);

  // Bad input gives an empty list and no exception, and an empty filter matches nothing rather
  // than every file.
  EXPECT_TRUE(TPFTools::FindFiles(d + "missing", filter).empty());
  EXPECT_TRUE(TPFTools::FindFiles(d + "c.mp4", filter).empty());
  EXPECT_TRUE(TPFTools::FindFiles("   ", filter).empty());
  EXPECT_TRUE(TPFTools::FindFiles(d, "").empty());
}

TEST(PFTools, FolderRules) {
  const std::string app = TPFTools::CurrentAppDir();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), '/');
  EXPECT_TRUE(std::filesystem::equivalent(app, std::filesystem::current_path()));
  EXPECT_STREQ(TPFTools::LibDirName, "LibAV");
  EXPECT_STREQ(TPFTools::ProfileDirName, "Profile/");
  // The test programs sit beside the staged catalogue, as the programs of the build tree do.
  EXPECT_TRUE(std::filesystem::equivalent(TPFTools::ProgramDir(), MTS_STAGE_DIR));
}

TEST(PFTools, ProgramDirIsWhereTheCatalogueIs) {
  TTempTree tree;
  const std::string d = tree.Dir();
  tree.Write("own/Profile/general.xml", "<general/>");
  tree.Write("build/bin/Profile/general.xml", "<general/>");
  tree.Write("usr/share/mtsconverter/Profile/general.xml", "<general/>");
  tree.MakeDir("work/Profile");  // a catalogue folder without its index does not count
  tree.MakeDir("bare/bin");
  struct TCase {
    std::string WorkingDir, Executable, Expected;
  };
  // The folders are tried in order: working directory, folder of the executable, then
  // share/mtsconverter beside its bin folder. Without a hit the working directory is returned,
  // with one slash at the end whether or not the input had it. No usr/bin folder is created, so
  // the share path has to be worked out from the text of the executable's path.
  const TCase cases[] = {
      {d + "own", d + "usr/bin/mtsconverter", d + "own/"},  // the working directory comes first
      {d + "work", d + "build/bin/mtsconverter", d + "build/bin/"},
      {d + "work", d + "usr/bin/mtsconverter-cli", d + "usr/share/mtsconverter/"},
      {d + "work", d + "bare/bin/mtsconverter", d + "work/"},
      {d + "work/", "", d + "work/"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TPFTools::ProgramDirFor(c.WorkingDir, c.Executable), c.Expected) << c.WorkingDir << " " << c.Executable;
}

TEST(PFTools, DocumentsFolderComesFromTheUserDirectories) {
  TTempTree tree;
  // Copies the value at once, because a later setenv may make the pointer from getenv invalid. The
  // optional keeps an unset variable apart from an empty one, so that it can be unset again.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return std::make_pair(std::string(name), v ? std::optional<std::string>(v) : std::nullopt);
  };
  const auto saved = {keep("XDG_DOCUMENTS_DIR"), keep("XDG_CONFIG_HOME"), keep("HOME")};

  setenv("HOME", (tree.Dir() + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tree.Dir() + "config").c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_EQ(TPFTools::DefaultOutputDir(), tree.Dir() + "home/Documents/Video Converter");

  // Written only after the first call, so the next one must read the file afresh. HOME inside the
  // entry is replaced by the value set above.
  tree.Write("config/user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  EXPECT_EQ(TPFTools::DefaultOutputDir(), tree.Dir() + "home/文档/Video Converter");

  // The variable wins over the file, and its trailing slash is not doubled in the result.
  setenv("XDG_DOCUMENTS_DIR", "/data/docs/", 1);
  EXPECT_EQ(TPFTools::DefaultOutputDir(), "/data/docs/Video Converter");

  // Reached even after a mismatch, since the checks above are EXPECTs, which do not end the test.
  for (const auto& [name, value] : saved) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

TEST(PFTools, ResetsTheEngineOptionRecords) {
  TInputOptions in;
  in.FileName = "a.mts";
  in.StartTime = 5;
  TPFTools::ResetInputOptions(in);
  EXPECT_EQ(in.FileName, "");
  EXPECT_EQ(in.StartTime, TInputOptions{}.StartTime);

  TOutputOptions out;
  out.VideoCodec = "libx264";
  out.AudioSampleRate = 48000;
  TPFTools::ResetOutputOptions(out);
  EXPECT_EQ(out.VideoCodec, "");
  EXPECT_EQ(out.AudioSampleRate, TOutputOptions{}.AudioSampleRate);
}
