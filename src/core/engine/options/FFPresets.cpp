/*
 * Supplies encoder presets as "key=value" text and rewrites old option names and values into
 * current ones. The built-in table is made once from a common base text plus changes, and lookups
 * hand out pointers into it; other presets are searched for on disk, and PresetLines cuts a text
 * into lines. The built-in texts use old names such as "directpred" and "cqp", which
 * TranslateLegacyOption turns into current ones pair by pair. Since it asks the caller for values
 * already in force, pairs have to be translated in order, with earlier results visible to the
 * lookup.
 */
#include "engine/options/FFPresets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Lines of the common libx264 text in their order; the variants change values of these keys.
const std::vector<std::pair<std::string, std::string>>& BaseLines() {
  // Variant copies this list before changing it, so the shared static stays as written here.
  static const std::vector<std::pair<std::string, std::string>> lines = {
      {"coder", "1"},
      {"flags", "+loop"},
      {"cmp", "+chroma"},
      {"partitions", "+parti8x8+parti4x4+partp8x8+partb8x8"},
      {"me_method", "hex"},
      {"subq", "7"},
      {"me_range", "16"},
      {"g", "250"},
      {"keyint_min", "25"},
      {"sc_threshold", "40"},
      {"i_qfactor", "0.71"},
      {"b_strategy", "1"},
      {"qcomp", "0.6"},
      {"qmin", "10"},
      {"qmax", "51"},
      {"qdiff", "4"},
      {"bf", "3"},
      {"refs", "3"},
      {"directpred", "1"},
      {"trellis", "1"},
      {"flags2", "+mixed_refs+wpred+dct8x8+fastpskip"},
      {"wpredp", "2"}};
  return lines;
}

// "k=v k=v ..." -> pairs (values hold no blanks).
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    // Doubled or trailing blanks give empty items, which are dropped.
    if (!item.empty()) {
      const size_t eq = item.find('=');
      // Only the first "=" splits, so a value may contain more of them. Every item needs one:
      // without it the whole item would become both key and value.
      out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    pos = end + 1;
  }
  return out;
}

// Writes one "key=value" per line. finalLineFeed decides only about the line feed after the last
// line; PresetLines gives the same lines either way.
std::string Join(const std::vector<std::pair<std::string, std::string>>& lines, bool finalLineFeed) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i].first + "=" + lines[i].second;
    if (i + 1 < lines.size() || finalLineFeed) text += "\n";
  }
  return text;
}

// The base text with some values changed.
std::string Variant(const std::string& changes, bool finalLineFeed = true) {
  auto lines = BaseLines();
  // Values are replaced in place, so the base order stays: "subq=6 refs=2" turns "subq=7" into
  // "subq=6" and "refs=3" into "refs=2" and leaves the rest. A key that is not in BaseLines is
  // silently ignored, so a preset that needs one has to use Own.
  for (auto& [key, value] : Pairs(changes))
    for (auto& line : lines)
      if (line.first == key) line.second = value;
  return Join(lines, finalLineFeed);
}

// For presets that do not start from the base text: only the listed lines appear, in the order
// given. "flags2=-dct8x8" gives that single line, and keys outside the base, such as "level" or
// "cqp", are kept.
std::string Own(const std::string& lines) { return Join(Pairs(lines), true); }

