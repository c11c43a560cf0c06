#include "tasks/TaskList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "effects/CropGeometry.h"
#include "engine/encoder/FFOutputNames.h"
#include "medialib/MainThread.h"
#include "medialib/UiText.h"
#include "probe/FFDecoder.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "profiles/Profile.h"
#include "tasks/OptionsBuilder.h"

namespace {

// The list's messages: marked for the translation tools, translated where they are used.
constexpr const char* kBatchStillRunning = MTS_TR_NOOP("TTaskList", "转换中的任务尚未结束,请稍后再试");
constexpr const char* kOpenFailed = MTS_TR_NOOP("TTaskList", "***文件打开失败: %1");
constexpr const char* kCannotConvert = MTS_TR_NOOP("TTaskList", "***不能进行转换, 错误: %1");
constexpr const char* kNothingQueued = MTS_TR_NOOP("TTaskList", "***没有可以开始转换的任务");
// The same with the reason: the last set-up failure's line without its mark.
constexpr const char* kNothingQueuedBecause = MTS_TR_NOOP("TTaskList", "***没有可以开始转换的任务 (%1)");
// Why a watermark cannot be drawn: the task ends with the reason.
constexpr const char* kWatermarkNoPainter = MTS_TR_NOOP("TTaskList", "水印无法绘制: 没有绘制文字的组件");
constexpr const char* kWatermarkNotMeasured = MTS_TR_NOOP("TTaskList", "水印无法绘制: 无法测量文字 \"%1\" 的大小");
constexpr const char* kWatermarkTooLarge =
    MTS_TR_NOOP("TTaskList", "水印无法绘制: 文字 \"%1\" 有 %2x%3 像素, 比输出画面 %4x%5 大");
constexpr const char* kWatermarkNotDrawn = MTS_TR_NOOP("TTaskList", "水印无法绘制: 不能在 %1 位的画面上绘制文字");
constexpr const char* kLeftovers =
    MTS_TR_NOOP("TTaskList", "***输出文件夹里有上次中断的转换留下的未完成文件 (未删除): %1");
constexpr const char* kLeftoversMore = MTS_TR_NOOP("TTaskList", "%1 等共 %2 个");

std::string ListText(const char* marked, std::initializer_list<std::string> args = {}) {
  return UiTranslated("TTaskList", marked, args);
}
constexpr size_t kLeftoversNamed = 20;

// A failure line without the "***" the system's own lines begin with.
std::string WithoutMark(const std::string& line) { return line.rfind("***", 0) == 0 ? line.substr(3) : line; }

}  // namespace

TTaskList::TTaskList(TPfDataAdapter& adapter, TTaskListView& view)
    : FAdapter(adapter),
      FView(view),
      FFLogger(std::make_unique<TFFLogger>()),
      FFEncoder(std::make_unique<TFFEncoder>()) {
  FFEncoder->OnProgress = [this](TCustomEncoder* s, PProgressInfo i) { FFEncoderProgress(s, i); };
  FFEncoder->OnTaskStart = [this](TCustomEncoder* s, int i) { FFEncoderTaskStart(s, i); };
  FFEncoder->OnTerminate = [this](TCustomEncoder* s, const TTerminateInfo& i) { FFEncoderTerminate(s, i); };
  FFEncoder->OnVideoOutputHook = [this](TCustomEncoder* s, PHookInfo i) { FFEncoderVideoOutputHook(s, i); };
  FFEncoder->OnVideoInputHook = [this](TCustomEncoder* s, PHookInfo i) { FFEncoderVideoInputHook(s, i); };
  FFLogger->OnLog = [this](const void* s, uint32_t t, TLogLevel l, const std::string& m) { FFLoggerLog(s, t, l, m); };

  FAdapter.SetProfileObserver(TObserverSlot::ProfileTaskList,
                              [this](const TProfile& profile) { ApplyProfile(profile); });

  if (!FFEncoder->LibrariesLoaded() && !FFEncoder->LoadLibraries(FAdapter.AppDir() + FAdapter.LibDirName()))
    Log(FFEncoder->LastErrorMessage);
  ReportLeftovers(FAdapter.OutputDir());
}

