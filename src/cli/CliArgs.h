// Command line of the converter: the commands, their options and the checks of their values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// Options of "convert", as given (already checked).
struct TConvertArgs {
  std::string Profile;  // FullName, Name, "category/profile" or extension
  std::optional<std::string> OutputDir;
  std::optional<std::string> FrameSize;     // "<w>x<h>"
  std::optional<std::string> VideoBitrate;  // "<n>K"
  std::optional<std::string> AudioBitrate;  // "<n>K"
  std::optional<std::string> Deinterlace;   // "auto", "double", "keep", "off"
  std::optional<double> StartSeconds;
  std::optional<double> LengthSeconds;
  std::optional<std::array<double, 4>> Crop;  // left, top, right, bottom in percent
  std::optional<std::string> Watermark;
  double WatermarkLeft = 0;     // percent of the frame width
  double WatermarkTop = 0;      // percent of the frame height
  bool Join = false;            // --join: files that continue each other convert as one
  std::optional<int> MaxTasks;  // --max-tasks: at most this many conversions at once
  std::vector<std::string> Files;
};

// Options of "snapshot", as given (already checked).
struct TSnapshotArgs {
  double AtSeconds = 0;  // --at: seconds from the start of the (joined) recording
  std::string Output;    // --out: the JPEG file to write
  bool Join = false;     // --join: the files are one recording the camera split
  std::vector<std::string> Files;
};

struct TCliArgs {
  std::string Command;               // "profiles", "info", "convert", "snapshot", "help", "version"
  std::string AppDir;                // --app-dir; empty: found automatically
  std::string InfoFile;              // info FILE
  std::string LogLevel = "warning";  // --log-level: media components' lines from this level up
  TConvertArgs Convert;
  TSnapshotArgs Snapshot;
};

// Parses argv. False with `error` set (a one-line message naming the option, translated) on a bad
// command line; "help" for -h/--help or no command, "version" for --version.
bool ParseCliArgs(const std::vector<std::string>& args, TCliArgs& out, std::string& error);

// The usage text printed by "help" and after a command-line error, in the interface's language.
std::string CliUsage();

// Value checks, shared by the parser and its tests.
// "<digits>" or "<digits>K"/"k" -> "<digits>K"; nullopt for anything else or 0.
std::optional<std::string> NormaliseBitrate(const std::string& text);
// "<w>x<h>" with positive integers -> the same text; nullopt otherwise.
std::optional<std::string> NormaliseFrameSize(const std::string& text);
// A finite decimal number >= 0 ("12", "1.5").
std::optional<double> ParseSeconds(const std::string& text);
// "L,T,R,B" percentages, each in [0, 100), with L + R < 100 and T + B < 100.
std::optional<std::array<double, 4>> ParseCrop(const std::string& text);
// A percentage in [0, 100].
std::optional<double> ParsePercent(const std::string& text);
