/*
 * Turns the argument list into a TCliArgs in two stages. ParseCliArgs walks the arguments once,
 * checks option values as it reads them, and gathers whatever is not an option; ParseCommand then
 * takes the first of these as the command and checks what that command needs. Rules that span
 * several options therefore hold in whatever order they were typed. The value checks return
 * nullopt for bad text, which the parser turns into an error line and a false result. Nothing here
 * opens a file or looks up a profile.
 */
#include "CliArgs.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "medialib/UiText.h"

namespace {

// Empty text is refused, so callers that strip a suffix first need no check of their own. The
// unsigned char matters: std::isdigit is undefined for negative values, which bytes of UTF-8 text
// can give with a signed char.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

// The whole text must be one number: from_chars skips no leading space, and ptr != end refuses a
// tail, as in "12s". It ignores the locale, so the decimal sign is always a point. It also reads
// "inf" and "nan", hence the isfinite test.
std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string CliUsage() {
  return MTS_TR("Cli",
                "用法:\n"
                "  mtsconverter-cli profiles\n"
                "  mtsconverter-cli info FILE\n"
                "  mtsconverter-cli --version\n"
                "  mtsconverter-cli convert --profile P [--output DIR] [--size WxH]\n"
                "      [--vbitrate 1200K] [--abitrate 128K] [--start SECONDS] [--length SECONDS]\n"
                "      [--deinterlace auto|double|keep|off]\n"
                "      [--crop L,T,R,B] [--watermark TEXT [--wm-left PCT] [--wm-top PCT]] [--join]\n"
                "      [--max-tasks N] FILE...\n"
                "  mtsconverter-cli snapshot --at SECONDS --out FILE.jpg [--join] FILE...\n"
                "  --join            files of one recording that the camera split (00000.MTS,\n"
                "                    00001.MTS, ...) become one output (convert) or play as one (snapshot)\n"
                "  --at SECONDS      snapshot: the picture on screen at that time, as the preview shows it\n"
                "  --max-tasks N     at most N conversions at once (default: as many as the cores\n"
                "                    and the memory allow; also MTS_MAX_TASKS)\n"
                "  --app-dir DIR     the program folder (holding Profile/ and LibAV/)\n"
                "  --log-level L     media log lines from level L up (quiet, panic, fatal, error,\n"
                "                    warning, info, verbose, debug); default warning\n");
}

std::optional<std::string> NormaliseBitrate(const std::string& text) {
  std::string digits = text;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) digits.pop_back();
  // At most nine digits, so the value fits even a 32-bit long. A lone "K" has become empty by now
  // and fails here.
  if (!AllDigits(digits) || digits.size() > 9) return std::nullopt;
  if (std::strtol(digits.c_str(), nullptr, 10) <= 0) return std::nullopt;
  // Printing the parsed number drops leading zeros: "0128k" gives "128K", and a plain "1200" gives
  // "1200K".
  return std::to_string(std::strtol(digits.c_str(), nullptr, 10)) + "K";
}

std::optional<std::string> NormaliseFrameSize(const std::string& text) {
  // Splits at the first lower-case x. A second one lands in the height and fails AllDigits, so
  // "720x480x2" is refused, as is "720X480".
  const auto x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (!AllDigits(w) || !AllDigits(h) || w.size() > 5 || h.size() > 5) return std::nullopt;
  const long wv = std::strtol(w.c_str(), nullptr, 10), hv = std::strtol(h.c_str(), nullptr, 10);
  if (wv <= 0 || hv <= 0) return std::nullopt;
  return std::to_string(wv) + "x" + std::to_string(hv);
}

std::optional<double> ParseSeconds(const std::string& text) {
  auto v = ParseNumber(text);
  // The upper bound keeps later arithmetic in range: RunConvert's rows take these times as int64_t
  // microseconds, and 1e7 seconds is 1e13 of them.
  if (!v || *v < 0 || *v > 1e7) return std::nullopt;
  return v;
}

std::optional<double> ParsePercent(const std::string& text) {
  auto v = ParseNumber(text);
  if (!v || *v < 0 || *v > 100) return std::nullopt;
  return v;
}