TTaskList::~TTaskList() {
  EndAddCommands();
  FAdapter.SetProfileObserver(TObserverSlot::ProfileTaskList, nullptr);
  // A running batch ends first (its events still reach this list); the handlers are then
  // disconnected while no task runs, and the encoder goes before the logger it reports to.
  if (FFEncoder->Working()) FFEncoder->Stop(true);
  FFEncoder->OnProgress = nullptr;
  FFEncoder->OnTaskStart = nullptr;
  FFEncoder->OnTerminate = nullptr;
  FFEncoder->OnVideoOutputHook = nullptr;
  FFEncoder->OnVideoInputHook = nullptr;
  FFEncoder.reset();
  FFLogger->OnLog = nullptr;
}

void TTaskList::SetWatermarkPainter(TWatermarkPainter painter) { FPainter = std::move(painter); }

void TTaskList::Log(const std::string& line) { FAdapter.AddLog(line); }

void TTaskList::ReportLeftovers(const std::string& folder) {
  const std::vector<std::string> names = FindTemporaryOutputs(folder);
  if (names.empty()) return;
  std::string named;
  for (size_t i = 0; i < names.size() && i < kLeftoversNamed; ++i) named += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kLeftoversNamed) named = ListText(kLeftoversMore, {named, std::to_string(names.size())});
  Log(ListText(kLeftovers, {named}));
}

// ---- rows ----------------------------------------------------------------------------------

TTaskRow* TTaskList::RowOfKey(const std::string& key) const {
  for (const auto& r : FRows)
    if (r->MediaInfo().ItemKey == key) return r.get();
  return nullptr;
}

TTaskRow* TTaskList::RowOfItem(const TMediaInfo* item) const {
  if (item == nullptr) return nullptr;
  for (const auto& r : FRows)
    if (&r->MediaInfo() == item) return r.get();
  return nullptr;
}

int TTaskList::IndexOfRow(const TTaskRow* row) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].get() == row) return static_cast<int>(i);
  return -1;
}

bool TTaskList::IsSelected(const std::string& key) const {
  return std::any_of(FSelected.begin(), FSelected.end(), [&](const auto& e) { return e.first == key; });
}

std::vector<std::string> TTaskList::SelectedKeys() const {
  std::vector<std::string> keys;
  for (const auto& e : FSelected) keys.push_back(e.first);
  return keys;
}

std::map<int, TTaskList::PRow> TTaskList::RunningTasks() const {
  std::lock_guard lock(FRunningLock);
  std::map<int, PRow> copy;
  for (const auto& [index, task] : FRunning) copy.emplace(index, task.Row);
  return copy;
}

void TTaskList::SetLook(TTaskRow& row, bool selected) {
  row.Selected = selected;
  FView.RowChanged(row);
}

void TTaskList::DestroyRow(size_t position) {
  // The row and its decoder go; its item stays valid (CreateMediaInfo), since the selection
  // service may still point at it. A row whose task is in the encoder lives on in FRunning
  // until the batch ends.
  FRows.erase(FRows.begin() + static_cast<long>(position));
}

void TTaskList::SetRowState(TTaskRow& row, int state, int progress) {
  if (!row.Item.SetState(state, progress))
    FView.ShowWarning(UiTranslate("TVideoItemModel", TVideoItemModel::kStateError));
  FView.RowChanged(row);
}

// ---- selection -------------------------------------------------------------------------------

bool TTaskList::SelectItem(const std::string& key, TShiftState shift, TMediaInfo* item) {
  // The pressed row takes the look of the result, as the row does after its mouse press.
  const bool selected = Select(key, shift, item);
  if (TTaskRow* row = RowOfKey(key)) SetLook(*row, selected);
  return selected;
}

