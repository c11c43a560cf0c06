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
// length, hooks, the file name `outputDir`/<source name>_(new)_<randomSuffix>.<ext> and the
// crop's even margins of the source picture. False with `error` set (and `options` untouched)
// when a crop is asked for but the source's frame size is not "<width>x<height>".
bool BuildOutputOptions(const TMediaInfo& item, const std::string& outputDir, const std::string& randomSuffix,
                        TOutputOptions& options, std::string& error);

// Whether the item's source has a picture (an audio-only recording has none).
bool HasPicture(const TMediaInfo& item);

// The log line for a crop or a watermark given to a source without a picture, which does not
// apply them; empty when there is nothing to say.
std::string EffectsWithoutPicture(const TMediaInfo& item);
