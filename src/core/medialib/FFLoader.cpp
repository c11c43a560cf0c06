/*
 * Opens the FFmpeg, SDL and C run-time libraries with dlopen, points the ff:: function pointers at
 * their symbols and counts the loads that hold each library. A constant table describes each
 * library, while FStatus holds what changes at run time and is read and written under FMutex.
 * LoadLibrary and LoadLibraries both go through LoadUncounted, which opens, binds and
 * version-checks one library, and they add users only after it succeeds. ReleaseLibraries, the
 * forced unloads and failed loads all end in UnloadLocked, which nulls the pointers before it
 * closes the handle. The mutex has to be recursive because locked methods call others that lock it
 * again.
 */
#include "medialib/FFLoader.h"
#include "medialib/MediaTexts.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "medialib/FFApi.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"

extern "C" {
#include <libavcodec/version_major.h>
#include <libavfilter/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libpostproc/version_major.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

namespace {

// avdevice's headers are not needed for anything else; its major follows avformat's.
#ifndef LIBAVDEVICE_VERSION_MAJOR
#define LIBAVDEVICE_VERSION_MAJOR LIBAVFORMAT_VERSION_MAJOR
#endif

// Binding errors carry the final message text; they never leave the loader.
struct TBindError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Looks up one symbol and stores it in slot, or throws TBindError and leaves slot untouched.
// LoadUncounted catches the error and turns it into LastError.
template <class T>
void BindEntry(T& slot, void* handle, const char* name, const std::string& file) {
  // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* address = dlsym(handle, name);
  if (!address) {
    const char* why = dlerror();
    throw TBindError(StringPrintf("Load function %s@%s error: %s", name, file.c_str(), why ? why : "undefined symbol"));
  }
  slot = reinterpret_cast<T>(address);
}

// Relies on the enclosing function calling its parameters file and handle. #name yields the
// exported symbol, so the ff:: variable and the library's function must be spelled alike.
#define MTS_BIND(name) BindEntry(ff::name, handle, #name, file);
#define MTS_CLEAR(name) ff::name = nullptr;

// Each Bind/Clear pair expands the same function list, so whatever a bind can set, its clear
// resets to null. A function added to a list is covered by both.
void BindAvutil(const std::string& file, void* handle) { MTS_AVUTIL_FUNCS(MTS_BIND) }
void ClearAvutil() { MTS_AVUTIL_FUNCS(MTS_CLEAR) }
void BindSwresample(const std::string& file, void* handle) { MTS_SWRESAMPLE_FUNCS(MTS_BIND) }
void ClearSwresample() { MTS_SWRESAMPLE_FUNCS(MTS_CLEAR) }
void BindSwscale(const std::string& file, void* handle) { MTS_SWSCALE_FUNCS(MTS_BIND) }
void ClearSwscale() { MTS_SWSCALE_FUNCS(MTS_CLEAR) }
void BindAvcodec(const std::string& file, void* handle) { MTS_AVCODEC_FUNCS(MTS_BIND) }
void ClearAvcodec() { MTS_AVCODEC_FUNCS(MTS_CLEAR) }
void BindAvformat(const std::string& file, void* handle) { MTS_AVFORMAT_FUNCS(MTS_BIND) }
void ClearAvformat() { MTS_AVFORMAT_FUNCS(MTS_CLEAR) }
void BindAvfilter(const std::string& file, void* handle) { MTS_AVFILTER_FUNCS(MTS_BIND) }
void ClearAvfilter() { MTS_AVFILTER_FUNCS(MTS_CLEAR) }
void BindSDL(const std::string& file, void* handle) { MTS_SDL_FUNCS(MTS_BIND) }
void ClearSDL() { MTS_SDL_FUNCS(MTS_CLEAR) }
void BindCrt(const std::string& file, void* handle) { MTS_CRT_FUNCS(MTS_BIND) }
void ClearCrt() { MTS_CRT_FUNCS(MTS_CLEAR) }
// For libraries that are loaded and version-checked but give no entry points to ff::. Having real
// functions here lets the loader call BindProc and ClearProc without a null test.
void BindNothing(const std::string&, void*) {}
void ClearNothing() {}

#undef MTS_BIND
#undef MTS_CLEAR

// One constant record per library. Major = -1: no FFmpeg version check; VersionSymbol names the
// library's own version function, whose major (value >> 16) must equal the headers' major.
struct TLibraryItem {
  TLibrary Library;
  const char* Name;
  const char* FileName;  // standard file name
  int Major;
  // Null skips the version check; the loader tests this field, not Major.
  const char* VersionSymbol;
  void (*BindProc)(const std::string& file, void* handle);
  void (*ClearProc)();
};

// AV_STRINGIFY expands the version macro before quoting it, and the adjacent literals then join: a
// major of 61 gives "libavcodec.so.61" for avcodec.
#define MTS_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

// Rows must stay in the numeric order of TLibrary, because Item() indexes by the enum value:
// swscale is 5 and so sits in the sixth row. The load order is kept separately in kLoadOrder.
const TLibraryItem kLibraryItems[kLibraryCount] = {
    {TLibrary::avcodec, "avcodec", MTS_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), LIBAVCODEC_VERSION_MAJOR,
     "avcodec_version", BindAvcodec, ClearAvcodec},
    {TLibrary::avdevice, "avdevice", MTS_SONAME("avdevice", LIBAVDEVICE_VERSION_MAJOR), LIBAVDEVICE_VERSION_MAJOR,
     "avdevice_version", BindNothing, ClearNothing},
    {TLibrary::avfilter, "avfilter", MTS_SONAME("avfilter", LIBAVFILTER_VERSION_MAJOR), LIBAVFILTER_VERSION_MAJOR,
     "avfilter_version", BindAvfilter, ClearAvfilter},
    {TLibrary::avformat, "avformat", MTS_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), LIBAVFORMAT_VERSION_MAJOR,
     "avformat_version", BindAvformat, ClearAvformat},
    {TLibrary::avutil, "avutil", MTS_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), LIBAVUTIL_VERSION_MAJOR,
     "avutil_version", BindAvutil, ClearAvutil},
    {TLibrary::swscale, "swscale", MTS_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), LIBSWSCALE_VERSION_MAJOR,
     "swscale_version", BindSwscale, ClearSwscale},
    {TLibrary::crt, "c", "libc.so.6", -1, nullptr, BindCrt, ClearCrt},
    {TLibrary::SDL, "SDL", "libSDL2-2.0.so.0", -1, nullptr, BindSDL, ClearSDL},
    {TLibrary::swresample, "swresample", MTS_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
     LIBSWRESAMPLE_VERSION_MAJOR, "swresample_version", BindSwresample, ClearSwresample},
    {TLibrary::postproc, "postproc", MTS_SONAME("postproc", LIBPOSTPROC_VERSION_MAJOR), LIBPOSTPROC_VERSION_MAJOR,
     "postproc_version", BindNothing, ClearNothing},
};

