/*
 * Carries the snapshot command through to its exit status. The input files are checked with
 * decoders and put in order, the first is opened paused in a player with the rest as its
 * continuations, the player seeks, and the shown picture is saved. Failures up to and including
 * the open return at once. Later ones only set the status, so that stopping the player and running
 * the pending main-thread calls follow on each path after a successful open.
 */
#include "CliSnapshot.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "gui/player/Snapshot.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "medialib/UiText.h"
#include "player/FFPlayer.h"
#include "probe/FFDecoder.h"
#include "profiles/PFTools.h"
#include "tasks/SpannedRecording.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kSeekTimeout = std::chrono::seconds(60);

int Fail(const std::string& message) {
  std::fprintf(stderr, "mtsconverter-cli: %s\n", message.c_str());
  return 1;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The files in recording order, when they are one recording that has pictures (for several
// files, the task list's own test of files that continue each other); an error text otherwise.
bool RecordingOrder(const std::vector<std::string>& files, std::vector<std::string>& ordered, std::string& error) {
  std::vector<TRecordingPiece> pieces;
  for (const std::string& file : files) {
    TFFDecoder decoder;
    if (!decoder.LoadFile(file)) {
      error = decoder.LastErrorMessage();
      return false;
    }
    if (decoder.VideoStreamCount() <= 0) {
      error = UiFormat(MTS_TR("Cli", "%1: 没有视频, 无法截图"), {file});
      return false;
    }
    // A single file needs no test against neighbours: it stops here after the open and picture
    // checks, and pieces stays empty.
    if (files.size() < 2) break;
    auto piece = ProbeRecordingPiece(decoder);
    if (!piece) {
      error = UiFormat(MTS_TR("Cli", "%1: 无法读取"), {file});
      return false;
    }
    pieces.push_back(*piece);
  }
  if (files.size() < 2) {
    ordered = files;
    return true;
  }
  const auto recordings = FindSpannedRecordings(pieces);
  // The whole selection must form one recording. Of three files, a result of two groups, or of one
  // group holding two files, is refused rather than silently dropping a file.
  if (recordings.size() != 1 || recordings.front().size() != files.size()) {
    std::string names;
    for (const std::string& file : files) names += (names.empty() ? "" : ", ") + fs::path(file).filename().string();
    error = UiFormat(MTS_TR("Cli", "这些文件不是同一段录像, 无法合并: %1"), {names});
    return false;
  }
  ordered.clear();
  for (size_t index : recordings.front()) ordered.push_back(pieces[index].Path);
  return true;
}

}  // namespace

int RunSnapshot(const std::string& appDir, const std::string& logLevel, const TSnapshotArgs& args) {
  TFFLogger logger;
  logger.SetLogLevelByName(logLevel);
  logger.OnLog = [](const void*, uint32_t threadId, TLogLevel level, const std::string& msg) {
    std::fprintf(stderr, "#%u.%d: %s\n", threadId, static_cast<int>(level), msg.c_str());
  };
  auto player = std::make_unique<TFFPlayer>();
  player->DisableAudio = true;  // a still needs no sound
  if (!player->LoadLibraries(appDir + TPFTools::LibDirName)) return Fail(player->LastErrorMessage());

  std::vector<std::string> files;
  std::string error;
  if (!RecordingOrder(args.Files, files, error)) return Fail(error);
  const std::string& name = files.front();

  std::int64_t duration = -1;
  bool video = false;
  // Both locals are read right after Open, so this has to run before Open returns; otherwise video
  // would still be false. A duration left negative turns off the end check below.
  player->OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int width, int, int&, int&) {
    duration = d;
    video = width > 0;
  };
  // Opened paused and without a display: the pictures are decoded only as far as the seek needs.
  if (!player->Open(name, nullptr, true, std::vector<std::string>(files.begin() + 1, files.end())))
    return Fail(player->LastErrorMessage());
  // Microseconds, rounded to the nearest: 2.5 seconds gives 2500000.
  const std::int64_t at = std::llround(args.AtSeconds * 1e6);
  int status = 0;
  if (!video) {
    status = Fail(UiFormat(MTS_TR("Cli", "%1: 没有视频, 无法截图"), {name}));
  } else if (duration >= 0 && at > duration) {
    status = Fail(UiFormat(MTS_TR("Cli", "%1: 时间 %2 秒超出影片时长 %3"),
                           {name, SecondsText(args.AtSeconds), TPFTools::FormatTime(duration)}));
  } else {
    player->Seek(0, true, at);
    // The wait also ends when the file closes, so FileOpen is asked again afterwards to tell a
    // finished seek from a lost file. A timeout gives the same error.
    if (!WaitWhilePumping([&] { return !player->Seeking() || !player->FileOpen(); }, std::chrono::milliseconds(5),
                          kSeekTimeout) ||
        !player->FileOpen()) {
      status = Fail(UiFormat(MTS_TR("Cli", "%1: 无法跳到 %2 秒"), {name, SecondsText(args.AtSeconds)}));
    } else {
      std::error_code ec;
      const std::string out = fs::absolute(args.Output, ec).string();
      const TSnapshotResult result = SaveSnapshot(*player, out);
      if (result == TSnapshotResult::NoPicture)
        status = Fail(UiFormat(MTS_TR("Cli", "%1: 没有画面, 无法截图"), {name}));
      else if (result == TSnapshotResult::NotWritten)
        status = Fail(UiFormat(MTS_TR("Cli", "无法写入文件 %1"), {out}));
      else
        std::printf(
            "%s\n",
            UiFormat(MTS_TR("Cli", "截图成功: %1 (%2)"), {out, TPFTools::FormatTime(player->ShownPosition())}).c_str());
    }
  }
  player->Stop(true);
  // The player is destroyed before the last pump, so that calls its teardown leaves for the main
  // thread can still run while the locals captured above exist.
  player.reset();
  ProcessMainThreadCalls();
  return status;
}