bool TTaskList::Select(const std::string& key, TShiftState shift, TMediaInfo* item) {
  auto selectedAt = [&](const std::string& k) {
    return std::find_if(FSelected.begin(), FSelected.end(), [&](const auto& e) { return e.first == k; });
  };
  if (shift.Ctrl) {
    auto it = selectedAt(key);
    if (it == FSelected.end()) {
      FSelected.emplace_back(key, item);
      FAdapter.SetCurrentItem(item);
      return true;
    }
    FSelected.erase(it);
    FAdapter.SetCurrentItem(nullptr);
    return false;
  }
  if (shift.Shift) {
    const int b = IndexOfRow(RowOfKey(key));
    // Without a selection the clicked row is its own anchor.
    const int a = FSelected.empty() ? b : IndexOfRow(RowOfKey(FSelected.back().first));
    ClearSelection();
    if (a >= 0 && b >= 0) {
      for (int p = std::min(a, b); p <= std::max(a, b); ++p) {
        SetLook(*FRows[p], true);
        FSelected.emplace_back(FRows[p]->MediaInfo().ItemKey, &FRows[p]->MediaInfo());
      }
    }
    FAdapter.SetCurrentItem(item);
    return true;
  }
  if (FSelected.size() == 1 && FSelected.front().first == key) return true;
  ClearSelection();
  FSelected.emplace_back(key, item);
  FAdapter.SetCurrentItem(item);
  return true;
}

void TTaskList::ClearSelection() {
  for (const auto& [key, item] : FSelected)
    if (TTaskRow* row = RowOfKey(key)) SetLook(*row, false);
  FSelected.clear();
  FView.ResetQuickPanel(false, false);
}

void TTaskList::SelectAll() {
  for (size_t p = FRows.size(); p-- > 0;) {
    TMediaInfo& item = FRows[p]->MediaInfo();
    if (IsSelected(item.ItemKey)) continue;
    SetLook(*FRows[p], true);
    FSelected.emplace_back(item.ItemKey, &item);
    FAdapter.SetCurrentItem(&item);
  }
}

void TTaskList::UnselectAll() {
  for (size_t p = FRows.size(); p-- > 0;) {
    SetLook(*FRows[p], false);
    const std::string& key = FRows[p]->MediaInfo().ItemKey;
    auto it = std::find_if(FSelected.begin(), FSelected.end(), [&](const auto& e) { return e.first == key; });
    if (it != FSelected.end()) {
      FSelected.erase(it);
      if (FSelected.empty()) FAdapter.SetCurrentItem(nullptr);
    }
  }
}

void TTaskList::RemoveItem(const TTaskRow* row) {
  const int p = IndexOfRow(row);
  if (p < 0 || row->MediaInfo().Converting) return;
  const std::string key = FRows[p]->MediaInfo().ItemKey;
  std::erase_if(FSelected, [&](const auto& e) { return e.first == key; });
  DestroyRow(static_cast<size_t>(p));
  if (FSelected.empty()) FAdapter.SetCurrentItem(nullptr);
  FView.RowsChanged();
}

void TTaskList::RemoveSelected() {
  const auto selected = FSelected;
  for (const auto& [key, item] : selected) {
    if (item->Converting) continue;
    const int p = IndexOfRow(RowOfKey(key));
    if (p >= 0) DestroyRow(static_cast<size_t>(p));
    std::erase_if(FSelected, [&](const auto& e) { return e.first == key; });
    if (FSelected.empty()) FAdapter.SetCurrentItem(nullptr);
  }
  FView.RowsChanged();
}

void TTaskList::ClearAll() {
  // The command is disabled during a batch; its rows stay all the same.
  for (size_t p = FRows.size(); p-- > 0;)
    if (!FRows[p]->MediaInfo().Converting) DestroyRow(p);
  std::erase_if(FSelected, [this](const auto& e) { return RowOfKey(e.first) == nullptr; });
  FAdapter.SetCurrentItem(nullptr);
  FView.RowsChanged();
}

void TTaskList::MoveItemUp(const TTaskRow* row) {
  const int p = IndexOfRow(row);
  if (p > 0) std::swap(FRows[p], FRows[p - 1]);
  FView.RowsChanged();
}

void TTaskList::MoveItemDown(const TTaskRow* row) {
  const int p = IndexOfRow(row);
  if (p >= 0 && p + 1 < static_cast<int>(FRows.size())) std::swap(FRows[p], FRows[p + 1]);
  FView.RowsChanged();
}

// ---- profiles and estimates ------------------------------------------------------------------

void TTaskList::ApplyProfile(const TProfile& profile) {
  if (FView.PopupFromItem()) {
    TMediaInfo* current = FAdapter.CurrentItem();
    TTaskRow* row = RowOfItem(current);
    if (current != nullptr && row != nullptr && !current->Converting) {
      row->Item.AssignProfile(profile);
      FView.RowChanged(*row);
    }
    return;
  }
  for (const auto& [key, item] : FSelected) {
    if (item->Converting) break;
    if (TTaskRow* row = RowOfKey(key)) {
      row->Item.AssignProfile(profile);
      FView.RowChanged(*row);
    }
  }
}

