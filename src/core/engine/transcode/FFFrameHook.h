// Frame-hook libraries ("vhook"): shared libraries that process decoded pictures in place.
//
// A hook library exports, with C linkage:
//   int  Configure(void** ctx, int argc, char* argv[]);   // optional when there are no arguments
//   void Process(void* ctx, TFrameHookPicture* picture, int pixFmt, int width, int height, int64_t pts);
//   void Release(void* ctx);                              // optional
// pixFmt is FFmpeg's AVPixelFormat number; pts is in microseconds. Libraries are loaded once per
// process by path and stay loaded; each engine keeps its own chain of configured hooks.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;

struct TFrameHookPicture {
  uint8_t* data[4];
  int linesize[4];
};

class TFrameHookChain {
 public:
  TFrameHookChain() = default;
  ~TFrameHookChain();
  TFrameHookChain(const TFrameHookChain&) = delete;
  TFrameHookChain& operator=(const TFrameHookChain&) = delete;

  // Loads (once per process) and configures the library named by words[0] with the other
  // words as arguments. False on failure, with the reason logged.
  bool Add(const std::vector<std::string>& words);
  bool Empty() const { return FHooks.empty(); }
  // Runs every hook in turn on the (writable) picture.
  void Process(AVFrame* frame, int64_t pts);
  // Calls each hook's Release with its context; the chain becomes empty.
  void ReleaseAll();

  // Splits a "vhook" value into words: at "|" when it contains one, else at blanks (at most 254).
  static std::vector<std::string> SplitWords(const std::string& value);

 private:
  struct THook {
    void* Ctx = nullptr;
    void (*Process)(void*, TFrameHookPicture*, int, int, int, int64_t) = nullptr;
    void (*Release)(void*) = nullptr;
  };
  std::vector<THook> FHooks;
};
