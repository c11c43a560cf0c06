/*
 * Logs which input stream feeds each output stream, one line per output in creation order;
 * SourceIndex and SyncIndex must already be valid table indexes.
 */
#include "engine/transcode/FFStreams.h"

namespace engine {

void LogStreamMapping(const TStreamMap& map, int verbose) {
  if (verbose < 0) return;
  Log(AV_LOG_VERBOSE, "Stream mapping:\n");
  for (auto& op : map.Outputs) {
    const TInputStream& ist = map.SourceOf(*op);
    Log(AV_LOG_VERBOSE, "  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.St->index, op->FileIndex, op->Index,
        KindName(op->Kind));
    // Shown only when the output is synchronised to a stream other than its source.
    if (op->SyncIndex != op->SourceIndex) {
      const TInputStream& sy = *map.Inputs[op->SyncIndex];
      Log(AV_LOG_VERBOSE, " [sync #%d.%d (%s)]", sy.FileIndex, sy.St->index, KindName(sy.St->codecpar->codec_type));
    }
    Log(AV_LOG_VERBOSE, "\n");
  }
}

}  // namespace engine