void TTaskList::RefreshEstimates() {
  auto refresh = [this](TTaskRow* row) {
    if (row == nullptr) return;
    row->Item.UpdateEstimatedSize();
    FView.RowChanged(*row);
  };
  if (FView.PopupFromItem()) {
    refresh(RowOfItem(FAdapter.CurrentItem()));
    return;
  }
  for (const auto& [key, item] : FSelected) refresh(RowOfKey(key));
}

void TTaskList::ShowEffectMark(bool hasEffects) {
  TMediaInfo* current = FAdapter.CurrentItem();
  TTaskRow* row = RowOfItem(current);
  if (current == nullptr || row == nullptr || current->Converting) return;
  row->EffectMark = hasEffects;
  row->Item.UpdateEstimatedSize();
  FView.RowChanged(*row);
}

// ---- batch ---------------------------------------------------------------------------------

bool TTaskList::StartConversion() {
  if (FFEncoder->Working()) {
    FView.ShowWarning(ListText(kBatchStillRunning));
    return false;
  }
  const auto selected = FSelected;
  std::string lastFailure;  // the last set-up failure's line, without its "***"
  for (const auto& [key, item] : selected) {
    if (item->Profile == nullptr) continue;
    TTaskRow* found = RowOfKey(key);
    if (found == nullptr) continue;
    const PRow row = FRows[static_cast<size_t>(IndexOfRow(found))];
    // A crop or a watermark of a recording without video does not apply: said once, here.
    if (const std::string line = EffectsWithoutPicture(row->MediaInfo()); !line.empty()) Log(line);
    TOutputOptions output;
    TInputOptions input;
    std::string error;
    if (!row->Item.BuildOutputOptions(output, error)) {
      const std::string failure = ListText(kCannotConvert, {error});
      Log("");
      Log(failure);
      Log("");
      lastFailure = WithoutMark(failure);
      continue;
    }
    row->Item.BuildInputOptions(input);
    if (std::string failure = QueueTask(row, input, output); !failure.empty()) lastFailure = WithoutMark(failure);
  }
  bool nothingQueued;
  {
    std::lock_guard lock(FRunningLock);
    nothingQueued = FRunning.empty();
  }
  if (nothingQueued) {
    // StartTask with no task raises no termination event, so nothing would end the batch. The
    // log box shows only its newest line: that line says why.
    Log(lastFailure.empty() ? ListText(kNothingQueued) : ListText(kNothingQueuedBecause, {lastFailure}));
    FView.BatchEnded();
    return false;
  }
  // Converting before the tasks start: their end may be handled as soon as anything runs the
  // main thread's queued calls, and it must find the batch begun.
  FConverting = true;
  BeginBatchReport();
  FView.SetActionEnabled(TListAction::RmvItem, false);
  FView.SetActionEnabled(TListAction::ClearAll, false);
  StartTasks();
  return true;
}

std::shared_ptr<const TTaskList::TWatermarkJob> TTaskList::MakeWatermarkJob(const TMediaInfo& item) {
  const TWarterMarkEft* effect = item.WaterMarkEft.get();
  if (!WatermarkHasText(effect) || item.CopiesVideo() || !HasPicture(item)) return nullptr;
  auto job = std::make_shared<TWatermarkJob>();
  job->Mark = *effect;
  job->Font = WatermarkFontOf(*effect);
  // The text's size does not change with the picture: measured once, here on the main thread.
  if (!FPainter)
    job->Error = ListText(kWatermarkNoPainter);
  else if (!FPainter.Measure(job->Font, effect->Text, job->TextWidth, job->TextHeight) || job->TextWidth <= 0 ||
           job->TextHeight <= 0)
    job->Error = ListText(kWatermarkNotMeasured, {effect->Text});
  return job;
}

