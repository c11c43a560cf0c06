// Runs the staged command-line converter as a child process, as a user runs it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct TRun {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out, Err;
};

struct TRunOptions {
  // NAME=value entries added to the environment of the child.
  std::vector<std::string> Env;
  // The child's language settings, in place of the test's own MTS_LANG, LANGUAGE, LC_ALL,
  // LC_MESSAGES and LANG: the interface is Chinese whatever the test's locale unless this says otherwise.
  std::vector<std::string> Language = {"MTS_LANG=zh"};
  // Called with the standard output read so far: true sends SIGINT (once).
  std::function<bool(const std::string& out)> InterruptWhen;
  // Polled every 10 ms while the child runs: true kills it with SIGKILL.
  std::function<bool()> KillWhen;
};

std::string Cli();
// Runs the converter in `cwd` with `args`.
TRun RunCli(const std::filesystem::path& cwd, const std::vector<std::string>& args, const TRunOptions& options = {});
