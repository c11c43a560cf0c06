// Loads the media libraries for a test program, from the staged "LibAV" folder below the working
// directory when it holds them and from the system otherwise. Throws (failing the test with the
// loader's message) when they cannot be loaded. Safe to call from every test; cheap once loaded.
#pragma once

// The engine set (avcodec, avfilter, avformat, avutil, swscale, swresample, postproc, C run-time);
// with `withSDL` also SDL, as the player needs.
void EnsureMediaLibraries(bool withSDL = false);