std::string TTaskList::QueueTask(const PRow& row, const TInputOptions& input, const TOutputOptions& output) {
  const int index = FFEncoder->AddTask(input.FileName, &input);
  if (index < 0) {
    const std::string failure = ListText(kOpenFailed, {FFEncoder->LastErrorMessage});
    Log("");
    Log(failure);
    Log("");
    return failure;
  }
  if (FFEncoder->SetOutputFile(index, output.FileName, &output)) {
    row->OutputFile = output.FileName;
    row->MediaInfo().StopRequested = false;  // a new run: an earlier batch's stop is over
    TRunningTask task{row, MakeWatermarkJob(row->MediaInfo())};
    {
      std::lock_guard lock(FRunningLock);
      FRunning[index] = std::move(task);
    }
    // In the batch from now on, though it may wait for its turn.
    SetRowState(*row, isWaiting, 0);
    return {};
  }
  const std::string failure = ListText(kCannotConvert, {FFEncoder->LastErrorMessage});
  FFEncoder->RemoveTask(index);
  Log("");
  Log(failure);
  Log("");
  return failure;
}

void TTaskList::StartTasks() {
  if (FFEncoder->Working()) {
    FView.ShowWarning(ListText(kBatchStillRunning));
    return;
  }
  FFEncoder->SetThreadPriority(tpNormal);
  int count;
  {
    std::lock_guard lock(FRunningLock);
    count = static_cast<int>(FRunning.size());
  }
  FFEncoder->StartTask(count);
  FView.ResetQuickPanel(true, false);
  FView.ResetDetailedPanel(true, false);
}

void TTaskList::PauseResume(int state) {
  if (state == 2)
    FFEncoder->Pause();
  else
    FFEncoder->Resume();
  std::vector<std::pair<PRow, bool>> rows;  // rows whose task has not ended, and whether it started
  {
    std::lock_guard lock(FRunningLock);
    for (const auto& [index, task] : FRunning) {
      if (task.Ended) continue;
      // Its start may be on its way to this thread still: the encoder knows first.
      const TFFmpeg* engine = FFEncoder->Task(index);
      rows.emplace_back(task.Row, task.Started || (engine != nullptr && (engine->Running() || engine->Terminated())));
    }
  }
  // Waiting rows pause too (none starts while paused), and wait again when resumed.
  for (const auto& [row, started] : rows) SetRowState(*row, (state == isPaused || started) ? state : isWaiting, 0);
}

void TTaskList::StopAll() {
  for (const auto& [index, row] : RunningTasks()) row->MediaInfo().StopRequested = true;
  FFEncoder->Stop(true);
  for (const auto& [index, row] : RunningTasks()) SetRowState(*row, isTerminated, 0);
  // Every task has ended; the all-ended event is on its way from its delivery thread. Let it
  // arrive so that the list is idle when StopAll returns.
  if (FConverting)
    WaitWhilePumping([this] { return !FConverting; }, std::chrono::milliseconds(5), std::chrono::milliseconds(10000));
  try {
    FFEncoder->ClearTasks();
  } catch (const EEncoderRefusal& e) {
    Log(std::string("***") + e.what());
  }
  FAdapter.SetCurrentItem(nullptr);
}

void TTaskList::EndBatch() {
  EndBatchReport();
  FConverting = false;
  FView.SetActionEnabled(TListAction::Convert, false);
  FView.SetActionEnabled(TListAction::CvtPause, false);
  FView.SetActionEnabled(TListAction::CvtStop, false);
  {
    std::lock_guard lock(FRunningLock);
    FRunning.clear();
  }
  ClearSelection();
  FView.SetActionEnabled(TListAction::ClearAll, true);
  try {
    FFEncoder->ClearTasks();
  } catch (const EEncoderRefusal& e) {
    Log(std::string("***") + e.what());
  }
  FView.BatchEnded();
}

// ---- events --------------------------------------------------------------------------------

void TTaskList::FFEncoderProgress(TCustomEncoder*, PProgressInfo info) {
  if (info == nullptr) return;
  const TProgressInfo copy = *info;
  RunOnMain([this, copy] {
    PRow row;
    {
      std::lock_guard lock(FRunningLock);
      auto it = FRunning.find(copy.TaskIndex);
      if (it == FRunning.end()) return;
      row = it->second.Row;
    }
    if (copy.TotalDuration <= 0) return;
    if (row->MediaInfo().StopRequested) {
      SetRowState(*row, isTerminating, 0);
    } else if (FFEncoder->Paused()) {
      // A report the task sent before it reached the pause gate: the row stays "暂停中".
    } else {
      // The output time can run past the expected total: the gauge shows 0 to 100.
      const int64_t percent = std::clamp<int64_t>(copy.CurrentDuration * 100 / copy.TotalDuration, 0, 100);
      SetRowState(*row, isConverting, static_cast<int>(percent));
    }
    FView.ProgressReported(*row, copy);
  });
}

