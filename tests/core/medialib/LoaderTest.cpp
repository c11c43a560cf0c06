#include <gtest/gtest.h>

#include "MediaLibs.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"

TEST(FFLoader, SystemLibrariesAreFoundWithoutLibAVFolder) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath("/nonexistent/LibAV");
  ASSERT_TRUE(loader.LoadLibraries(kPlayerLibraries)) << loader.LastError();
  EXPECT_TRUE(loader.AreLoaded(kPlayerLibraries));
  ASSERT_NE(ff::avcodec_version, nullptr);
  EXPECT_EQ(ff::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_NE(loader.LoadedPath(TLibrary::avutil).find("/libavutil.so.57"), std::string::npos);
}