std::optional<std::array<double, 4>> ParseCrop(const std::string& text) {
  std::array<double, 4> values{};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    const bool last = i == 3;
    // The first three numbers need a comma after them and the fourth must have none, so both
    // "1,2,3" and "1,2,3,4,5" are refused.
    if (last != (comma == std::string::npos)) return std::nullopt;
    auto v = ParseNumber(text.substr(start, last ? std::string::npos : comma - start));
    if (!v || *v < 0 || *v >= 100) return std::nullopt;
    values[i] = *v;
    start = comma + 1;
  }
  // Opposite edges must leave some picture between them: "60,0,40,0" is refused because 60 + 40
  // reaches 100, while "60,0,39,0" passes.
  if (values[0] + values[2] >= 100 || values[1] + values[3] >= 100) return std::nullopt;
  return values;
}

namespace {

// The command and its files, once the options are read: checks what each command needs.
bool ParseCommand(std::vector<std::string> positional, bool watermarkPlaced, bool atSet, TCliArgs& out,
                  std::string& error) {
  TConvertArgs& c = out.Convert;
  TSnapshotArgs& snap = out.Snapshot;
  if (positional.empty()) {
    out.Command = "help";
    return true;
  }
  out.Command = positional.front();
  // From here on positional holds just the command's own arguments, so the counts below are counts
  // of files.
  positional.erase(positional.begin());
  if (out.Command == "help") return true;
  if (out.Command == "profiles") {
    if (!positional.empty()) {
      error = MTS_TR("Cli", "profiles 不接受参数");
      return false;
    }
    return true;
  }
  if (out.Command == "info") {
    if (positional.size() != 1) {
      error = MTS_TR("Cli", "info 需要一个文件");
      return false;
    }
    out.InfoFile = positional.front();
    return true;
  }
  if (out.Command == "convert") {
    if (c.Profile.empty()) {
      error = MTS_TR("Cli", "convert 需要 --profile");
      return false;
    }
    if (positional.empty()) {
      error = MTS_TR("Cli", "convert 需要至少一个文件");
      return false;
    }
    // The position has a default of 0, so the fields cannot show whether it was given; the parser
    // passes that in as watermarkPlaced.
    if (watermarkPlaced && !c.Watermark) {
      error = MTS_TR("Cli", "--wm-left 和 --wm-top 需要 --watermark");
      return false;
    }
    c.Files = positional;
    return true;
  }
  if (out.Command == "snapshot") {
    if (!atSet) {
      error = MTS_TR("Cli", "snapshot 需要 --at");
      return false;
    }
    if (snap.Output.empty()) {
      error = MTS_TR("Cli", "snapshot 需要 --out");
      return false;
    }
    if (positional.empty()) {
      error = MTS_TR("Cli", "snapshot 需要一个文件");
      return false;
    }
    if (positional.size() > 1 && !snap.Join) {
      error = MTS_TR("Cli", "snapshot 只接受一个文件 (同一段录像的多个文件请加 --join)");
      return false;
    }
    snap.Files = positional;
    return true;
  }
  error = UiFormat(MTS_TR("Cli", "未知命令: %1"), {out.Command});
  return false;
}

}  // namespace

