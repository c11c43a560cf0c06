#include "CliRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

extern char** environ;

std::string Cli() { return std::string(MTS_STAGE_DIR) + "/mtsconverter-cli"; }

TRun RunCli(const std::filesystem::path& cwd, const std::vector<std::string>& args, const TRunOptions& options) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> all = {Cli()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = options.Env;
  env.insert(env.end(), options.Language.begin(), options.Language.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "MTS_LANG" || name == "LANGUAGE" || name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG")
      continue;
    env.push_back(entry);  // the first of a name counts
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  TRun run;
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  // Standard error is drained on its own thread so that neither pipe fills up.
  std::thread errReader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) run.Err.append(buf, static_cast<size_t>(n));
  });
  std::atomic<bool> exited{false};
  std::thread killer;
  if (options.KillWhen) {
    killer = std::thread([&] {
      while (!exited.load()) {
        if (options.KillWhen()) {
          ::kill(pid, SIGKILL);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  char buf[4096];
  ssize_t n;
  bool interrupted = false;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
    run.Out.append(buf, static_cast<size_t>(n));
    if (options.InterruptWhen && !interrupted && options.InterruptWhen(run.Out)) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  errReader.join();
  ::close(out[0]);
  ::close(err[0]);
  // The child is not reaped before the killer has stopped, so it never signals another process.
  exited = true;
  if (killer.joinable()) killer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // In the sanitizer builds the converter reports on its standard error, which the tests read
  // for other reasons: a report fails the test even where the converter was meant to fail.
  for (const char* report : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
    EXPECT_EQ(run.Err.find(report), std::string::npos) << run.Err;
  return run;
}
