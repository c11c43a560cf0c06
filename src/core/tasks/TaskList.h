// The task list model: the rows of a batch in list order, their selection, the one encoder that
// converts them and the one logger every media component reports through. The window (and the
// command-line converter) present it; message boxes, panel resets and action states are calls of
// the view it is given. Qt-free: the watermark is drawn by a painter function the toolkit side
// provides.
//
// Threads: every operation runs on the main thread (the thread of the main-thread dispatcher).
// The encoder's progress, termination and log events are handled there too; the video output
// hook runs on the encoder's worker threads and only reads the running-task table under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "effects/Effects.h"
#include "engine/encoder/FFEncoder.h"
#include "medialib/Bitmap.h"
#include "medialib/FFLogger.h"
#include "tasks/FileProbing.h"
#include "tasks/VideoItemModel.h"

class TPfDataAdapter;

// One row of the list: the item model and what the row shows besides it.
class TTaskRow {
 public:
  explicit TTaskRow(TPfDataAdapter* adapter) : Item(adapter) {}

  TVideoItemModel Item;
  bool Selected = false;    // the selected look ("DRAGBAR" rather than "COLHEADER")
  bool EffectMark = false;  // the effect button shows "查看特效" rather than "编辑特效"
  // The output file of the row's last queued task ("" before its first batch).
  std::string OutputFile;
  // The error its last task ended with ("" when it ended without one); the row's hint shows it.
  std::string ErrorText;

  TMediaInfo& MediaInfo() const { return Item.MediaInfo(); }
};

// Shift state of a mouse press on a row.
struct TShiftState {
  bool Ctrl = false;
  bool Shift = false;
};

// The main window's actions the task list switches.
enum class TListAction { Convert, CvtPause, CvtStop, RmvItem, ClearAll };

// What the task list asks of its presentation. Every call comes on the main thread; the
// defaults do nothing, so a view implements only what it shows.
class TTaskListView {
 public:
  virtual ~TTaskListView() = default;
  // Message box, information icon, OK button (a refused source file).
  virtual void ShowInformation(const std::string& text) { (void)text; }
  // Message box, warning icon, OK button ("a batch is still running").
  virtual void ShowWarning(const std::string& text) { (void)text; }
  // Message box, warning icon, OK button, captioned with the application's title: the error text
  // of a task that ended by an error.
  virtual void ShowTaskError(const std::string& text) { (void)text; }
  // The quick parameter panel's ResetControlsState and the detailed panel's ResetAllControls.
  virtual void ResetQuickPanel(bool keepContent, bool enabled) { (void)keepContent, (void)enabled; }
  virtual void ResetDetailedPanel(bool keepContent, bool enabled) { (void)keepContent, (void)enabled; }
  virtual void SetActionEnabled(TListAction action, bool enabled) { (void)action, (void)enabled; }
  // True while the profile chooser was opened from a row's profile icon.
  virtual bool PopupFromItem() const { return false; }
  // Rows were added, removed or reordered: lay the list out again (and hide the guide pictures).
  virtual void RowsChanged() {}
  // A row's look, state, progress, profile or estimate changed: repaint it.
  virtual void RowChanged(const TTaskRow& row) { (void)row; }
  // A progress report was shown on a row (after RowChanged).
  virtual void ProgressReported(const TTaskRow& row, const TProgressInfo& info) { (void)row, (void)info; }
  // The batch has ended (the all-ended event or a batch that could not start).
  virtual void BatchEnded() {}
  // Added files continue each other (a recording the camera split): true joins each such
  // recording into one row. Asked once per AddFiles; a view that does not ask keeps the files apart.
  virtual bool AskJoin(const std::string& text) {
    (void)text;
    return false;
  }
};

class TTaskList {
 public:
  using PRow = std::shared_ptr<TTaskRow>;

