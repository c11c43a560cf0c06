// The bitmaps of the video hooks and the preview: conversion between a frame and a bitmap of the
// hook's pixel format (contexts cached and reused), and the call of a video hook, which the input
// hook (picture preparation) and the output hook (encoding) make alike.
// Threads: a converter and a hook belong to the pipeline thread of the step that uses them.
#pragma once
#include <functional>
#include <memory>

#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFEvents.h"
#include "medialib/Bitmap.h"

namespace engine {

class TBitmapConv {
 public:
  TBitmap Bitmap;
  bool ToBitmap(const AVFrame* f, int bits);  // false: no conversion context
  bool FromBitmap(AVFrame* f, int bits);      // writes the bitmap back into f

 private:
  AVFrame* WrapBitmap(int bits);
  ScalerPtr FToRgb;  // rebuilt when the geometry changes
  ScalerPtr FFromRgb;
  int FToKey[4] = {}, FFromKey[4] = {};
  FramePtr FWrapped;  // the bitmap's pixels as a frame (not owning them)
};

// One video hook: its converter, whether it is still on, and the record handed to its handler.
struct TVideoHook {
  std::unique_ptr<TBitmapConv> Conv;
  bool On = true;
  THookInfo Info;

  // Runs `slot` on `src`. Returns the picture to continue with: `src` itself, or `dst` holding
  // what the handler drew (src stays untouched, so other outputs never see it). A handler that
  // gives an error ends the task with it.
  AVFrame* Run(const std::function<void(PHookInfo)>& slot, int bits, AVFrame* src, FramePtr& dst, int frameNumber,
               int64_t pts);
};

// Makes `dst` a writable picture of f's size and format (reusing its buffer when possible) with
// f's properties; CopyToPrivate also copies the pixels.
void PreparePrivate(FramePtr& dst, const AVFrame* f);
void CopyToPrivate(FramePtr& dst, const AVFrame* f);

}  // namespace engine
