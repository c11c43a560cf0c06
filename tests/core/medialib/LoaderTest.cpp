#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/MainThread.h"
#include "probe/FFDecoder.h"

namespace fs = std::filesystem;

namespace {

// A fresh "LibAV" folder below the fixtures folder.
fs::path MakeLibFolder(const std::string& name) {
  const fs::path dir = fs::path(fixtures::Dir()) / ("libav-" + name + "-" + std::to_string(::getpid())) / "LibAV";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Compiles `source` into a shared library `dir/file` with the given soname; extra linker arguments
// (e.g. a dependency) follow.
void BuildFakeLibrary(const fs::path& dir, const std::string& file, const std::string& source,
                      const std::string& extra = "") {
  const fs::path c = dir / (file + ".c");
  std::ofstream(c) << source;
  const std::string cmd = "cc -shared -fPIC -o " + fixtures::ShellQuote((dir / file).string()) + " " +
                          fixtures::ShellQuote(c.string()) + " -Wl,-soname," + file + " " + extra;
  ASSERT_EQ(fixtures::Run(cmd), 0) << cmd;
}

// Directory holding the system's FFmpeg libraries.
fs::path SystemLibDir() {
  void* h = dlopen("libavutil.so.57", RTLD_NOW | RTLD_LOCAL);
  if (!h) return {};
  struct link_map* map = nullptr;
  dlinfo(h, RTLD_DI_LINKMAP, &map);
  fs::path dir = fs::path(map->l_name).parent_path();
  dlclose(h);
  return dir;
}

// In a child process: loads avutil, swresample and avcodec from `folder`; exit code 0 when exactly
// one avutil is mapped and it is the folder's.
int LoadFolderSetAndCountAvutil(const std::string& folder) {
  FFLoader().SetLibraryPath(folder);
  if (!FFLoader().LoadLibraries({TLibrary::avutil, TLibrary::swresample, TLibrary::avcodec})) return 2;
  struct Count {
    int copies = 0;
    int fromFolder = 0;
    std::string folder;
  } count;
  count.folder = folder;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* c = static_cast<Count*>(data);
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("libavutil.so.57") != std::string::npos) {
          ++c->copies;
          if (name.rfind(c->folder, 0) == 0) ++c->fromFolder;
        }
        return 0;
      },
      &count);
  return count.copies == 1 && count.fromFolder == 1 ? 0 : 3;
}

class FFLoaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FFLoader().SetLibraryFileName(TLibrary::SDL, "");
    FFLoader().SetLibraryFileName(TLibrary::swresample, "");
    FFLoader().SetLibraryPath("");
  }
};

}  // namespace

