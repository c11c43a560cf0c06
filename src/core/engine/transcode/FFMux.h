// The muxing half of the encoding and muxing stage: the output files, the bitstream filters every
// packet passes, the headers, the interleaved packet writing, the trailers and the closing of the
// files (an output that holds no media is removed; a finished one gets the recording's time).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFStreams.h"

namespace engine {

// One output file. Threads: made by the output set-up on the caller's thread; then the task's
// thread's (headers, packets, trailer, closing).
struct TOutputFile {
  AVFormatContext* Ctx = nullptr;
  bool IoOpen = false;  // Ctx->pb opened by OpenOutputIO
  std::string FileName;
  AVDictionary* FormatOpts = nullptr;  // the muxer's options, taken when the header is written
  int64_t FileTime = 0;                // modification time given to the finished file, s since 1970; 0 none
  bool HeaderWritten = false;
  bool TrailerWritten = false;
  int64_t PacketsWritten = 0;  // packets the muxer took; an output without any holds no media
};

// Threads: the task's thread (the files are added on the caller's thread before the task starts).
class TMuxer {
 public:
  explicit TMuxer(const TEngineSettings& settings) : S(settings) {}
  TMuxer(const TMuxer&) = delete;
  TMuxer& operator=(const TMuxer&) = delete;

  // Set-up: a new output file with its format context, appended.
  TOutputFile& AddFile(AVFormatContext* oc, const std::string& fileName);
  // Undoes the last AddFile (an output whose set-up failed): its file is removed.
  void DropLastFile();
  const std::vector<TOutputFile>& Files() const { return FFiles; }
  TOutputFile& LastFile() { return FFiles.back(); }
  // The output files opened so far.
  int FileCount() const { return static_cast<int>(FFiles.size()); }

  // Preparation of the run.
  void WriteHeaders();
  // The run: the packet through the stream's bitstream filters into its file (the muxer takes
  // the packet's reference).
  void Write(TOutputStream& ost, AVPacket* pkt);
  // Bytes written to the first output so far (its size, else its position); 0 without one.
  int64_t FirstFileSize() const;
  // The write position of the first output, for the size limit; none when it has no IO.
  std::optional<int64_t> FirstFilePosition() const;
  void WriteTrailers();
  // The first output that got its header but not a single packet; -1 when none.
  int FirstEmptyFile() const;

  // Clean-up: finishes and closes every file. The text of a write error that only showed when
  // the last buffer was flushed, empty when none.
  std::string CloseFiles();

 private:
  const TEngineSettings& S;  // the task's settings, only read here
  std::vector<TOutputFile> FFiles;
};

}  // namespace engine
