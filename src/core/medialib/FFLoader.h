// Process-wide loader of the FFmpeg, C run-time and SDL libraries.
//
// The media components never link FFmpeg or SDL: they ask the loader for the set of libraries they
// need, and the loader dlopen()s each member once, binds every entry point of FFApi.h into `ff::`,
// and keeps its load state and the number of loads that use it. Libraries are looked for in the library folder ("LibAV"
// below the application folder) first and by the system's search second, in dependency order, so that a complete set in
// the folder is used together.
//
// Threads: load and unload on the main thread while no media work runs (the `ff::` pointers are
// plain variables). IsLoaded/AreLoaded/UserCount and CodecLock may be used from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

// Library identifiers. The first eight keep their historic numbers; swresample and postproc were
// split out of avcodec/avfilter later. `crt` is the C run-time (libc on Linux).
enum class TLibrary : std::uint8_t {
  avcodec = 0,
  avdevice = 1,
  avfilter = 2,
  avformat = 3,
  avutil = 4,
  swscale = 5,
  crt = 6,
  SDL = 7,
  swresample = 8,
  postproc = 9,
};
inline constexpr int kLibraryCount = 10;

// A set of libraries (bit set over TLibrary).
class TLibraries {
 public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> libs) {
    for (TLibrary l : libs) FBits |= Bit(l);
  }
  constexpr bool Contains(TLibrary l) const { return (FBits & Bit(l)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint16_t Bits() const { return FBits; }
  constexpr TLibraries& Add(TLibrary l) {
    FBits |= Bit(l);
    return *this;
  }
  constexpr TLibraries& Remove(TLibrary l) {
    FBits &= static_cast<std::uint16_t>(~Bit(l));
    return *this;
  }
  friend constexpr TLibraries operator|(TLibraries a, TLibraries b) {
    a.FBits |= b.FBits;
    return a;
  }
  friend constexpr TLibraries operator|(TLibraries a, TLibrary b) { return a.Add(b); }
  friend constexpr bool operator==(TLibraries a, TLibraries b) { return a.FBits == b.FBits; }

 private:
  static constexpr std::uint16_t Bit(TLibrary l) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(l)); }
  std::uint16_t FBits = 0;
};

// Sets the components load or check. postproc carries no entry points of ours; it is in the sets
// because avfilter depends on it, and loading it first makes a folder's own copy win.
inline constexpr TLibraries kEngineLibraries{TLibrary::avcodec,  TLibrary::avfilter, TLibrary::avformat,
                                             TLibrary::avutil,   TLibrary::swscale,  TLibrary::swresample,
                                             TLibrary::postproc, TLibrary::crt};
inline constexpr TLibraries kEncoderLibraries = kEngineLibraries;
inline constexpr TLibraries kPlayerLibraries = kEngineLibraries | TLibrary::SDL;
inline constexpr TLibraries kDecoderLibraries{TLibrary::avcodec, TLibrary::avformat, TLibrary::avutil,
                                              TLibrary::swscale};
inline constexpr TLibraries kAllLibraries = kPlayerLibraries | TLibrary::avdevice;

class TFFLoader {
 public:
  TFFLoader();
  ~TFFLoader();
  TFFLoader(const TFFLoader&) = delete;
  TFFLoader& operator=(const TFFLoader&) = delete;

  // Install the FFmpeg log hook of the current logger whenever avutil loads (default true).
  bool InstallLogHook = true;

  // Text of the last load failure ("Load library %s error: %s", "Load function %s@%s error: %s").
  std::string LastError() const;

  // Folder searched first (UTF-8 path; empty = system search only).
  void SetLibraryPath(const std::string& folder);
  std::string LibraryPath() const;

  // File-name override of one library (empty = the standard name). A name with a '/' is loaded
  // from its own folder instead of the library folder.
  void SetLibraryFileName(TLibrary lib, const std::string& fileName);
  // "lib<name>.so.<major>", "libSDL2-2.0.so.0", "libc.so.6", or the override.
  std::string LibraryFileName(TLibrary lib) const;
  // Full path the library was loaded from ("" while not loaded).
  std::string LoadedPath(TLibrary lib) const;

  // Every successful load counts one user of each library it names; components share loaded
  // libraries, so a failing load never takes away one that another component loaded.
  //
  // Loads and binds one library; already loaded ones are left alone. False with LastError set.
  bool LoadLibrary(TLibrary lib);
  // Loads the set in dependency order, all or nothing: on the first failure the members this
  // call loaded itself are released again; members loaded before keep their users.
  bool LoadLibraries(TLibraries set);
  bool IsLoaded(TLibrary lib) const;
  bool AreLoaded(TLibraries set) const;
  // Successful loads that still hold the library (0 while not loaded).
  int UserCount(TLibrary lib) const;
  // Drops one user of each member; a member without users is unloaded.
  void ReleaseLibraries(TLibraries set);
  // Unload whatever uses remain (process end, tests).
  void UnloadLibrary(TLibrary lib);
  void UnloadLibraries(TLibraries set);

  // Held around every codec open/close and around stream probing (decoder, player, engine).
  // On the main thread take it with TCodecLockGuard, which keeps running main-thread calls while
  // it waits: a worker holding it may be blocked delivering a log line to the main thread.
  std::recursive_mutex& CodecLock() { return FCodecLock; }

  // Name of a library identifier ("avcodec", ..., "SDL").
  static const char* LibraryName(TLibrary lib);

 private:
  struct TLibraryStatus {
    std::string FileName;  // override; empty = standard name
    std::string Path;      // what was passed to dlopen
    void* Handle = nullptr;
    bool Bound = false;
    int Users = 0;
  };
  bool LoadUncounted(TLibrary lib);
  void UnloadLocked(TLibrary lib);

  mutable std::recursive_mutex FMutex;
  std::recursive_mutex FCodecLock;
  std::string FLibraryPath;
  std::string FLastError;
  TLibraryStatus FStatus[kLibraryCount];
};

// The process-wide loader (created on first use, lives until process end).
TFFLoader& FFLoader();

// Scoped hold of the codec lock (LockPumping). On the main thread it waits in short steps and
// keeps running main-thread calls and the message pump, so a worker that holds the lock and
// waits for the main thread can finish. Every codec open and close takes the lock this way.
class TCodecLockGuard {
 public:
  TCodecLockGuard();
  ~TCodecLockGuard();
  TCodecLockGuard(const TCodecLockGuard&) = delete;
  TCodecLockGuard& operator=(const TCodecLockGuard&) = delete;
};
