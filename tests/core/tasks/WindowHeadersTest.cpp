// The core's headers the windows include build without the FFmpeg and SDL headers: this file
// fails to compile when one of them pulls those in again.
#include "engine/encoder/FFEncoder.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "probe/FFDecoder.h"
#include "tasks/TaskList.h"

#if defined(AVUTIL_AVUTIL_H) || defined(AVCODEC_AVCODEC_H) || defined(AVFORMAT_AVFORMAT_H) || \
    defined(SWSCALE_SWSCALE_H) || defined(SDL_h_)
#error "a header the windows include pulls in FFmpeg or SDL"
#endif
