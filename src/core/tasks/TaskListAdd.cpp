// The task list's add commands: files probed on worker threads (tasks/FileProbing.h), their rows
// made here on the main thread as the results come in, the refused files said once per command,
// and the files of a recording the camera split joined into one row at the command's end.
#include <algorithm>
#include <set>

#include "medialib/FFLoader.h"
#include "medialib/MainThread.h"
#include "medialib/UiText.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/TaskList.h"

namespace {

// The adding's messages: marked for the translation tools, translated where they are used.
constexpr const char* kUnsupportedSource = MTS_TR_NOOP("TTaskList", "%1不是本产品所支持的输入视频格式,无法添加到列表.");
constexpr const char* kUnsupportedSources =
    MTS_TR_NOOP("TTaskList", "以下%1个文件不是本产品所支持的输入视频格式,无法添加到列表.");
constexpr const char* kMoreRefused = MTS_TR_NOOP("TTaskList", "……另有%1个文件");
constexpr const char* kNotAddedNoLibraries = MTS_TR_NOOP("TTaskList", "***媒体库未加载, 文件未添加: %1 (%2)");
constexpr const char* kJoinQuestion = MTS_TR_NOOP("TTaskList", "这些文件属于同一段录像, 是否合并为一个任务?");
constexpr const char* kJoinedLog = MTS_TR_NOOP("TTaskList", "合并为一个任务: %1");
// A refusal message names this many files and counts the rest.
constexpr size_t kListedRefusals = 20;

std::string FilePartOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One refused file: the system's sentence after its name. Several: the sentence with their
// number, then the first names in the command's order and how many more there are.
std::string RefusalText(const std::vector<std::string>& names) {
  if (names.size() == 1) return UiTranslated("TTaskList", kUnsupportedSource, {names.front()});
  std::string text = UiTranslated("TTaskList", kUnsupportedSources, {std::to_string(names.size())}) + "\r\n";
  for (size_t k = 0; k < names.size() && k < kListedRefusals; ++k) text += "\r\n" + FilePartOf(names[k]);
  if (names.size() > kListedRefusals)
    text += "\r\n" + UiTranslated("TTaskList", kMoreRefused, {std::to_string(names.size() - kListedRefusals)});
  return text;
}

}  // namespace

int TTaskList::AddFiles(const std::vector<std::string>& files) {
  bool finished = false;
  int added = 0;
  BeginAddFiles(files, [&](int n) {
    added = n;
    finished = true;
  });
  WaitWhilePumping([&] { return finished; }, std::chrono::milliseconds(2));
  return added;
}

void TTaskList::BeginAddFiles(std::vector<std::string> files, std::function<void(int added)> done) {
  // Commands that have handed everything over are gone or about to go: their threads end at once.
  std::erase_if(FEndedAddCommands, [](const auto& c) { return c->Job == nullptr || c->Job->Exited(); });
  auto command = std::make_unique<TAddCommand>();
  command->Files = std::move(files);
  command->Done = std::move(done);
  FAddCommands.push_back(std::move(command));
  FGuidesVisible = false;
  FView.RowsChanged();
  if (FAddCommands.size() == 1) StartNextAddCommand();
}

void TTaskList::StartNextAddCommand() {
  if (FAddCommands.empty()) return;
  TAddCommand& command = *FAddCommands.front();
  TProbeJob::THandlers handlers;
  handlers.Probed = [this, &command](TProbedFile& file) { FileProbed(command, file); };
  handlers.Finished = [this, &command](const std::vector<TFoundRecording>& recordings) {
    AddCommandFinished(command, recordings);
  };
  command.Job =
      std::make_unique<TProbeJob>(command.Files, TProbeJob::DefaultWorkers(command.Files.size()), std::move(handlers));
}

void TTaskList::EndAddCommands() {
  // Each job is cancelled and its threads joined; no handler runs any more.
  FAddCommands.clear();
  FEndedAddCommands.clear();
}

