// What the task list tells the user about a batch: the error a task ended with, under the name
// of its file, and one summary line in the operation log when the batch has ended.
#include <algorithm>

#include "medialib/UiText.h"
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
  Log(UiFormat(
      MTS_TR("TTaskList", "转换结束: 转换完成%1个, 转换失败%2个, 已终止%3个; 输出文件目录: %4"),
      {std::to_string(FBatch.Converted), std::to_string(FBatch.Failed), std::to_string(stopped), FBatch.OutputDir}));
}