std::vector<TOptionsPreset> MakeTable() {
  // Shared by the fast and medium first-pass presets, and by the faster one with "wpredp=1" added.
  // A change here reaches all three.
  const std::string fastFirst =
      "partitions=-parti8x8-parti4x4-partp8x8-partb8x8 me_method=dia subq=2 refs=1 trellis=0 "
      "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip";
  const std::string placebo =
      "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8 me_method=tesa subq=10 me_range=24 "
      "b_strategy=2 bf=16 refs=16 directpred=3 trellis=2 flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip";
  // Shared by the slow and slower first-pass presets.
  const std::string slowFirst =
      "partitions=-parti8x8-parti4x4-partp8x8-partb8x8 me_method=dia subq=2 b_strategy=2 refs=1 "
      "directpred=3 trellis=0 flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip";
  const std::string ultrafast =
      "coder=0 flags=-loop partitions=-parti8x8-parti4x4-partp8x8-partb8x8 me_method=dia subq=0 "
      "sc_threshold=0 b_strategy=0 bf=0 refs=1 trellis=0 "
      "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree wpredp=0";
  // The middle part of the six lossless presets. It has no blank at either end, so the text before
  // it must end with one and the text after it must begin with one; otherwise two items would run
  // together.
  const std::string losslessCommon =
      "me_range=16 g=250 keyint_min=25 sc_threshold=40 i_qfactor=0.71 b_strategy=1 qcomp=0.6 qmin=10 "
      "qmax=51 qdiff=4";
  // FindBuiltInPreset takes the first match without regard to case, so names must differ by more
  // than case.
  return {
      {"libx264-baseline", Own("coder=0 bf=0 flags2=-wpred-dct8x8 wpredp=0")},
      {"libx264-default", Variant("")},
      {"libx264-fast", Variant("subq=6 refs=2 flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip")},
      {"libx264-fast_firstpass", Variant(fastFirst)},
      {"libx264-faster", Variant("subq=4 refs=2 flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip wpredp=1")},
      {"libx264-faster_firstpass", Variant(fastFirst + " wpredp=1")},
      {"libx264-fastfirstpass",
       Variant("partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8 me_method=dia subq=2 refs=1 "
               "directpred=3 trellis=0 flags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip",
               false)},
      {"libx264-hq", Variant("me_method=umh subq=8 b_strategy=2 refs=4 directpred=3 "
                             "flags2=+wpred+mixed_refs+dct8x8+fastpskip")},
      {"libx264-ipod320", Own("coder=0 bf=0 flags2=-wpred-dct8x8 level=13 maxrate=768000 bufsize=3000000 wpredp=0")},
      {"libx264-ipod640", Own("coder=0 bf=0 refs=1 flags2=-wpred-dct8x8 level=30 maxrate=10000000 "
                              "bufsize=10000000 wpredp=0")},
      {"libx264-lossless_fast",
       Own("coder=0 flags=+loop cmp=+chroma partitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8 "
           "me_method=hex subq=3 " +
           losslessCommon + " directpred=1 flags2=+fastpskip cqp=0 wpredp=0")},
      {"libx264-lossless_max",
       Own("coder=1 flags=+loop cmp=+chroma partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8 "
           "me_method=esa subq=8 " +
           losslessCommon + " refs=16 directpred=1 flags2=+mixed_refs+dct8x8+fastpskip cqp=0 wpredp=2")},
      {"libx264-lossless_medium",
       Own("coder=1 flags=+loop cmp=+chroma partitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8 "
           "me_method=hex subq=5 " +
           losslessCommon + " directpred=1 flags2=+fastpskip cqp=0 wpredp=2")},
      {"libx264-lossless_slow",
       Own("coder=1 flags=+loop cmp=+chroma partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8 "
           "me_method=umh subq=6 " +
           losslessCommon + " refs=2 directpred=1 flags2=+dct8x8+fastpskip cqp=0 wpredp=2")},
      {"libx264-lossless_slower",
       Own("coder=1 flags=+loop cmp=+chroma partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8 "
           "me_method=umh subq=8 " +
           losslessCommon + " refs=4 directpred=1 flags2=+mixed_refs+dct8x8+fastpskip cqp=0 wpredp=2")},
      {"libx264-lossless_ultrafast",
       Own("coder=0 flags=+loop cmp=+chroma partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8 "
           "me_method=dia subq=0 " +
           losslessCommon + " directpred=1 flags2=+fastpskip cqp=0")},
      {"libx264-main", Own("flags2=-dct8x8")},
      {"libx264-max", Variant("partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8 me_method=tesa subq=10 "
                              "me_range=24 b_strategy=2 refs=16 directpred=3 trellis=2 "
                              "flags2=+wpred+mixed_refs+dct8x8-fastpskip")},
      {"libx264-medium", Variant("flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip")},
      {"libx264-medium_firstpass", Variant(fastFirst)},
      {"libx264-normal", Variant("subq=6 refs=2 directpred=3 trellis=0 flags2=+wpred+dct8x8+fastpskip")},
      {"libx264-placebo", Variant(placebo)},
      {"libx264-placebo_firstpass", Variant(placebo)},
      {"libx264-slow", Variant("me_method=umh subq=8 b_strategy=2 refs=5 directpred=3 "
                               "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip")},
      {"libx264-slow_firstpass", Variant(slowFirst)},
      {"libx264-slower", Variant("partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8 me_method=umh subq=9 "
                                 "b_strategy=2 refs=8 directpred=3 trellis=2 "
                                 "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip")},
      {"libx264-slower_firstpass", Variant(slowFirst)},
      {"libx264-slowfirstpass", Variant("subq=6 b_strategy=2 refs=1 directpred=3 trellis=0 "
                                        "flags2=+wpred+dct8x8+fastpskip")},
      {"libx264-superfast",
       Variant("partitions=+parti8x8+parti4x4-partp8x8-partb8x8 me_method=dia subq=1 refs=1 trellis=0 "
               "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree wpredp=0")},
      {"libx264-superfast_firstpass",
       Variant("partitions=-parti8x8-parti4x4-partp8x8-partb8x8 me_method=dia subq=1 refs=1 trellis=0 "
               "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree wpredp=0")},
      {"libx264-ultrafast", Variant(ultrafast)},
      {"libx264-ultrafast_firstpass", Variant(ultrafast)},
      {"libx264-veryfast", Variant("subq=2 refs=1 trellis=0 "
                                   "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree wpredp=0")},
      {"libx264-veryfast_firstpass",
       Variant("partitions=-parti8x8-parti4x4-partp8x8-partb8x8 me_method=dia subq=2 refs=1 trellis=0 "
               "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree wpredp=0")},
      {"libx264-veryslow", Variant("partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8 me_method=umh subq=10 "
                                   "me_range=24 b_strategy=2 bf=8 refs=16 directpred=3 trellis=2 "
                                   "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip")},
      {"libx264-veryslow_firstpass",
       Variant("partitions=-parti8x8-parti4x4-partp8x8-partb8x8 me_method=dia subq=2 me_range=24 "
               "b_strategy=2 bf=8 refs=1 directpred=3 trellis=0 "
               "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip")},
  };
}