  // Registers ApplyProfile in the adapter's profile observer slot 1, creates the encoder and the
  // logger, loads the encoder's libraries from AppDir + LibDirName when they are not loaded
  // (a failure goes to the operation log) and names in the log the temporary outputs an
  // interrupted run left in the output folder. The adapter and the view outlive the list.
  TTaskList(TPfDataAdapter& adapter, TTaskListView& view);
  ~TTaskList();
  TTaskList(const TTaskList&) = delete;
  TTaskList& operator=(const TTaskList&) = delete;

  // Media components' lines above `level` stay out of the operation log (the logger's own level
  // filters first; its verbose lines pass at every level). Default llDebug: every line.
  void SetOperationLogLevel(TLogLevel level) { FOperationLogLevel = level; }

  // Draws watermarks in the output hook; without a painter a watermark cannot be drawn, and its
  // task ends with an error that says so.
  void SetWatermarkPainter(TWatermarkPainter painter);

  // Creates a row for each MPEG transport stream of `files`, processing the list from its last
  // entry to its first; the other files are refused in one message of the view. Files that
  // continue each other become one row when the view's AskJoin agrees. Returns the rows added,
  // once they are all there (main-thread calls and the message pump keep running meanwhile).
  int AddFiles(const std::vector<std::string>& files);
  // The same without waiting: the files are probed on worker threads and each row appears as
  // soon as its file and those before it in that order are probed; the refusal message and the
  // join question come when all are probed; then `done` (may be empty) gets the rows added.
  // A command given while another is being added starts after it.
  void BeginAddFiles(std::vector<std::string> files, std::function<void(int added)> done = {});
  // True while an add command is being probed or waits to be.
  bool Adding() const { return !FAddCommands.empty(); }

  // Selection by mouse; true when the row is selected afterwards.
  bool SelectItem(const std::string& key, TShiftState shift, TMediaInfo* item);
  void SelectAll();
  void UnselectAll();
  void ClearSelection();
  // Rows of a batch (queued, running or stopping: Converting) are not removed.
  void RemoveItem(const TTaskRow* row);
  void RemoveSelected();
  void ClearAll();
  void MoveItemUp(const TTaskRow* row);
  void MoveItemDown(const TTaskRow* row);

  // Profile observer: gives the profile to the current row (chooser opened from a row) or to the
  // selected rows.
  void ApplyProfile(const TProfile& profile);
  void RefreshEstimates();
  void ShowEffectMark(bool hasEffects);

  // Builds a task for every selected row with a profile and starts the batch: every row is
  // queued at once ("等待中...", counting as converting), and the encoder starts as many tasks
  // at a time as the machine allows. False (and idle) when no task could be queued or a batch is
  // still running.
  bool StartConversion();
  // 2 pauses, any other value resumes.
  void PauseResume(int state);
  // Stops the whole batch; returns when every task has ended (events are handled meanwhile).
  void StopAll();

  bool Converting() const { return FConverting; }
  // The guide pictures show until the first AddFiles.
  bool GuidesVisible() const { return FGuidesVisible; }
  TFFEncoder& Encoder() { return *FFEncoder; }
  TFFLogger& Logger() { return *FFLogger; }

  // Rows in list order, and look-ups.
  const std::vector<PRow>& Rows() const { return FRows; }
  TTaskRow* RowOfKey(const std::string& key) const;
  TTaskRow* RowOfItem(const TMediaInfo* item) const;
  int IndexOfRow(const TTaskRow* row) const;
  bool IsSelected(const std::string& key) const;
  // ItemKeys of FSelected in its order (selection order).
  std::vector<std::string> SelectedKeys() const;
  // Task indexes in the encoder and their rows (a copy taken under the lock).
  std::map<int, PRow> RunningTasks() const;

  // Encoder and logger event handlers (bound in the constructor; public so tests can drive them).
  void FFEncoderProgress(TCustomEncoder* sender, PProgressInfo info);
  void FFEncoderTaskStart(TCustomEncoder* sender, int taskIndex);
  void FFEncoderTerminate(TCustomEncoder* sender, const TTerminateInfo& info);
  void FFEncoderVideoOutputHook(TCustomEncoder* sender, PHookInfo info);
  void FFEncoderVideoInputHook(TCustomEncoder* sender, PHookInfo info);
  void FFLoggerLog(const void* sender, uint32_t threadId, TLogLevel level, const std::string& message);

