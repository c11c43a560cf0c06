// Reading a recording that a camera split into several files as one input.
//
// Camcorders cut a long recording into files of a few gigabytes at transport-stream packet
// boundaries, wherever the cut falls: a video or audio packet may begin in one file and end in
// the next, and a group of pictures may continue across the cut. Read as one byte stream, the
// files give the demuxer exactly the recording the camera made. The I/O context made here
// reads the files one after the other and seeks over all of them as one.
//
// Threads: any thread; each context is used by one thread at a time, as FFmpeg's own.
#pragma once

#include <string>
#include <vector>

#include "medialib/FFApi.h"

// Opens `files` (file-system names, in recording order) as one input. `*ic` may hold a context
// allocated by the caller or nullptr. Returns 0 or an FFmpeg error code; on failure *ic is
// nullptr. Close with CloseInputFormat (UnicodeIO.h), which also closes the files.
int OpenSpannedInputFormat(AVFormatContext** ic, const std::vector<std::string>& files, const AVInputFormat* fmt,
                           AVDictionary** opts);

// True for I/O contexts made by OpenSpannedInputFormat; frees one (and closes its files).
bool IsSpannedIO(const AVIOContext* pb);
void CloseSpannedIO(AVIOContext** pb);
