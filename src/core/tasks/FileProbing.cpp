#include "tasks/FileProbing.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "medialib/MainThread.h"
#include "medialib/UsableCores.h"
#include "profiles/PFTools.h"

namespace {

// More probe threads than this gain nothing: stream probing runs under the process-wide codec lock.
constexpr int kMaxWorkers = 4;

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// What the task list needs of one file: opened, an MPEG transport stream, its report, layout and
// thumbnail. The layout is taken before the thumbnail is decoded, since reading packets can add streams.
TProbedFile ProbeFile(size_t index, const std::string& path) {
  TProbedFile file;
  file.Index = index;
  file.Path = path;
  auto decoder = std::make_unique<TFFDecoder>();
  if (!decoder->LoadFile(path, "")) {
    file.Error = decoder->LastErrorMessage();
    return file;
  }
  file.FileName = decoder->FileName();
  if (Trim(TPFTools::ExtractBetween(decoder->GetFileInfoText(), "Format Name:", "\r\n")) != "mpegts") {
    file.Outcome = TProbedFile::TOutcome::Refused;
    return file;
  }
  file.Outcome = TProbedFile::TOutcome::Accepted;
  file.LayoutKey = RecordingLayoutKey(*decoder);
  file.Layout = RecordingPieceLayout(*decoder);
  file.Media = PrepareMedia(*decoder);
  file.Decoder = std::move(decoder);
  return file;
}

// Runs fn(0) .. fn(count - 1) on up to `workers` threads.
void ParallelFor(size_t count, int workers, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < count; k = next++) fn(k);
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers && static_cast<size_t>(w) < count; ++w) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace

int TProbeJob::DefaultWorkers(size_t files) {
  int workers = std::min(AffinityCores(), kMaxWorkers);
  if (const char* env = std::getenv("MTS_PROBE_THREADS")) {
    const int n = std::atoi(env);
    if (n > 0) workers = n;
  }
  return static_cast<int>(std::clamp<size_t>(files, 1, static_cast<size_t>(workers)));
}

TProbeJob::TProbeJob(std::vector<std::string> files, int workers, THandlers handlers)
    : FFiles(std::move(files)), FHandlers(std::move(handlers)), FSlots(FFiles.size()), FReady(FFiles.size(), false) {
  FCoordinator = std::thread([this, workers] { Coordinate(std::max(1, workers)); });
}

TProbeJob::~TProbeJob() {
  Cancel();
  // The coordinator may be handing a file over: the main thread keeps running such calls (which
  // now do nothing) until it has ended.
  WaitWhilePumping([this] { return FExited.load(); }, std::chrono::milliseconds(2));
  FCoordinator.join();
}

void TProbeJob::Cancel() {
  {
    std::lock_guard lock(FLock);
    FCancelled = true;
  }
  FSlotReady.notify_all();
}

void TProbeJob::Work() {
  for (;;) {
    if (FCancelled) return;
    const size_t position = FNextToProbe++;
    if (position >= FFiles.size()) return;
    const size_t index = FFiles.size() - 1 - position;  // the list is processed from its last entry
    TProbedFile file = ProbeFile(index, FFiles[index]);
    {
      std::lock_guard lock(FLock);
      FSlots[position] = std::move(file);
      FReady[position] = true;
    }
    FSlotReady.notify_all();
  }
}

void TProbeJob::Coordinate(int workers) {
  std::vector<std::thread> pool;
  for (int w = 0; w < workers && static_cast<size_t>(w) < FFiles.size(); ++w) pool.emplace_back([this] { Work(); });
  for (size_t position = 0; position < FFiles.size(); ++position) {
    TProbedFile file;
    {
      std::unique_lock lock(FLock);
      FSlotReady.wait(lock, [&] { return FReady[position] || FCancelled; });
      if (!FReady[position]) break;
      file = std::move(FSlots[position]);
    }
    if (file.Outcome == TProbedFile::TOutcome::Accepted) FLayouts.push_back({file.Index, file.LayoutKey, file.Layout});
    Deliver(file);
  }
  for (auto& t : pool) t.join();
  const std::vector<TFoundRecording> found = FCancelled ? std::vector<TFoundRecording>{} : FindRecordings();
  RunOnMain([&] {
    if (!FCancelled && FHandlers.Finished) FHandlers.Finished(found);
  });
  FExited = true;
}

void TProbeJob::Deliver(TProbedFile& file) {
  RunOnMain([&] {
    if (!FCancelled && FHandlers.Probed) FHandlers.Probed(file);
  });
}

std::vector<TFoundRecording> TProbeJob::FindRecordings() {
  if (FLayouts.size() < 2) return {};
  // Only files laid out like another file can continue one: only they are read again.
  std::map<std::string, std::set<std::string>> sharing;
  for (const TLayout& layout : FLayouts) sharing[layout.Key].insert(layout.Piece.Path);
  std::vector<TLayout*> candidates;
  for (TLayout& layout : FLayouts)
    if (sharing[layout.Key].size() >= 2) candidates.push_back(&layout);
  std::vector<char> scanned(candidates.size(), 0);  // one element per thread: no bit packing
  ParallelFor(candidates.size(), DefaultWorkers(candidates.size()), [&](size_t k) {
    if (!FCancelled) scanned[k] = ScanRecordingTimes(candidates[k]->Piece) ? 1 : 0;
  });
  if (FCancelled) return {};

  std::vector<TRecordingPiece> pieces;
  std::vector<size_t> files;
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (!scanned[k]) continue;
    pieces.push_back(candidates[k]->Piece);
    files.push_back(candidates[k]->File);
  }
  std::vector<TFoundRecording> found;
  for (const auto& recording : FindSpannedRecordings(pieces)) {
    TFoundRecording& r = found.emplace_back();
    std::vector<const TRecordingPiece*> parts;
    for (size_t k : recording) {
      r.Files.push_back(files[k]);
      r.Paths.push_back(pieces[k].Path);
      parts.push_back(&pieces[k]);
    }
    r.DurationUs = RecordingDuration(parts);
  }
  return found;
}
