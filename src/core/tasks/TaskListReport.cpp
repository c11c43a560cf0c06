// What the task list tells the user about a batch: the error a task ended with, under the name
// of its file, and one summary line in the operation log when the batch has ended.
#include <algorithm>

#include "profiles/PfDataAdapter.h"
#include "tasks/TaskList.h"

void TTaskList::BeginBatchReport() {
  FBatch = TBatchTally{};
  FBatch.OutputDir = FAdapter.OutputDir();
  for (const auto& [index, row] : RunningTasks()) {
    row->ErrorText.clear();
    ++FBatch.Queued;
  }
}

void TTaskList::ReportTaskEnd(TTaskRow* row, const TTerminateInfo& info) {
  if (info.Finished) {
    ++FBatch.Converted;
    return;
  }
  if (!info.Exception) return;  // stopped: counted at the end
  ++FBatch.Failed;
  const std::string text = row != nullptr ? row->MediaInfo().SourceName + ": " + info.ExceptionMsg : info.ExceptionMsg;
  if (row != nullptr) {
    row->ErrorText = info.ExceptionMsg;
    FView.RowChanged(*row);
  }
  Log("***" + text);
  FView.ShowTaskError(text);
}

void TTaskList::EndBatchReport() {
  // A task that neither finished nor failed was stopped, also one stopped before it ever ran.
  const int stopped = std::max(0, FBatch.Queued - FBatch.Converted - FBatch.Failed);
  Log("转换结束: 转换完成" + std::to_string(FBatch.Converted) + "个, 转换失败" + std::to_string(FBatch.Failed) +
      "个, 已终止" + std::to_string(stopped) + "个; 输出文件目录: " + FBatch.OutputDir);
}