void TTaskList::FFEncoderTaskStart(TCustomEncoder*, int taskIndex) {
  RunOnMain([this, taskIndex] {
    PRow row;
    {
      std::lock_guard lock(FRunningLock);
      auto it = FRunning.find(taskIndex);
      if (it == FRunning.end()) return;
      it->second.Started = true;
      row = it->second.Row;
    }
    // A row being stopped or paused keeps showing that.
    if (row->MediaInfo().StopRequested || FFEncoder->Paused()) return;
    SetRowState(*row, isConverting, 0);
  });
}

void TTaskList::FFEncoderTerminate(TCustomEncoder*, const TTerminateInfo& info) {
  const TTerminateInfo copy = info;
  RunOnMain([this, copy] {
    if (copy.TaskIndex < 0) {
      EndBatch();
      return;
    }
    PRow row;
    {
      std::lock_guard lock(FRunningLock);
      auto it = FRunning.find(copy.TaskIndex);
      if (it != FRunning.end()) {
        row = it->second.Row;
        it->second.Ended = true;
        if (copy.Finished) FRunning.erase(it);
      }
    }
    if (row != nullptr) {
      if (copy.Finished) {
        const std::string key = row->MediaInfo().ItemKey;
        std::erase_if(FSelected, [&](const auto& e) { return e.first == key; });
        row->Selected = false;
        SetRowState(*row, isFinished, 100);
      } else {
        SetRowState(*row, isTerminated, 0);
      }
    }
    ReportTaskEnd(row.get(), copy);
  });
}

void TTaskList::FFEncoderVideoOutputHook(TCustomEncoder*, PHookInfo info) {
  if (info == nullptr) return;
  std::shared_ptr<const TWatermarkJob> job;
  {
    std::lock_guard lock(FRunningLock);
    auto it = FRunning.find(info->TaskIndex);
    if (it != FRunning.end()) job = it->second.Watermark;
  }
  info->Update = false;
  if (job == nullptr || info->Bitmap == nullptr) {
    // Nothing to draw for this task: leave its frames exactly as decoded and stop asking.
    info->StopHook = true;
    return;
  }
  // A watermark that cannot be drawn ends the task with the reason, from its first frame on.
  if (!job->Error.empty()) {
    info->Error = job->Error;
    return;
  }
  const TBitmap& bitmap = *info->Bitmap;
  const TWatermarkPlace place = PlaceWatermark(job->Mark, bitmap.Width, bitmap.Height, job->TextWidth, job->TextHeight);
  if (!place.Fits) {
    info->Error =
        ListText(kWatermarkTooLarge, {job->Mark.Text, std::to_string(job->TextWidth), std::to_string(job->TextHeight),
                                      std::to_string(bitmap.Width), std::to_string(bitmap.Height)});
    return;
  }
  // The first output frame carries no text (the font is chosen on it).
  if (info->FrameNumber <= 1) return;
  if (!FPainter.Draw(*info->Bitmap, job->Font, job->Mark.Text, place.X, place.Y)) {
    info->Error = ListText(kWatermarkNotDrawn, {std::to_string(BitmapBitsPerPixel(info->Bitmap->PixelFormat))});
    return;
  }
  info->Update = true;
  info->StopHook = false;
}

void TTaskList::FFEncoderVideoInputHook(TCustomEncoder*, PHookInfo info) {
  if (info == nullptr) return;
  // Nothing is done to input frames: keep them as decoded and switch the hook off.
  info->Update = false;
  info->StopHook = true;
}

void TTaskList::FFLoggerLog(const void*, uint32_t threadId, TLogLevel level, const std::string& message) {
  if (level > FOperationLogLevel) return;
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string line = "#" + std::to_string(threadId) + "." + std::to_string(static_cast<int>(level)) + ": " + text;
  RunOnMain([this, line] { Log(line); });
}