TEST_F(FFLoaderTest, SystemLibrariesAreFoundWithoutLibAVFolder) {
  TFFLoader& loader = FFLoader();
  loader.UnloadLibraries(kAllLibraries);
  loader.SetLibraryPath((fs::path(fixtures::Dir()) / "no-such-folder" / "LibAV").string());
  ASSERT_TRUE(loader.LoadLibraries(kPlayerLibraries)) << loader.LastError();
  EXPECT_TRUE(loader.AreLoaded(kPlayerLibraries));
  EXPECT_FALSE(loader.IsLoaded(TLibrary::avdevice));
  ASSERT_NE(ff::avcodec_version, nullptr);
  EXPECT_EQ(ff::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
  ASSERT_NE(ff::SDL_GetTicks, nullptr);
  ASSERT_NE(ff::snprintf, nullptr);
  EXPECT_EQ(loader.LibraryFileName(TLibrary::avcodec), "libavcodec.so.59");
  EXPECT_EQ(loader.LibraryFileName(TLibrary::SDL), "libSDL2-2.0.so.0");
  EXPECT_EQ(loader.LibraryFileName(TLibrary::crt), "libc.so.6");
  EXPECT_EQ(fs::path(loader.LoadedPath(TLibrary::avutil)).parent_path(), SystemLibDir());
}

TEST_F(FFLoaderTest, LoadingALoadedSetAgainBindsNothingAnew) {
  EnsureMediaLibraries();
  TFFLoader& loader = FFLoader();
  const auto original = ff::avutil_version;
  const std::string path = loader.LoadedPath(TLibrary::avcodec);
  ff::avutil_version = [] { return 12345u; };
  EXPECT_TRUE(loader.LoadLibraries(kEngineLibraries)) << loader.LastError();
  EXPECT_EQ(ff::avutil_version(), 12345u);
  EXPECT_EQ(loader.LoadedPath(TLibrary::avcodec), path);
  ff::avutil_version = original;
}

// The folder's swscale lacks an entry point; avutil and swresample (loaded before it in the same
// call) must be released again and every pointer of the set cleared.
TEST_F(FFLoaderTest, MissingEntryPointReleasesTheWholeSet) {
  const fs::path dir = MakeLibFolder("noentry");
  BuildFakeLibrary(dir, "libswscale.so.6",
                   "unsigned swscale_version(void) { return 6u << 16; }\n"
                   "void *sws_getContext(void) { return 0; }\n");
  TFFLoader& loader = FFLoader();
  loader.UnloadLibraries(kAllLibraries);
  loader.SetLibraryPath(dir.string());
  EXPECT_FALSE(loader.LoadLibraries(kEngineLibraries));
  const std::string file = (dir / "libswscale.so.6").string();
  EXPECT_EQ(loader.LastError(), "Load function sws_getCachedContext@" + file + " error: " + file +
                                    ": undefined symbol: sws_getCachedContext");
  for (TLibrary lib : {TLibrary::avutil, TLibrary::swresample, TLibrary::swscale, TLibrary::avcodec}) {
    EXPECT_FALSE(loader.IsLoaded(lib)) << TFFLoader::LibraryName(lib);
    EXPECT_EQ(loader.LoadedPath(lib), "") << TFFLoader::LibraryName(lib);
  }
  EXPECT_EQ(ff::avutil_version, nullptr);
  EXPECT_EQ(ff::swr_alloc, nullptr);
  EXPECT_EQ(ff::swscale_version, nullptr);
  EXPECT_EQ(ff::sws_getContext, nullptr);

  // Without the broken folder the same set loads from the system.
  loader.SetLibraryPath("");
  EXPECT_TRUE(loader.LoadLibraries(kEngineLibraries)) << loader.LastError();
}

TEST_F(FFLoaderTest, MissingLibraryOrDependencyGivesLoadLibraryError) {
  TFFLoader& loader = FFLoader();
  const fs::path dir = MakeLibFolder("missing");
  loader.SetLibraryPath(dir.string());

  loader.SetLibraryFileName(TLibrary::SDL, "libmts-not-there.so.0");
  EXPECT_FALSE(loader.LoadLibraries({TLibrary::SDL}));
  EXPECT_EQ(loader.LastError().rfind("Load library " + dir.string() + "/libmts-not-there.so.0 error: ", 0), 0u)
      << loader.LastError();
  EXPECT_NE(loader.LastError().find("cannot open shared object file"), std::string::npos);
  EXPECT_FALSE(loader.IsLoaded(TLibrary::SDL));

  // A library in the folder whose own dependency is missing.
  BuildFakeLibrary(dir, "libmtsdep.so", "int mts_dep(void) { return 1; }\n");
  BuildFakeLibrary(dir, "libswresample.so.4",
                   "extern int mts_dep(void);\nunsigned swresample_version(void) { return mts_dep(); }\n",
                   "-L" + fixtures::ShellQuote(dir.string()) + " -lmtsdep");
  fs::remove(dir / "libmtsdep.so");
  loader.UnloadLibrary(TLibrary::swresample);
  EXPECT_FALSE(loader.LoadLibrary(TLibrary::swresample));
  EXPECT_EQ(loader.LastError().rfind("Load library " + dir.string() + "/libswresample.so.4 error: ", 0), 0u)
      << loader.LastError();
  EXPECT_NE(loader.LastError().find("libmtsdep.so"), std::string::npos) << loader.LastError();
}

// A set copied into the folder must be used together: the folder's avcodec and swresample must
// bind to the folder's avutil, not pull in the system's copy. Runs in a fresh process so no system
// copy is loaded beforehand.
TEST_F(FFLoaderTest, FolderSetResolvesItsOwnDependencies) {
  const fs::path system = SystemLibDir();
  ASSERT_FALSE(system.empty());
  const fs::path dir = MakeLibFolder("copy");
  for (const char* file : {"libavutil.so.57", "libswresample.so.4", "libavcodec.so.59"})
    fs::copy_file(system / file, dir / file);  // copies, so they are files of their own

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(LoadFolderSetAndCountAvutil(dir.string())), ::testing::ExitedWithCode(0), "");
}

