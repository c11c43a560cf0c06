/*
 * Runs pictures through shared libraries that change them in place. Add turns one list of words
 * into a configured hook, Process hands a picture to the hooks in the order they were added, and
 * ReleaseAll ends the chain. Library handles sit in a process-wide map under a mutex, while each
 * hook's context belongs to its chain.
 */
#include "engine/transcode/FFFrameHook.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "engine/transcode/FFCommon.h"

namespace {
// Process-wide list of loaded hook libraries, by path.
std::mutex gLibMutex;
std::map<std::string, void*>& Libraries() {
  static std::map<std::string, void*> libs;
  return libs;
}

void* LoadHookLibrary(const std::string& path) {
  std::lock_guard<std::mutex> lock(gLibMutex);
  auto it = Libraries().find(path);
  if (it != Libraries().end()) return it->second;
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a conversion.
  // RTLD_LOCAL keeps the equally named entry points of different libraries apart. A failed load is
  // not recorded, so a later call tries again.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* err = ::dlerror();
    engine::Log(AV_LOG_ERROR, "%s\n", err ? err : path.c_str());
    return nullptr;
  }
  Libraries()[path] = h;
  return h;
}
}  // namespace

TFrameHookChain::~TFrameHookChain() { ReleaseAll(); }

std::vector<std::string> TFrameHookChain::SplitWords(const std::string& value) {
  std::vector<std::string> words;
  const bool bar = value.find('|') != std::string::npos;
  std::string cur;
  auto flush = [&] {
    // Empty words are dropped: "a||b" gives two words, as do two blanks in a row.
    if (!cur.empty() && words.size() < 254) words.push_back(cur);
    cur.clear();
  };
  for (char c : value) {
    if (bar ? c == '|' : (c == ' ' || c == '\t'))
      flush();
    else
      cur += c;
  }
  flush();
  return words;
}

bool TFrameHookChain::Add(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  void* lib = LoadHookLibrary(words[0]);
  if (!lib) return false;
  THook hook;
  hook.Process = reinterpret_cast<decltype(hook.Process)>(::dlsym(lib, "Process"));
  auto configure = reinterpret_cast<int (*)(void**, int, char**)>(::dlsym(lib, "Configure"));
  hook.Release = reinterpret_cast<decltype(hook.Release)>(::dlsym(lib, "Release"));
  if (!hook.Process) {
    engine::Log(AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", words[0].c_str());
    return false;
  }
  if (!configure && words.size() > 1) {
    engine::Log(AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", words[0].c_str());
    return false;
  }
  if (configure) {
    // Configure takes writable strings, so it gets copies that live only until this block ends.
    // The path is argv[0] and counts in argc; the closing null does not.
    std::vector<std::string> copy(words);
    std::vector<char*> argv;
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (configure(&hook.Ctx, static_cast<int>(words.size()), argv.data()) != 0) {
      engine::Log(AV_LOG_ERROR, "Failed to Configure %s\n", words[0].c_str());
      return false;
    }
  }
  FHooks.push_back(hook);
  return true;
}

void TFrameHookChain::Process(AVFrame* frame, int64_t pts) {
  TFrameHookPicture pic{};
  for (int i = 0; i < 4; ++i) {
    pic.data[i] = frame->data[i];
    pic.linesize[i] = frame->linesize[i];
  }
  for (auto& h : FHooks) h.Process(h.Ctx, &pic, frame->format, frame->width, frame->height, pts);
}

void TFrameHookChain::ReleaseAll() {
  for (auto& h : FHooks)
    if (h.Release) h.Release(h.Ctx);
  // Emptying the list keeps the destructor from releasing the same contexts again.
  FHooks.clear();
}
