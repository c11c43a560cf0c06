// mtsconverter-cli: the command-line front of the converter.
//   profiles         the catalogue: category, profile name, title, extension (tab-separated)
//   info FILE        the decoder's information report of a file
//   convert ...      converts files with a profile through the same task list as the window
//   snapshot ...     saves the picture at a time, through the preview player as the window does
//   --version        the program's version
// The program folder (the one holding Profile/ and LibAV/) is --app-dir when given, else the one
// TPFTools::ProgramDir finds (the working directory, the executable's folder or the installation's
// data folder).
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "CliArgs.h"
#include "CliConvert.h"
#include "CliSnapshot.h"
#include "gui/lang/UiLanguage.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "probe/FFDecoder.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"

namespace fs = std::filesystem;

namespace {

std::string ResolveAppDir(const std::string& given) {
  if (given.empty()) return TPFTools::ProgramDir();
  std::error_code ec;
  std::string dir = fs::absolute(given, ec).string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

int ListProfiles(const std::string& appDir) {
  TPfDataAdapter adapter(appDir);
  if (!adapter.Loaded()) {
    std::fprintf(stderr, "%s\n", adapter.LoadError().c_str());
    return 1;
  }
  for (const auto& entry : adapter.Service().General().Categories)
    for (const auto& profile : entry.Category->Profiles)
      std::printf("%s\t%s\t%s\t%s\n", entry.Category->ShownViewName().c_str(), profile->Name.c_str(),
                  profile->ShownFullName().c_str(), profile->ExtName.c_str());
  return 0;
}

int ShowInfo(const std::string& appDir, const std::string& logLevel, const std::string& file) {
  TFFLogger logger;
  logger.SetLogLevelByName(logLevel);
  logger.OnLog = [](const void*, uint32_t threadId, TLogLevel level, const std::string& msg) {
    std::fprintf(stderr, "#%u.%d: %s\n", threadId, static_cast<int>(level), msg.c_str());
  };
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(appDir + TPFTools::LibDirName);
  if (!loader.LoadLibraries(kDecoderLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
    return 1;
  }
  TFFDecoder decoder;
  if (!decoder.LoadFile(file, "")) {
    std::fprintf(stderr, "%s\n", decoder.LastErrorMessage().c_str());
    return 1;
  }
  std::string report = decoder.GetFileInfoText();
  // The report's lines end with CR LF; a terminal wants LF.
  std::string out;
  out.reserve(report.size());
  for (size_t i = 0; i < report.size(); ++i)
    if (!(report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n')) out += report[i];
  std::fputs(out.c_str(), stdout);
  return 0;
}

// Qt's own chatter (for example about XDG_RUNTIME_DIR) is not the converter's output.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The application object the translations need. Drawing the watermark needs a QGuiApplication,
// on the offscreen platform since the converter has no window; everything else does with less.
// Qt is given no part of the command line: it is the converter's alone.
std::unique_ptr<QCoreApplication> MakeApplication(bool drawing) {
  qInstallMessageHandler(QuietQtMessages);
  static int argc = 1;
  static char name[] = "mtsconverter-cli";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (drawing) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Qt takes the user's locale for everything; numbers handed to FFmpeg and printed keep the C form.
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  SetMainThread();
  // The AV1 encoder library prints its configuration to the terminal unless told to keep to
  // warnings; the converter's own log carries what matters.
  ::setenv("SVT_LOG", "2", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto app = MakeApplication(std::find(args.begin(), args.end(), "--watermark") != args.end());
  InstallUiLanguage(ChooseUiLanguage());
  if (args.empty()) {
    std::fputs(CliUsage().c_str(), stderr);
    return 2;
  }
  TCliArgs parsed;
  std::string error;
  if (!ParseCliArgs(args, parsed, error)) {
    std::fprintf(stderr, "mtsconverter-cli: %s\n%s", error.c_str(), CliUsage().c_str());
    return 2;
  }
  if (parsed.Command == "help") {
    std::fputs(CliUsage().c_str(), stdout);
    return 0;
  }
  if (parsed.Command == "version") {
    std::printf("mtsconverter-cli %s\n", MTS_VERSION);
    return 0;
  }
  const std::string appDir = ResolveAppDir(parsed.AppDir);
  if (parsed.Command == "profiles") return ListProfiles(appDir);
  if (parsed.Command == "info") return ShowInfo(appDir, parsed.LogLevel, parsed.InfoFile);
  if (parsed.Command == "snapshot") return RunSnapshot(appDir, parsed.LogLevel, parsed.Snapshot);
  return RunConvert(appDir, parsed.LogLevel, parsed.Convert);
}