bool ParseCliArgs(const std::vector<std::string>& args, TCliArgs& out, std::string& error) {
  // Starts from the defaults, so nothing from an earlier parse into the same object survives.
  // After a failure out may be partly filled.
  out = TCliArgs{};
  std::vector<std::string> positional;
  TConvertArgs& c = out.Convert;
  TSnapshotArgs& snap = out.Snapshot;
  // These remember that an option was seen where its field cannot: 0 is both the default and a
  // valid value, as in "--at 0".
  bool wmLeftSet = false, wmTopSet = false, atSet = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value, whatever it looks like, and moves i past it
    // so that the loop does not read it again. A value such as "-5" thus reaches the option's own
    // check instead of being taken for an unknown option.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = UiFormat(MTS_TR("Cli", "选项 %1 缺少参数"), {a});
        return false;
      }
      v = args[++i];
      return true;
    };
    auto bad = [&](const std::string& v) {
      error = UiFormat(MTS_TR("Cli", "选项 %1 的参数无效: %2"), {a, v});
      return false;
    };
    std::string v;
    // Returns at once, so later arguments go unchecked: "--help --nonsense" succeeds, while
    // "--nonsense --help" stops at the unknown option.
    if (a == "-h" || a == "--help") {
      out.Command = "help";
      return true;
    } else if (a == "--version") {
      out.Command = "version";
      return true;
    } else if (a == "--") {
      // Everything after "--" is taken as it stands, which lets a file name begin with a dash.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a == "--app-dir") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      out.AppDir = v;
    } else if (a == "--log-level") {
      if (!value(v)) return false;
      static const char* const names[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};
      if (std::find(std::begin(names), std::end(names), v) == std::end(names)) return bad(v);
      out.LogLevel = v;
    } else if (a == "--profile") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      c.Profile = v;
    } else if (a == "--output") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      c.OutputDir = v;
    } else if (a == "--size") {
      if (!value(v)) return false;
      // Stores and tests in one step: a nullopt result makes the condition true. When an option is
      // repeated, the last value stays.
      if (!(c.FrameSize = NormaliseFrameSize(v))) return bad(v);
    } else if (a == "--vbitrate") {
      if (!value(v)) return false;
      if (!(c.VideoBitrate = NormaliseBitrate(v))) return bad(v);
    } else if (a == "--abitrate") {
      if (!value(v)) return false;
      if (!(c.AudioBitrate = NormaliseBitrate(v))) return bad(v);
    } else if (a == "--deinterlace") {
      if (!value(v)) return false;
      if (v != "auto" && v != "double" && v != "keep" && v != "off") return bad(v);
      c.Deinterlace = v;
    } else if (a == "--start") {
      if (!value(v)) return false;
      if (!(c.StartSeconds = ParseSeconds(v))) return bad(v);
    } else if (a == "--length") {
      if (!value(v)) return false;
      c.LengthSeconds = ParseSeconds(v);
      // Unlike --start, a length of 0 is refused.
      if (!c.LengthSeconds || *c.LengthSeconds <= 0) return bad(v);
    } else if (a == "--crop") {
      if (!value(v)) return false;
      if (!(c.Crop = ParseCrop(v))) return bad(v);
    } else if (a == "--watermark") {
      if (!value(v)) return false;
      // Text made up of white space alone is refused; otherwise it is stored untrimmed.
      bool blank = true;
      for (unsigned char ch : v)
        if (!std::isspace(ch)) blank = false;
      if (blank) return bad(v);
      c.Watermark = v;
    } else if (a == "--wm-left" || a == "--wm-top") {
      if (!value(v)) return false;
      auto p = ParsePercent(v);
      if (!p) return bad(v);
      (a == "--wm-left" ? c.WatermarkLeft : c.WatermarkTop) = *p;
      (a == "--wm-left" ? wmLeftSet : wmTopSet) = true;
    } else if (a == "--max-tasks") {
      if (!value(v)) return false;
      // Four digits at most, so the value is 1 to 9999 and the cast to int below cannot overflow.
      if (!AllDigits(v) || v.size() > 4 || std::strtol(v.c_str(), nullptr, 10) <= 0) return bad(v);
      c.MaxTasks = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
    } else if (a == "--join") {
      // The command may not have been read yet, so both commands' options get the flag.
      c.Join = true;
      snap.Join = true;
    } else if (a == "--at") {
      if (!value(v)) return false;
      auto at = ParseSeconds(v);
      if (!at) return bad(v);
      snap.AtSeconds = *at;
      atSet = true;
    } else if (a == "--out") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      // A lone "-" does not match the next test and counts as a positional argument.
      snap.Output = v;
    } else if (a.size() > 1 && a[0] == '-') {
      error = UiFormat(MTS_TR("Cli", "未知选项: %1"), {a});
      return false;
    } else {
      positional.push_back(a);
    }
  }

  return ParseCommand(std::move(positional), wmLeftSet || wmTopSet, atSet, out, error);
}