// Splits "+a-b+c" into (sign, item) pairs; an unsigned first item counts as "+" (absolute text).
std::vector<std::pair<char, std::string>> FlagItems(const std::string& value, bool* absolute) {
  // A sign closes the item before it and applies to the one that follows. "+a-b+c" gives (+,a),
  // (-,b), (+,c) and is relative, while "a+b" gives (+,a), (+,b) and sets *absolute, meaning that
  // the text replaces the earlier flags instead of editing them.
  std::vector<std::pair<char, std::string>> items;
  *absolute = !value.empty() && value[0] != '+' && value[0] != '-';
  char sign = '+';
  std::string cur;
  for (char c : value) {
    if (c == '+' || c == '-') {
      if (!cur.empty()) items.emplace_back(sign, cur);
      cur.clear();
      sign = c;
    } else {
      cur += c;
    }
  }
  // No sign follows the last item, so it is stored here.
  if (!cur.empty()) items.emplace_back(sign, cur);
  return items;
}

std::string RejoinFlags(const std::vector<std::pair<char, std::string>>& items, bool absolute) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The sign is left out only before a first "+" item of an absolute text, because a leading "+"
    // would turn the replacement into an edit. A "-" is always written, as dropping it would
    // switch the flag on.
    if (i > 0 || !absolute || items[i].first == '-') out += items[i].first;
    out += items[i].second;
  }
  return out;
}

// Reads an option's current value as on or off. Anything outside the listed "off" words counts as
// on, so "normal" for b-pyramid is on and "none" is off.
bool TruthText(const std::string& v) {
  const std::string l = Lower(v);
  return !(l.empty() || l == "0" || l == "none" || l == "false" || l == "no");
}

}  // namespace

const std::vector<TOptionsPreset>& BuiltInPresets() {
  // Built on the first call and kept until the program ends, so references and pointers into the
  // table stay valid.
  static const std::vector<TOptionsPreset> table = MakeTable();
  return table;
}

// Ignores case on both sides. The result points into the static table, must not be freed, and is
// null when no name matches.
const TOptionsPreset* FindBuiltInPreset(const std::string& name) {
  const std::string wanted = Lower(name);
  for (const TOptionsPreset& p : BuiltInPresets())
    if (Lower(p.Name) == wanted) return &p;
  return nullptr;
}

