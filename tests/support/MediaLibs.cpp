/*
 * Asks the loader for the player's or the engine's set, and resolves the folder against the
 * working directory only when that set is not loaded yet.
 */
#include "MediaLibs.h"

#include <filesystem>
#include <stdexcept>

#include "medialib/FFLoader.h"

void EnsureMediaLibraries(bool withSDL) {
  const TLibraries set = withSDL ? kPlayerLibraries : kEngineLibraries;
  TFFLoader& loader = FFLoader();
  if (loader.AreLoaded(set)) return;
  loader.SetLibraryPath((std::filesystem::current_path() / "LibAV").string());
  if (!loader.LoadLibraries(set)) throw std::runtime_error("media libraries not loaded: " + loader.LastError());
}
