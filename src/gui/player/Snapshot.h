// The preview's snapshot: the picture on screen at the proportions it is shown with, saved as a
// JPEG file (the JPEG writer's default quality). The play control panel's snapshot button and
// the command-line snapshot command both save through here.
//
// Threads: the player's main thread. Needs Qt's image writers (any Qt application object, or
// none for the built-in formats).
#pragma once

#include <string>

class TCustomPlayer;

enum class TSnapshotResult {
  Saved,
  NoPicture,   // no file open or no video: nothing is saved
  NotWritten,  // the file could not be written
};

TSnapshotResult SaveSnapshot(TCustomPlayer& player, const std::string& path);