// A worker holds the codec lock and waits for the main thread (as when a codec logs while it
// opens); the main thread taking the lock must keep running that call instead of deadlocking.
TEST_F(FFLoaderTest, CodecLockOnTheMainThreadRunsCallsOfTheHolder) {
  std::atomic<bool> holding{false}, released{false};
  std::thread worker([&] {
    TCodecLockGuard lock;
    holding = true;
    RunOnMain([] {});
    released = true;
  });
  while (!holding) std::this_thread::yield();
  {
    TCodecLockGuard lock;
    EXPECT_TRUE(released);
  }
  worker.join();
}

// The player's set fails on its SDL library (the folder's copy lacks the entry points) while
// the engine's set is loaded and a decoder reads a file: the failing call releases only what it
// loaded itself, so the decoder goes on reading and closes safely.
TEST_F(FFLoaderTest, FailingSetReleasesOnlyWhatItLoadedItself) {
  EnsureMediaLibraries();
  TFFLoader& loader = FFLoader();
  loader.UnloadLibrary(TLibrary::SDL);
  const int engineUsers = loader.UserCount(TLibrary::avcodec);
  ASSERT_GE(engineUsers, 1);
  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(fixtures::Path("small_240p.mts"))) << decoder.LastErrorMessage();
  ASSERT_TRUE(decoder.DecodeNextFrame());

  const fs::path dir = MakeLibFolder("nosdl");
  BuildFakeLibrary(dir, "libSDL2-2.0.so.0", "int SDL_Init(unsigned flags) { return (int)flags; }\n");
  loader.SetLibraryPath(dir.string());
  EXPECT_FALSE(loader.LoadLibraries(kPlayerLibraries));
  EXPECT_EQ(loader.LastError().rfind("Load function ", 0), 0u) << loader.LastError();
  EXPECT_FALSE(loader.IsLoaded(TLibrary::SDL));
  EXPECT_EQ(ff::SDL_Init, nullptr);
  EXPECT_TRUE(loader.AreLoaded(kEngineLibraries));
  EXPECT_EQ(loader.UserCount(TLibrary::avcodec), engineUsers);
  EXPECT_EQ(loader.UserCount(TLibrary::SDL), 0);

  EXPECT_TRUE(decoder.DecodeNextFrame());
  EXPECT_GT(decoder.PictureWidth(), 0);
  decoder.CloseFile();
  EXPECT_EQ(decoder.StreamCount(), -1);

  // A second user of the engine's set; releasing it once leaves the set to the first user.
  loader.SetLibraryPath("");
  ASSERT_TRUE(loader.LoadLibraries(kEngineLibraries)) << loader.LastError();
  EXPECT_EQ(loader.UserCount(TLibrary::avcodec), engineUsers + 1);
  loader.ReleaseLibraries(kEngineLibraries);
  EXPECT_TRUE(loader.AreLoaded(kEngineLibraries));
  EXPECT_EQ(loader.UserCount(TLibrary::avcodec), engineUsers);
}
