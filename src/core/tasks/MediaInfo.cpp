/*
 * Hands out task items at addresses that stay put, and works out from the two codec names which
 * settings reach the output.
 */
#include "tasks/MediaInfo.h"

#include <deque>

TMediaInfo* CreateMediaInfo() {
  // Main thread only; the items are never freed before the program ends.
  static std::deque<std::unique_ptr<TMediaInfo>> items;
  items.push_back(std::make_unique<TMediaInfo>());
  return items.back().get();
}

TSettingsInUse TMediaInfo::SettingsInUse() const {
  TSettingsInUse use;
  use.Video = !CopiesVideo();
  use.Audio = !CopiesAudio();
  if (!use.Video) use.VideoNote = TSettingsInUse::kVideoCopyNote;
  if (!use.Audio) use.AudioNote = TSettingsInUse::kAudioCopyNote;
  // With only one stream copied, the note is that stream's own; with neither, it is the empty
  // AudioNote.
  use.Note = !use.Video && !use.Audio ? TSettingsInUse::kRemuxNote : use.Video ? use.AudioNote : use.VideoNote;
  return use;
}