#undef MTS_SONAME

// Dependency order: each library's own dependencies are loaded before it, so that its DT_NEEDED
// entries resolve (by soname) to the copies already loaded from the library folder.
const TLibrary kLoadOrder[kLibraryCount] = {
    TLibrary::avutil,   TLibrary::swresample, TLibrary::swscale,  TLibrary::postproc, TLibrary::avcodec,
    TLibrary::avformat, TLibrary::avfilter,   TLibrary::avdevice, TLibrary::crt,      TLibrary::SDL,
};

const TLibraryItem& Item(TLibrary lib) { return kLibraryItems[static_cast<int>(lib)]; }

bool IsRegularFile(const std::string& path) {
  // stat follows symbolic links, so a soname link that points to the real library file counts as a
  // regular file.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithTrailingSlash(const std::string& folder) {
  // An empty folder stays empty; adding a slash would turn "no folder" into the root directory.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + '/';
}

// Loads `folder + file` when that file exists, else `file` by the system's search.
// RTLD_LOCAL is enough for a folder's set to stay together: the dynamic linker matches a
// DT_NEEDED soname against every object already loaded, whatever its scope.
void* LoadModule(const std::string& folder, const std::string& file, std::string& loadedAs) {
  // A bare name without a slash makes dlopen use the system's search, while a path with a slash is
  // opened as given.
  std::string path = file;
  if (!folder.empty() && IsRegularFile(folder + file)) path = folder + file;
  loadedAs = path;
  // RTLD_NOW resolves all undefined functions here, so an incompatible dependency fails the load
  // instead of a later call.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

TFFLoader::TFFLoader() = default;

TFFLoader::~TFFLoader() = default;

TFFLoader& FFLoader() {
  // Never destroyed: the libraries stay mapped until the process ends, so static destructors of
  // other modules that still call into them stay safe.
  static TFFLoader* loader = new TFFLoader;
  return *loader;
}

const char* TFFLoader::LibraryName(TLibrary lib) { return Item(lib).Name; }

std::string TFFLoader::LastError() const {
  // Only meaningful after a load returned false: a later success does not clear the text.
  std::lock_guard lock(FMutex);
  return FLastError;
}

void TFFLoader::SetLibraryPath(const std::string& folder) {
  std::lock_guard lock(FMutex);
  // Takes effect at the next dlopen; libraries already loaded stay where they came from.
  FLibraryPath = folder;
}

std::string TFFLoader::LibraryPath() const {
  std::lock_guard lock(FMutex);
  return FLibraryPath;
}

void TFFLoader::SetLibraryFileName(TLibrary lib, const std::string& fileName) {
  std::lock_guard lock(FMutex);
  FStatus[static_cast<int>(lib)].FileName = fileName;
}

std::string TFFLoader::LibraryFileName(TLibrary lib) const {
  std::lock_guard lock(FMutex);
  const TLibraryStatus& status = FStatus[static_cast<int>(lib)];
  return status.FileName.empty() ? std::string(Item(lib).FileName) : status.FileName;
}

std::string TFFLoader::LoadedPath(TLibrary lib) const {
  std::lock_guard lock(FMutex);
  const TLibraryStatus& status = FStatus[static_cast<int>(lib)];
  if (!status.Handle) return {};
  // The link map gives the path the dynamic linker really used. status.Path is only the fallback,
  // since after a system search it holds just the bare file name.
  struct link_map* map = nullptr;
  if (dlinfo(status.Handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) return map->l_name;
  return status.Path;
}

bool TFFLoader::LoadLibrary(TLibrary lib) {
  std::lock_guard lock(FMutex);
  if (!LoadUncounted(lib)) return false;
  ++FStatus[static_cast<int>(lib)].Users;
  return true;
}

// Opens, binds and checks one library without touching its user count on success. The caller must
// hold FMutex. A library that is already open and bound skips both stages.
bool TFFLoader::LoadUncounted(TLibrary lib) {
  TLibraryStatus& status = FStatus[static_cast<int>(lib)];
  const TLibraryItem& item = Item(lib);

  if (!status.Handle) {
    std::string name = LibraryFileName(lib);
    std::string folder;
    std::string file = name;
    // An override with a slash brings its own folder: "/opt/ff/libavutil.so.59" splits into
    // "/opt/ff/" and "libavutil.so.59", and FLibraryPath is ignored. LoadModule still falls back
    // to the system's search if that file does not exist.
    if (auto slash = name.rfind('/'); slash != std::string::npos) {
      folder = name.substr(0, slash + 1);
      file = name.substr(slash + 1);
    } else if (!FLibraryPath.empty()) {
      folder = WithTrailingSlash(FLibraryPath);
    }
    std::string loadedAs;
    void* handle = LoadModule(folder, file, loadedAs);
    if (!handle) {
      const char* why = dlerror();
      FLastError = StringPrintf("Load library %s error: %s", (folder + file).c_str(), why ? why : "unknown error");
      return false;
    }
    status.Handle = handle;
    status.Path = loadedAs;
  }

  if (!status.Bound) {
    const std::string file = status.Path;
    try {
      item.BindProc(file, status.Handle);
      if (item.VersionSymbol) {
        unsigned (*version)() = nullptr;
        // A missing version function fails the load like any other missing entry.
        BindEntry(version, status.Handle, item.VersionSymbol, file);
        const unsigned found = version();
        // The version packs major, minor and micro as major << 16 | minor << 8 | micro: 59.8.100
        // is 3868772, and shifting it right by 16 gives 59. Only the major must match.
        if (static_cast<int>(found >> 16) != item.Major)
          throw TBindError(StringPrintf("Load library %s error: version %u.%u.%u found, major %d expected",
                                        file.c_str(), found >> 16, (found >> 8) & 0xFF, found & 0xFF, item.Major));
      }
      status.Bound = true;
    } catch (const TBindError& e) {
      FLastError = e.what();
    }
  }

  if (!status.Bound) {
    // Nulls the pointers that were bound before the failure and closes the handle, so the next
    // attempt starts from the beginning.
    UnloadLocked(lib);
    return false;
  }

  // Must follow binding, because the hook is installed through avutil's own ff:: pointers. It also
  // runs when avutil was already loaded, which applies the current logger's level again.
  if (lib == TLibrary::avutil && InstallLogHook) CurrentLogger()->InstallFFmpegHook();
  return true;
}

bool TFFLoader::LoadLibraries(TLibraries set) {
  assert(!set.Empty());
  std::lock_guard lock(FMutex);
  TLibraries loadedHere;
  for (TLibrary lib : kLoadOrder) {
    if (!set.Contains(lib)) continue;
    // Taken before the load, so a rollback spares what others hold: if avutil was loaded earlier
    // and SDL fails now, avutil stays.
    const bool before = IsLoaded(lib);
    if (!LoadUncounted(lib)) {
      // Dependents first, so each dlclose drops the last reference to its library.
      for (int i = kLibraryCount - 1; i >= 0; --i)
        if (loadedHere.Contains(kLoadOrder[i])) UnloadLocked(kLoadOrder[i]);
      return false;
    }
    if (!before) loadedHere.Add(lib);
  }
  // Users are counted only once the whole set is loaded, so the failure path has no counts to
  // undo.
  for (TLibrary lib : kLoadOrder)
    if (set.Contains(lib)) ++FStatus[static_cast<int>(lib)].Users;
  return true;
}

int TFFLoader::UserCount(TLibrary lib) const {
  std::lock_guard lock(FMutex);
  return FStatus[static_cast<int>(lib)].Users;
}

void TFFLoader::ReleaseLibraries(TLibraries set) {
  assert(!set.Empty());
  std::lock_guard lock(FMutex);
  for (int i = kLibraryCount - 1; i >= 0; --i) {
    TLibraryStatus& status = FStatus[static_cast<int>(kLoadOrder[i])];
    // Members without users are skipped, which keeps the count from going below zero. With two
    // users, the first release leaves the library loaded and the second unloads it.
    if (!set.Contains(kLoadOrder[i]) || status.Users == 0) continue;
    if (--status.Users == 0) UnloadLocked(kLoadOrder[i]);
  }
}

bool TFFLoader::IsLoaded(TLibrary lib) const {
  std::lock_guard lock(FMutex);
  const TLibraryStatus& status = FStatus[static_cast<int>(lib)];
  return status.Handle && status.Bound;
}

bool TFFLoader::AreLoaded(TLibraries set) const {
  assert(!set.Empty());
  // Held across the whole loop, so the answer describes the set at one moment.
  std::lock_guard lock(FMutex);
  for (int i = 0; i < kLibraryCount; ++i)
    if (set.Contains(static_cast<TLibrary>(i)) && !IsLoaded(static_cast<TLibrary>(i))) return false;
  return true;
}

// The caller must hold FMutex. Calling it for a library that is not loaded is harmless, and the
// FileName override survives for the next load.
void TFFLoader::UnloadLocked(TLibrary lib) {
  TLibraryStatus& status = FStatus[static_cast<int>(lib)];
  // SDL keeps what its audio start allocated (also a failed one) in its own data: it is given
  // back before that data is unmapped.
  if (lib == TLibrary::SDL && status.Bound && ff::SDL_Quit) ff::SDL_Quit();
  Item(lib).ClearProc();  // also after a failed bind, which may have filled part of the list
  status.Bound = false;
  status.Users = 0;
  if (status.Handle) {
    dlclose(status.Handle);
    status.Handle = nullptr;
    status.Path.clear();
  }
}

// Ignores the user count and resets it to zero, so every component still using the library loses
// its entry points.
void TFFLoader::UnloadLibrary(TLibrary lib) {
  std::lock_guard lock(FMutex);
  UnloadLocked(lib);
}

void TFFLoader::UnloadLibraries(TLibraries set) {
  assert(!set.Empty());
  std::lock_guard lock(FMutex);
  // Dependents first, so each dlclose drops the last reference to its library.
  for (int i = kLibraryCount - 1; i >= 0; --i)
    if (set.Contains(kLoadOrder[i])) UnloadLocked(kLoadOrder[i]);
}

// The codec lock is separate from FMutex and recursive, so guards may nest on one thread. Each
// must be destroyed on the thread that created it.
TCodecLockGuard::TCodecLockGuard() { LockPumping(FFLoader().CodecLock()); }

TCodecLockGuard::~TCodecLockGuard() { FFLoader().CodecLock().unlock(); }