std::vector<std::string> PresetLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  const std::string t = Trim(text);
  // Runs one step past the end with a made-up line feed, so the last line is stored by the same
  // branch as the others.
  for (size_t i = 0; i <= t.size(); ++i) {
    const char c = i < t.size() ? t[i] : '\n';
    if (c == '\r' || c == '\n') {
      // "\r\n" is one break; a lone "\r" or "\n" also ends a line.
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      const std::string line = Trim(cur);
      // Blank lines are dropped. Other lines are returned trimmed but not interpreted, so comment
      // lines are still among them.
      if (!line.empty()) lines.push_back(line);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return lines;
}

// Tries the value as a path first, then the preset folders, and returns an empty string when
// nothing fits. For "hq" with encoder "libx264" each folder is asked for "hq", "hq.ffpreset" and
// "libx264-hq.ffpreset", in that order, and "ffpresets" below the current directory comes before
// ".ffmpeg" in the home directory.
std::string FindPresetFile(const std::string& value, const std::string& encoder) {
  // With an error_code the file checks do not throw; a path that cannot be examined counts as not
  // found and the search goes on.
  std::error_code ec;
  if (value.empty()) return {};
  if (fs::is_regular_file(fs::path(value), ec)) return value;
  // Folder search only for plain names, so a name cannot reach outside the preset folders.
  const bool plain = value.find('/') == std::string::npos && value.find('\\') == std::string::npos &&
                     value.find("..") == std::string::npos && value != ".";
  if (!plain) return {};
  std::vector<fs::path> folders = {fs::current_path(ec) / "ffpresets"};
  // An unset or empty HOME adds no folder; an empty one would otherwise give a ".ffmpeg" relative
  // to the current directory.
  if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(fs::path(home) / ".ffmpeg");
  std::vector<std::string> names = {value, value + ".ffpreset"};
  // The encoder becomes part of a file name too, so one with "/" or ".." adds no candidate.
  if (!encoder.empty() && encoder.find('/') == std::string::npos && encoder.find("..") == std::string::npos)
    names.push_back(encoder + "-" + value + ".ffpreset");
  for (const fs::path& folder : folders)
    for (const std::string& n : names) {
      const fs::path p = folder / n;
      if (fs::is_regular_file(p, ec)) return p.string();
    }
  return {};
}

// Returns the pairs to apply in place of name=value, in order. A name that has no rule, or a value
// with nothing old in it, comes back unchanged as a single pair.
std::vector<std::pair<std::string, std::string>> TranslateLegacyOption(const std::string& name,
                                                                       const std::string& value, TPrivateLookup lookup,
                                                                       void* lookupCtx) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // The lookup may be null; each option then reads as empty, that is, not set.
  auto current = [&](const std::string& key) { return lookup ? lookup(lookupCtx, key) : std::string(); };

  // For these two only the name changes: "cqp=0" becomes "qp=0".
  if (name == "directpred") return {{"direct-pred", value}};
  if (name == "cqp") return {{"qp", value}};

  // Items that became options of their own are written as extra pairs after the remaining flags.
  // "+loop-scan_offset" gives flags=+loop, then scan_offset=0.
  if (name == "flags") {
    bool absolute = false;
    auto items = FlagItems(value, &absolute);
    Lines out;
    std::vector<std::pair<char, std::string>> rest;
    for (auto& [sign, item] : items) {
      if (item == "scan_offset") {
        // Now a private option of the MPEG-1/2 video encoders.
        out.emplace_back("scan_offset", sign == '+' ? "1" : "0");
        // Skips the rest list, so the item is not also passed on as a flag.
        continue;
      }
      // The item also stays in the flags text. "-loop" always adds the x264-params pair; "+loop"
      // adds one only to undo an exact "no-deblock=1" set earlier, so any other x264-params text
      // is not replaced by it.
      if (item == "loop") {
        // libx264 no longer reads the loop-filter flag; its deblocking is switched by x264-params.
        if (sign == '-')
          out.emplace_back("x264-params", "no-deblock=1");
        else if (current("x264-params") == "no-deblock=1")
          out.emplace_back("x264-params", "deblock=1");
      }
      rest.emplace_back(sign, item);
    }
    // With nothing to rewrite, the caller's own text is returned, not a rejoined one.
    if (out.empty()) return {{name, value}};
    if (!rest.empty()) out.insert(out.begin(), {name, RejoinFlags(rest, absolute)});
    return out;
  }

  if (name == "flags2") {
    // Legacy libx264 switches -> the wrapper's private options. Items never named keep their
    // earlier value, or the legacy default (only fastpskip and mbtree on), so a preset has the
    // effect it had rather than x264's own defaults.
    struct Item {
      // legacy is the name inside flags2 and option the one that replaces it. pyramid marks the
      // option whose values are "normal" and "none" instead of 1 and 0.
      const char* legacy;
      const char* option;
      bool legacyDefault;
      bool pyramid;
    };
    static const Item kItems[] = {{"bpyramid", "b-pyramid", false, true},   {"mixed_refs", "mixed-refs", false, false},
                                  {"wpred", "weightb", false, false},       {"dct8x8", "8x8dct", false, false},
                                  {"fastpskip", "fast-pskip", true, false}, {"mbtree", "mbtree", true, false}};
    // Unlike kItems, these are written only when the value names them.
    static const std::map<std::string, std::string> kOthers = {{"psy", "psy"}, {"aud", "aud"}, {"ssim", "ssim"}};
    bool absolute = false;
    auto items = FlagItems(value, &absolute);
    std::map<std::string, char> named;
    Lines extra;
    std::vector<std::pair<char, std::string>> rest;
    bool any = false;
    for (auto& [sign, item] : items) {
      bool known = false;
      for (const Item& k : kItems)
        if (item == k.legacy) {
          // If an item is named twice, the later sign wins.
          named[item] = sign;
          known = any = true;
        }
      if (auto it = kOthers.find(item); it != kOthers.end()) {
        extra.emplace_back(it->second, sign == '+' ? "1" : "0");
        known = any = true;
      }
      // Items without a rule stay in flags2.
      if (!known) rest.emplace_back(sign, item);
    }
    if (!any) return {{name, value}};
    Lines out;
    if (!rest.empty()) out.emplace_back(name, RejoinFlags(rest, absolute));
    // One known item is enough to write all six options. "-wpred-dct8x8" with nothing set before
    // gives b-pyramid=none, mixed-refs=0, weightb=0, 8x8dct=0, fast-pskip=1 and mbtree=1.
    for (const Item& k : kItems) {
      // The order of the cases matters: a named item beats everything, an absolute text switches
      // off what it does not name, and only a relative text falls back to the current value and
      // then to the legacy default.
      bool on;
      if (auto it = named.find(k.legacy); it != named.end())
        on = it->second == '+';
      else if (absolute)
        on = false;
      else if (const std::string cur = current(k.option); !cur.empty())
        on = TruthText(cur);
      else
        on = k.legacyDefault;
      out.emplace_back(k.option, k.pyramid ? (on ? "normal" : "none") : (on ? "1" : "0"));
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  if (name == "partitions") {
    static const std::pair<const char*, const char*> kParts[] = {
        {"parti4x4", "i4x4"}, {"parti8x8", "i8x8"}, {"partp4x4", "p4x4"}, {"partp8x8", "p8x8"}, {"partb8x8", "b8x8"}};
    bool absolute = false;
    auto items = FlagItems(value, &absolute);
    // Translates only if every item is an old name. A current list such as "i4x4,p8x8" has no
    // signs, so it is read as one unknown item and passes through unchanged, as does an empty
    // value.
    bool legacy = !items.empty();
    for (auto& it : items) {
      bool known = false;
      for (auto& p : kParts) known |= it.second == p.first;
      legacy &= known;
    }
    if (!legacy) return {{name, value}};
    std::set<std::string> on;
    // A relative text edits the current list, while an absolute one starts from nothing. With
    // "i8x8,i4x4" in force, "-parti8x8+partp8x8" leaves i4x4 and p8x8.
    if (!absolute) {
      const std::string cur = current("partitions");
      if (cur == "all")
        for (auto& p : kParts) on.insert(p.second);
      else
        for (auto& p : kParts)
          if (cur.find(p.second) != std::string::npos) on.insert(p.second);
    }
    for (auto& [sign, item] : items)
      for (auto& p : kParts)
        if (item == p.first) {
          if (sign == '+')
            on.insert(p.second);
          else
            on.erase(p.second);
        }
    std::string list;
    // The list follows the order of kParts, whatever order the items came in. An empty set is
    // written as "none", so that switching all partitions off is still stated.
    for (auto& p : kParts)
      if (on.count(p.second)) list += (list.empty() ? "" : ",") + std::string(p.second);
    return {{"partitions", list.empty() ? "none" : list}};
  }

  return {{name, value}};
}