 private:
  // What the output hook needs of a task, fixed when the task is queued.
  struct TWatermarkJob {
    TWarterMarkEft Mark;  // the text and its place in percent of the output picture
    TWatermarkFont Font;
    int TextWidth = 0, TextHeight = 0;  // what the text takes, pixels
    std::string Error;                  // set: it cannot be drawn, and the task ends with this
  };
  struct TRunningTask {
    PRow Row;
    std::shared_ptr<const TWatermarkJob> Watermark;  // null: nothing to draw
    bool Started = false;                            // its start was reported (until then the row waits its turn)
    bool Ended = false;                              // it stopped or failed (a finished task leaves the table)
  };

  // One add command: its files, the rows it made so far (by position in its list), the files refused.
  struct TAddCommand {
    std::vector<std::string> Files;
    std::function<void(int added)> Done;
    std::unique_ptr<TProbeJob> Job;  // null until the command starts
    std::map<size_t, std::weak_ptr<TTaskRow>> Rows;
    std::vector<std::pair<size_t, std::string>> Refused;  // position, the decoder's file name
    int Added = 0;
  };
  void StartNextAddCommand();
  void EndAddCommands();
  void FileProbed(TAddCommand& command, TProbedFile& file);
  void AddCommandFinished(TAddCommand& command, const std::vector<TFoundRecording>& recordings);
  void ShowRefusals(const TAddCommand& command);
  void JoinRecordings(TAddCommand& command, const std::vector<TFoundRecording>& recordings);

  bool Select(const std::string& key, TShiftState shift, TMediaInfo* item);
  // "" when the task is in the batch, else the line it logged.
  std::string QueueTask(const PRow& row, const TInputOptions& input, const TOutputOptions& output);
  void StartTasks();
  void AddSelected(const PRow& row);
  void SetLook(TTaskRow& row, bool selected);
  void DestroyRow(size_t position);
  void SetRowState(TTaskRow& row, int state, int progress);
  void EndBatch();
  // What the user hears of a batch: a task's error names its file (box, row hint, log line); at
  // its end one log line counts the tasks converted, failed and stopped.
  void BeginBatchReport();
  void ReportTaskEnd(TTaskRow* row, const TTerminateInfo& info);
  void EndBatchReport();
  std::shared_ptr<const TWatermarkJob> MakeWatermarkJob(const TMediaInfo& item);
  void Log(const std::string& line);
  // Names the temporary outputs an interrupted run left in a folder (they are not deleted).
  void ReportLeftovers(const std::string& folder);

  TPfDataAdapter& FAdapter;
  TTaskListView& FView;
  std::unique_ptr<TFFLogger> FFLogger;
  std::unique_ptr<TFFEncoder> FFEncoder;
  TWatermarkPainter FPainter;

  std::vector<PRow> FRows;
  // FSelected: insertion-ordered map from ItemKey to item.
  std::vector<std::pair<std::string, TMediaInfo*>> FSelected;
  // Guards FRunning: the output hook reads it on the worker threads.
  mutable std::mutex FRunningLock;
  std::map<int, TRunningTask> FRunning;
  bool FConverting = false;
  // The batch being run, for its summary line.
  struct TBatchTally {
    int Queued = 0, Converted = 0, Failed = 0;
    std::string OutputDir;
  };
  TBatchTally FBatch;
  TLogLevel FOperationLogLevel = llDebug;
  bool FGuidesVisible = true;
  // Add commands: the first is being probed, the others wait. Ended ones stay until their
  // threads have gone (they end just after handing their last result over).
  std::deque<std::unique_ptr<TAddCommand>> FAddCommands;
  std::vector<std::unique_ptr<TAddCommand>> FEndedAddCommands;
};
