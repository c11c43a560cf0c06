// Finding the files of one recording that a camcorder split into several (AVCHD "00000.MTS",
// "00001.MTS", ... cut at 2 or 4 GB). Two files continue each other when they have the same
// stream layout (stream ids, kinds, codecs, picture and sound parameters) and every stream's
// first time stamp in the second file follows its last one in the first within one packet's
// duration. Files that only look alike (a gap in the time stamps) do not continue each other.
//
// Threads: any thread; the probe reads the files through its own format contexts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TFFDecoder;

// What decides whether a file continues another: its layout and, per stream, the decoding
// times of its first and last packets (90 kHz transport-stream ticks).
struct TRecordingPiece {
  struct TStream {
    int Id = 0;     // the stream's packet id
    int Kind = -1;  // AVMediaType
    int Codec = 0;  // AVCodecID
    int Width = 0, Height = 0, Format = -1, SampleRate = 0, Channels = 0;
    int64_t FirstDts = INT64_MIN;  // INT64_MIN: no packet seen at the start
    int64_t LastDts = INT64_MIN;   // INT64_MIN: no packet seen at the end
    int64_t Step = 0;              // usual distance of its last packets' decoding times

    // A parameter the probe could not tell (0 or -1) does not count against the other file: a
    // piece that starts inside a group of pictures may hold no picture header at all.
    bool SameLayout(const TStream& o) const {
      auto same = [](int a, int b, int unknown) { return a == b || a == unknown || b == unknown; };
      return Id == o.Id && Kind == o.Kind && Codec == o.Codec && same(Width, o.Width, 0) && same(Height, o.Height, 0) &&
             same(Format, o.Format, -1) && same(SampleRate, o.SampleRate, 0) && same(Channels, o.Channels, 0);
    }
  };
  std::string Path;
  std::string FormatName;  // the container format the file was probed as
  int64_t StartUs = -1;    // the container's start time and duration (µs; -1 unknown)
  int64_t DurationUs = -1;
  std::vector<TStream> Streams;
};

// The kinds, codecs and ids of the streams of a file `decoder` has opened, as one text: files
// with different texts never continue each other, so only files that share one need a probe.
std::string RecordingLayoutKey(TFFDecoder& decoder);

// Probes a file that `decoder` has opened: the layout from the decoder's streams, the time
// stamps from the first and the last few megabytes of the file. nullopt when it cannot be read.
std::optional<TRecordingPiece> ProbeRecordingPiece(TFFDecoder& decoder);
// The two halves of that probe: the layout, from the decoder's streams alone (it reads nothing),
// and the time stamps, read from the file through a context of its own (false when unreadable).
// The second needs no decoder, so it can run after the decoder has gone to another thread.
TRecordingPiece RecordingPieceLayout(TFFDecoder& decoder);
bool ScanRecordingTimes(TRecordingPiece& piece);

// True when `next` continues `previous` (see above).
bool ContinuesRecording(const TRecordingPiece& previous, const TRecordingPiece& next);

// The recordings of at least two pieces among `pieces`, each as indexes into `pieces` in
// recording order. A piece belongs to at most one recording.
std::vector<std::vector<size_t>> FindSpannedRecordings(const std::vector<TRecordingPiece>& pieces);

// Length of a recording in µs from its first piece's start to its last piece's end; -1 unknown.
int64_t RecordingDuration(const std::vector<const TRecordingPiece*>& pieces);

// The decoder's information report of a recording split into `files` (in recording order) read
// as one input, naming every file; empty for a single file or when the files cannot be read.
std::string RecordingInfoText(const std::vector<std::string>& files);
