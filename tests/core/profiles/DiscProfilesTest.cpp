// The shipped disc profiles offer only what their disc standard allows, per norm.
#include <gtest/gtest.h>

#include <set>

#include "profiles/PfDataAdapter.h"

namespace {

// Compares the choices offered by the VCD, SVCD and DVD profiles with a table of limits, for PAL
// and for NTSC. For each row the test finds the profile by name, takes its video codec for the
// norm, and checks the video lists, then those of the profile's audio codecs. Kilobits reads the
// number before the K, so "1150K" gives 1150.
int Kilobits(const std::string& bitrate) { return std::stoi(bitrate.substr(0, bitrate.find('K'))); }

}  // namespace

TEST(DiscProfiles, OfferOnlyWhatTheirStandardAllows) {
  struct TStandard {
    const char* profile;
    const char* norm;
    std::set<std::string> sizes;
    std::set<std::string> rates;
    int maxVideoKbit;
    std::set<std::string> sampleRates;
    int maxAudioKbit;
  };
  const TStandard standards[] = {
      {"VCD", "PAL", {"352x288"}, {"25"}, 1150, {"44100"}, 224},
      {"VCD", "NTSC", {"352x240"}, {"30000/1001"}, 1150, {"44100"}, 224},
      {"SVCD", "PAL", {"480x576"}, {"25"}, 2600, {"44100"}, 384},
      {"SVCD", "NTSC", {"480x480"}, {"30000/1001"}, 2600, {"44100"}, 384},
      {"DVD", "PAL", {"720x576", "704x576", "352x576", "352x288"}, {"25"}, 9800, {"48000"}, 448},
      {"DVD", "NTSC", {"720x480", "704x480", "352x480", "352x240"}, {"30000/1001"}, 9800, {"48000"}, 448},
  };
  TPfDataAdapter adapter;
  ASSERT_TRUE(adapter.Loaded()) << adapter.LoadError();
  for (const TStandard& s : standards) {
    SCOPED_TRACE(std::string(s.profile) + " " + s.norm);
    const TProfile* profile = nullptr;
    // The search runs on after a hit, so the last profile of that name counts. The adapter owns it
    // and must outlive the pointer.
    for (const auto& c : adapter.Service().General().Categories)
      for (const auto& p : c.Category->Profiles)
        if (p->Name == s.profile) profile = p.get();
    ASSERT_NE(profile, nullptr);
    const TVideoCodc* v = profile->FindVideoCodec(s.norm);
    ASSERT_NE(v, nullptr);
    // The lists are pointers that may be null, so they are checked before the loops dereference
    // them.
    ASSERT_TRUE(v->SizeItemData && v->FrameRateItemData && v->BitrateItems);
    for (const auto& size : *v->SizeItemData) EXPECT_TRUE(s.sizes.count(size)) << size;
    // The preset size must be allowed too, not just the listed ones.
    EXPECT_TRUE(s.sizes.count(v->Size)) << v->Size;
    for (const auto& rate : *v->FrameRateItemData) EXPECT_TRUE(s.rates.count(rate)) << rate;
    EXPECT_TRUE(s.rates.count(v->FrameRate)) << v->FrameRate;
    for (const auto& b : *v->BitrateItems) EXPECT_LE(Kilobits(b), s.maxVideoKbit) << b;
    for (const auto& a : profile->AudioCodecs) {
      ASSERT_TRUE(a->SampleRateItems && a->BitrateItems) << a->Name;
      for (const auto& r : *a->SampleRateItems) EXPECT_TRUE(s.sampleRates.count(r)) << a->Name << " " << r;
      for (const auto& b : *a->BitrateItems) EXPECT_LE(Kilobits(b), s.maxAudioKbit) << a->Name << " " << b;
    }
  }
}
