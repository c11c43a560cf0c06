// The "snapshot" command: opens a file, or the files of one recording the camera split, in the
// preview player, seeks to a time and saves the picture on screen there as the play control
// panel's snapshot button does.
#pragma once

#include <string>

#include "CliArgs.h"

// Exit status: 0 when the picture was saved; 1 when a file cannot be opened or joined, has no
// pictures, the time lies past its end or the output cannot be written.
int RunSnapshot(const std::string& appDir, const std::string& logLevel, const TSnapshotArgs& args);