void TTaskList::FileProbed(TAddCommand& command, TProbedFile& file) {
  switch (file.Outcome) {
    case TProbedFile::TOutcome::NotOpened:
      // The decoder logged what FFmpeg refused; without the media libraries it never got that far.
      if (!FFLoader().AreLoaded(kDecoderLibraries))
        Log(UiTranslated("TTaskList", kNotAddedNoLibraries, {file.Path, file.Error}));
      return;
    case TProbedFile::TOutcome::Refused:
      command.Refused.emplace_back(file.Index, file.FileName);
      return;
    case TProbedFile::TOutcome::Accepted:
      break;
  }
  auto row = std::make_shared<TTaskRow>(&FAdapter);
  row->MediaInfo().ItemKey = TPFTools::RandomName() + std::to_string(file.Index);
  FRows.push_back(row);
  row->Item.LoadMedia(std::move(file.Decoder), std::move(file.Media));
  command.Rows[file.Index] = row;
  ++command.Added;
  FView.RowsChanged();
}

void TTaskList::AddCommandFinished(TAddCommand& command, const std::vector<TFoundRecording>& recordings) {
  ShowRefusals(command);
  JoinRecordings(command, recordings);
  // The command moves to the ended ones (its coordinating thread is still returning from this
  // call); the next command starts, then the caller hears of this one.
  std::unique_ptr<TAddCommand> ended = std::move(FAddCommands.front());
  FAddCommands.pop_front();
  auto done = std::move(ended->Done);
  const int added = ended->Added;
  FEndedAddCommands.push_back(std::move(ended));
  StartNextAddCommand();
  if (done) done(added);
}

void TTaskList::ShowRefusals(const TAddCommand& command) {
  // In the order of the command's list, each file once however often it was given.
  auto refused = command.Refused;
  std::sort(refused.begin(), refused.end());
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& [index, name] : refused)
    if (seen.insert(name).second) names.push_back(name);
  if (!names.empty()) FView.ShowInformation(RefusalText(names));
}

void TTaskList::JoinRecordings(TAddCommand& command, const std::vector<TFoundRecording>& recordings) {
  // Only recordings whose rows are all still in the list and idle can be joined.
  struct TJoin {
    PRow Head;
    std::vector<PRow> Later;
    const TFoundRecording* Found;
    std::string Line;  // "00000.MTS + 00001.MTS", in the question and in the log
  };
  auto idleRow = [&](size_t file) -> PRow {
    auto it = command.Rows.find(file);
    PRow row = it == command.Rows.end() ? nullptr : it->second.lock();
    if (row == nullptr || IndexOfRow(row.get()) < 0 || row->MediaInfo().Converting) return nullptr;
    return row;
  };
  std::vector<TJoin> joins;
  for (const TFoundRecording& found : recordings) {
    TJoin join{nullptr, {}, &found, {}};
    bool complete = true;
    for (size_t k = 0; k < found.Files.size() && complete; ++k) {
      PRow row = idleRow(found.Files[k]);
      complete = row != nullptr;
      (k == 0 ? join.Head : join.Later.emplace_back()) = row;
      join.Line += (k == 0 ? "" : " + ") + FilePartOf(found.Paths[k]);
    }
    if (complete) joins.push_back(std::move(join));
  }
  if (joins.empty()) return;
  std::string question = UiTranslated("TTaskList", kJoinQuestion) + "\n";
  for (const TJoin& join : joins) question += "\n" + join.Line;
  if (!FView.AskJoin(question)) return;
  for (const TJoin& join : joins) {
    // The question's modal loop ran the window: look again before changing anything.
    if (IndexOfRow(join.Head.get()) < 0 || join.Head->MediaInfo().Converting) continue;
    for (const PRow& later : join.Later) {
      const std::string key = later->MediaInfo().ItemKey;
      const int p = IndexOfRow(later.get());
      if (p < 0 || later->MediaInfo().Converting) continue;
      std::erase_if(FSelected, [&](const auto& e) { return e.first == key; });
      DestroyRow(static_cast<size_t>(p));
      --command.Added;
    }
    join.Head->Item.JoinRecording({join.Found->Paths.begin() + 1, join.Found->Paths.end()}, join.Found->DurationUs);
    Log(UiTranslated("TTaskList", kJoinedLog, {join.Line}));
    FView.RowChanged(*join.Head);
  }
  if (FSelected.empty()) FAdapter.SetCurrentItem(nullptr);
  FView.RowsChanged();
}
