// The built-in encoder presets and the translation of their option lines into what FFmpeg's
// current libx264 wrapper and codec options understand.
#pragma once
#include <string>
#include <utility>
#include <vector>

// One built-in preset: lines "name=value" separated by line feeds.
struct TOptionsPreset {
  std::string Name;
  std::string Text;
};

// The fixed table of 36 presets, in table order.
const std::vector<TOptionsPreset>& BuiltInPresets();
// Case-insensitive look-up (first match); null when absent.
const TOptionsPreset* FindBuiltInPreset(const std::string& name);

// Splits preset text into trimmed non-empty lines (line breaks normalised).
std::vector<std::string> PresetLines(const std::string& text);

// Looks up a preset file: `value` as a path when that file exists, else, for a plain name (no
// path separator, no ".."), "<name>", "<name>.ffpreset" and "<encoder>-<name>.ffpreset" in the
// "ffpresets" folder below the working directory and in $HOME/.ffmpeg. Empty when not found.
std::string FindPresetFile(const std::string& value, const std::string& encoder);

// Current value of an encoder-private option, used to resolve relative legacy flag texts
// ("+a-b") against what earlier lines set; empty when not set yet.
using TPrivateLookup = std::string (*)(void* ctx, const std::string& name);

// Translates one legacy option line (name, value) into current option lines, in order. Names that
// need no translation come back unchanged. `lookup` supplies earlier values of the private options
// it produces (may be null: the legacy defaults are assumed).
std::vector<std::pair<std::string, std::string>> TranslateLegacyOption(const std::string& name,
                                                                       const std::string& value,
                                                                       TPrivateLookup lookup = nullptr,
                                                                       void* lookupCtx = nullptr);
