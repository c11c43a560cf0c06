// Outputs a crash cannot fake: a conversion writes its output under a temporary name in the
// output's folder ("clip.partial.mp4" for "clip.mp4", the real extension kept last so that the
// format is still found from the name) and gives it the final name only once it is complete:
// after its output check passed, or, for a stopped conversion, after its trailer was written.
// A failed conversion removes the temporary file; after a crash or a power cut only the
// temporary name is left, which the program reports at its next start.
// Threads: any.
#pragma once
#include <string>
#include <vector>

// The temporary name for an output, or "" when the output is not a plain file in an existing
// folder (a device, a pipe, a protocol address, a numbered picture sequence): those are written
// under their own name.
std::string TemporaryOutputName(const std::string& finalName);

// Whether a file name (without its folder) has the form of a temporary output name.
bool IsTemporaryOutputName(const std::string& fileName);

// The temporary outputs in a folder (file names without the folder, sorted); empty when the
// folder cannot be read.
std::vector<std::string> FindTemporaryOutputs(const std::string& folder);
