/*
 * Checks the profile objects on their own, without files: how ParseCommaText splits a list text,
 * how the setters fill the optional lists from such texts, and how the Find methods choose among
 * equal names. Lists start without a value, and a setter gives them one even for an empty text.
 */
#include <gtest/gtest.h>

#include "profiles/Profile.h"

using Texts = std::vector<std::string>;

TEST(CommaText, SplitsByTheCatalogueRules) {
  struct Case {
    const char* text;
    Texts expected;
  };
  // Commas and blanks both separate, and double quotes protect them. A doubled comma gives an
  // empty item between its neighbours, and a comma at the very end adds an empty one, but not when
  // a blank follows it. A closing quote ends the item even without a separator, which is why b
  // stands alone after the quoted a.
  const Case cases[] = {
      {"", {}},
      {"   \t\r\n", {}},
      {"1280x720,720x480", {"1280x720", "720x480"}},
      {"1280x720, 720x480", {"1280x720", "720x480"}},
      {"1280x720 720x480", {"1280x720", "720x480"}},
      {"  a ,\r\n b  ", {"a", "b"}},
      {"\"1280x720 (720p)\"", {"1280x720 (720p)"}},
      {"\"a, b\",c", {"a, b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"\"open quote", {"open quote"}},
      {"\"a\"b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {",", {"", ""}},
      {"a, ", {"a"}},
      {"立体声,单声道", {"立体声", "单声道"}},
      {"\"保持 原始\",16:9", {"保持 原始", "16:9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCommaText(c.text), c.expected) << "text: [" << c.text << "]";
}

TEST(ProfileObjects, StartEmptyAndSettersReplaceLists) {
  TVideoCodc v;
  EXPECT_FALSE(v.SizeItems.has_value());
  EXPECT_FALSE(v.SizeItemData.has_value());
  EXPECT_FALSE(v.SameQuality);
  EXPECT_FALSE(v.Pass);

  v.SetSizeItems("", "");
  ASSERT_TRUE(v.SizeItems.has_value());  // empty, not absent
  EXPECT_TRUE(v.SizeItems->empty());

  v.SetSizeItems("\"1280x720 (720p)\",Keep", "1280x720,ignore_me");
  EXPECT_EQ(*v.SizeItems, (Texts{"1280x720 (720p)", "Keep"}));
  EXPECT_EQ(*v.SizeItemData, (Texts{"1280x720", "ignore_me"}));

  TAudioCodc a;
  a.SetChannelsItems("Mono Stereo", "1,2");
  EXPECT_EQ(*a.ChannelsItems, (Texts{"Mono", "Stereo"}));
  EXPECT_EQ(*a.ChannelsItemData, (Texts{"1", "2"}));
  EXPECT_FALSE(a.BitrateItems.has_value());

  TGeneral g;
  EXPECT_EQ(g.Name, "general");
  EXPECT_TRUE(g.Categories.empty());
}

TEST(ProfileObjects, LookupsFindTheFirstExactMatch) {
  TProfile p;
  for (const char* name : {"H.264", "MPEG-4", "H.264"}) {
    auto v = std::make_unique<TVideoCodc>();
    v->Name = name;
    // The number is the position in the list, so H.264#0 proves that the first of two equal names
    // was found.
    v->Codec = std::string(name) + "#" + std::to_string(p.VideoCodecs.size());
    p.VideoCodecs.push_back(std::move(v));
  }
  ASSERT_NE(p.FindVideoCodec("H.264"), nullptr);
  EXPECT_EQ(p.FindVideoCodec("H.264")->Codec, "H.264#0");
  EXPECT_EQ(p.FindVideoCodec("h.264"), nullptr);
  EXPECT_EQ(p.FindVideoCodec("H.26"), nullptr);
  EXPECT_EQ(p.FindAudioCodec("AAC"), nullptr);

  TGeneral g;
  for (const char* icon : {"1", "2"}) {
    auto c = std::make_unique<TProfileAdp>();
    c->Name = "phone";
    c->Icon = icon;
    // Adding under a name already present appends and does not replace.
    g.AddCategory("phone", std::move(c));
  }
  ASSERT_EQ(g.Categories.size(), 2u);
  ASSERT_NE(g.FindCategory("phone"), nullptr);
  EXPECT_EQ(g.FindCategory("phone")->Icon, "1");
  EXPECT_EQ(g.FindCategory("Phone"), nullptr);
}
