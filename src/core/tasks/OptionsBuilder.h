// Turns a task item (its settings, profile and effects) into the engine's two option records.
// Pure functions of their arguments; the row model (TVideoItemModel) supplies the decoder's
// file name, the output folder and the random suffix. Any thread.
#pragma once

#include <string>

#include "engine/options/FFOptions.h"
#include "tasks/MediaInfo.h"

// The input: the source file, the format forced when it was opened, and a trim's start.
void BuildInputOptions(const TMediaInfo& item, const std::string& sourceFileName, const std::string& forcedFormatName,
                       TInputOptions& options);

// The output: numbers and texts of the settings, codec, profile and disc-target rules, trim
// length, hooks, the file name `outputDir`/<source name>_(new)_<randomSuffix>.<ext> and even
// crops. False with `error` set (and `options` untouched) when a crop is asked for but the
// output frame size is not "<width>x<height>".
bool BuildOutputOptions(const TMediaInfo& item, const std::string& outputDir, const std::string& randomSuffix,
                        TOutputOptions& options, std::string& error);
