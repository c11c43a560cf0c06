/*
 * Checks how TPfDataService loads a catalogue: the index lists categories, these refer to profile
 * files, and the codec entries of a profile refer to shared codec files. The constants hold one
 * valid set of files, which TCatalogue writes to a temporary folder. A test swaps single files
 * with Put, then calls Load, which turns an EProfileLoadError into its message. Files are read
 * during the load, so changes have to be made before it. The fault tests compare the message and
 * the number of categories left.
 */
#include <gtest/gtest.h>

#include "TempTree.h"
#include "medialib/UiText.h"
#include "profiles/PfDataService.h"

using Texts = std::vector<std::string>;

namespace {

// Two categories share the name video, to show that duplicates are kept and which one a lookup by
// name returns. One href uses a backslash as separator and must still find its file; the raw
// string keeps that backslash as it stands.
const char* const kIndex = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<index>
  <name>test catalogue</name>
  <catalog>
    <c1 name="video" icon="0" viewname="视频">
      <p href="profiles/full.xml"/>
      <p href="profiles\bare.xml"/>
    </c1>
    <c2 name="empty" icon="1" viewname="空"/>
    <c3 name="video" icon="2" viewname="second"/>
  </catalog>
</index>
)XML";

// Exercises every merge rule: entry A overrides, entry B takes the codec file, entry C's
// codec file has no size at all.
const char* const kFullProfile = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<profile unique_id="{ID-1}">
  <name>MP4</name>
  <full_name>MP4 视频</full_name>
  <desc>desc text</desc>
  <icon>mp4</icon>
  <catalog>video</catalog>
  <ext_name items="mp4, m4v">mp4</ext_name>
  <vcodec default="A">
    <a href="codecs/video/h264.xml" name="A">
      <codec></codec>
      <size items="ONLY ITEMS">640x360</size>
      <bitrate items="1K,2K">2K</bitrate>
      <frame_rate items="x,y" item_data="1,2">2</frame_rate>
    </a>
    <b href="codecs/video/h264.xml" name="B"/>
    <c href="codecs/video/nosize.xml" name="C">
      <frame_rate>30</frame_rate>
    </c>
  </vcodec>
  <acodec default="AAC">
    <x href="codecs/audio/aac.xml" name="AAC">
      <sample_rate items="">44100</sample_rate>
    </x>
  </acodec>
  <metadata><title/></metadata>
</profile>
)XML";

const char* const kBareProfile = R"XML(<?xml version="1.0"?>
<p unique_id="2"><name>Bare</name><full_name>Bare profile</full_name><desc>d</desc><icon>i</icon>
<catalog>c</catalog><ext_name items="mp3">mp3</ext_name></p>)XML";

// Supplies what an entry does not bring itself. The size list stands in single quotes because its
// first item needs double quotes to protect a blank. The lists in items and item_data match by
// position: 29.97 goes with 30000/1001.
const char* const kH264 = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<desc>
  <vcodec>
    <codec>libx264</codec>
    <size items='"1280x720 (720p)",保持原始' item_data="1280x720,ignore_me">1280x720</size>
    <bitrate items="512K,1000K,2000K">1000K</bitrate>
    <frame_rate items="25,29.97" item_data="25,30000/1001">25</frame_rate>
    <zoom items="letterbox,stretch" item_data="L,S">L</zoom>
    <aspect items="16:9,4:3" item_data="16:9,4:3">16:9</aspect>
    <level items="3.0,4.0">4.0</level>
    <same_quality>0</same_quality>
    <pass/>
  </vcodec>
</desc>
)XML";

// Lacks size and frame rate altogether, and its bitrate has a list but no default text, so entry C
// shows the difference between an absent list and an empty default.
const char* const kNoSize = R"XML(<?xml version="1.0"?>
<desc><vcodec><codec>mpeg4</codec><bitrate items="1K"/></vcodec></desc>)XML";

const char* const kAac = R"XML(<?xml version="1.0"?>
<desc>
  <acodec>
    <codec>aac</codec>
    <bitrate items="64K,128K">128K</bitrate>
    <sample_rate items="44100,48000">48000</sample_rate>
    <channels items="单声道,立体声" item_data="1,2">2</channels>
    <cbrorvbr items="CBR,VBR">CBR</cbrorvbr>
    <vbrquality items="1,2">2</vbrquality>
  </acodec>
</desc>
)XML";

// A catalogue in a temporary folder: Profile/ holds the files above, each replaceable.
class TCatalogue {
 public:
  // Starts from a set that loads without fault, so a failure in a test comes from the file that
  // test replaced.
  TCatalogue() {
    Put("general.xml", kIndex);
    Put("profiles/full.xml", kFullProfile);
    Put("profiles/bare.xml", kBareProfile);
    Put("codecs/video/h264.xml", kH264);
    Put("codecs/video/nosize.xml", kNoSize);
    Put("codecs/audio/aac.xml", kAac);
  }
  void Put(const std::string& rel, const std::string& text) { FTree.Write("Profile/" + rel, text); }
  std::string Base() const { return FTree.Dir(); }

  // Loads and returns the error text, or "" after a complete load.
  std::string Load(TPfDataService& service) const {
    try {
      // Only EProfileLoadError is turned into text; another exception would pass through and fail
      // the test. A load that returns false without throwing is reported here, since the empty
      // text alone would look like success.
      EXPECT_TRUE(service.LoadCatalogue("Profile/", "general.xml"));
      return {};
    } catch (const EProfileLoadError& e) {
      return e.what();
    }
  }

 private:
  TTempTree FTree;
};

// Changes the first occurrence only. A text that is not found fails the test, because the file
// would otherwise stay valid and the fault to be tested would never be put in.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(PfDataService, LoadsCategoriesProfilesAndMergedCodecEntries) {
  TCatalogue cat;
  TPfDataService service(cat.Base());
  EXPECT_EQ(service.BaseDir(), cat.Base());
  ASSERT_EQ(cat.Load(service), "");
  const TGeneral& g = service.General();
  EXPECT_EQ(g.Name, "test catalogue");
  ASSERT_EQ(g.Categories.size(), 3u);
  EXPECT_EQ(g.Categories[0].Name, "video");
  EXPECT_EQ(g.Categories[0].Category->ViewName, "视频");
  EXPECT_EQ(g.Categories[1].Category->Profiles.size(), 0u);  // a category without profiles
  EXPECT_EQ(g.Categories[2].Name, "video");                  // duplicates are kept, in order
  EXPECT_EQ(g.FindCategory("video"), g.Categories[0].Category.get());

  const TProfileList& profiles = g.Categories[0].Category->Profiles;
  ASSERT_EQ(profiles.size(), 2u);
  const TProfile& p = *profiles[0];
  EXPECT_EQ(p.UniqueId, "{ID-1}");
  EXPECT_EQ(p.Name, "MP4");
  EXPECT_EQ(p.FullName, "MP4 视频");
  EXPECT_EQ(p.Desc, "desc text");
  EXPECT_EQ(p.Icon, "mp4");
  EXPECT_EQ(p.Catalog, "video");
  EXPECT_EQ(*p.ExtNameItems, (Texts{"mp4", "m4v"}));
  EXPECT_EQ(p.ExtName, "mp4");
  EXPECT_EQ(p.DefaultVCodec, "A");
  EXPECT_EQ(p.DefaultACodec, "AAC");
  // The metadata element has only an empty child, yet its presence is enough to give an object;
  // the bare profile, without the element, gives nullptr.
  EXPECT_NE(p.Metadata, nullptr);
  ASSERT_EQ(p.VideoCodecs.size(), 3u);
  ASSERT_EQ(p.AudioCodecs.size(), 1u);

  // A: empty own codec, own size without item_data (lists from the codec file, default from
  // the entry), own bitrate and frame-rate lists.
  const TVideoCodc& a = *p.VideoCodecs[0];
  EXPECT_EQ(a.Name, "A");
  // The empty codec element is present and so wins over libx264 from the codec file. Entry B has
  // no such element and does get libx264.
  EXPECT_EQ(a.Codec, "");
  // For the size, an own list counts only when items and item_data are both there. The entry has
  // items alone, so both lists come from the codec file and just the default is its own, although
  // 640x360 is not in those lists.
  EXPECT_EQ(*a.SizeItems, (Texts{"1280x720 (720p)", "保持原始"}));
  EXPECT_EQ(*a.SizeItemData, (Texts{"1280x720", "ignore_me"}));
  EXPECT_EQ(a.Size, "640x360");
  EXPECT_EQ(*a.BitrateItems, (Texts{"1K", "2K"}));
  EXPECT_EQ(a.Bitrate, "2K");
  // Here the entry has both attributes and they are taken as a pair, so the positions still match:
  // y belongs to the value 2.
  EXPECT_EQ(*a.FrameRateItems, (Texts{"x", "y"}));
  EXPECT_EQ(*a.FrameRateItemData, (Texts{"1", "2"}));
  EXPECT_EQ(a.FrameRate, "2");
  EXPECT_EQ(*a.ZoomItemData, (Texts{"L", "S"}));
  EXPECT_EQ(a.Zoom, "L");
  EXPECT_EQ(*a.AspectItems, (Texts{"16:9", "4:3"}));
  EXPECT_EQ(a.Aspect, "16:9");
  EXPECT_EQ(*a.LevelItems, (Texts{"3.0", "4.0"}));
  EXPECT_EQ(a.Level, "4.0");
  EXPECT_TRUE(a.SameQuality);  // the text "0" is not empty
  EXPECT_FALSE(a.Pass);        // an empty element

  // B: everything from the shared codec file, in an object of its own.
  const TVideoCodc& b = *p.VideoCodecs[1];
  // A and B refer to the same codec file but must not share one object, or the 640x360 of A would
  // show up in B as well.
  EXPECT_NE(&b, &a);
  EXPECT_EQ(b.Codec, "libx264");
  EXPECT_EQ(b.Size, "1280x720");
  EXPECT_EQ(*b.BitrateItems, (Texts{"512K", "1000K", "2000K"}));
  EXPECT_EQ(b.Bitrate, "1000K");
  EXPECT_EQ(*b.FrameRateItemData, (Texts{"25", "30000/1001"}));
  EXPECT_EQ(b.FrameRate, "25");
  EXPECT_EQ(b.Zoom, a.Zoom);
  EXPECT_EQ(b.AspectItems, a.AspectItems);

  // C: no size anywhere; own frame_rate without lists and none in the codec file.
  const TVideoCodc& c = *p.VideoCodecs[2];
  EXPECT_EQ(c.Codec, "mpeg4");
  // Absent lists stay without a value, unlike lists that are present and empty, such as the sample
  // rates of the AAC entry.
  EXPECT_FALSE(c.SizeItems.has_value());
  EXPECT_FALSE(c.SizeItemData.has_value());
  EXPECT_EQ(c.Size, "");
  EXPECT_FALSE(c.FrameRateItems.has_value());
  // The entry's default is kept even though there is no list anywhere to choose it from.
  EXPECT_EQ(c.FrameRate, "30");
  ASSERT_TRUE(c.BitrateItems.has_value());
  EXPECT_EQ(c.Bitrate, "");
  EXPECT_FALSE(c.ZoomItems.has_value());
  EXPECT_FALSE(c.SameQuality);

  const TAudioCodc& x = *p.AudioCodecs[0];
  EXPECT_EQ(x.Name, "AAC");
  EXPECT_EQ(x.Codec, "aac");
  EXPECT_EQ(*x.BitrateItems, (Texts{"64K", "128K"}));
  EXPECT_EQ(x.Bitrate, "128K");
  ASSERT_TRUE(x.SampleRateItems.has_value());  // own, empty "items" wins over the codec file
  EXPECT_TRUE(x.SampleRateItems->empty());
  EXPECT_EQ(x.SampleRate, "44100");
  EXPECT_EQ(*x.ChannelsItems, (Texts{"单声道", "立体声"}));
  EXPECT_EQ(x.Channels, "2");
  EXPECT_EQ(*x.CbrOrVbrItems, (Texts{"CBR", "VBR"}));
  EXPECT_EQ(x.VbrQuality, "2");

  // A profile without "vcodec" and "acodec" (its href written with "\").
  const TProfile& bare = *profiles[1];
  EXPECT_TRUE(bare.VideoCodecs.empty());
  EXPECT_TRUE(bare.AudioCodecs.empty());
  EXPECT_EQ(bare.DefaultVCodec, "");
  EXPECT_EQ(bare.Metadata, nullptr);
}

// The English title and description are optional; without them the Chinese ones are shown under
// English too. An English element is read as a text like the others.
TEST(PfDataService, EnglishTextsAreOptional) {
  TCatalogue cat;
  cat.Put("general.xml", Replace(kIndex, "viewname=\"视频\"", "viewname=\"视频\" viewname_en=\"Video clips\""));
  cat.Put("profiles/full.xml", Replace(kFullProfile, "<desc>desc text</desc>",
                                       "<desc>desc text</desc><full_name_en>MP4 video</full_name_en>"));
  TPfDataService service(cat.Base());
  ASSERT_EQ(cat.Load(service), "");
  const TGeneral& g = service.General();
  const TProfile& full = *g.Categories[0].Category->Profiles[0];
  const TProfile& bare = *g.Categories[0].Category->Profiles[1];
  EXPECT_EQ(full.FullNameEn, "MP4 video");
  EXPECT_EQ(full.DescEn, "");
  // The language is set outside the service. The Shown methods follow it when called, so the same
  // loaded objects answer in English here and in Chinese after the switch back, without a new
  // load. The checks in between are EXPECTs, so a mismatch does not leave English on for later
  // tests.
  SetUiLanguage(TUiLanguage::English);
  EXPECT_EQ(g.Categories[0].Category->ShownViewName(), "Video clips");
  EXPECT_EQ(g.Categories[1].Category->ShownViewName(), "空");
  EXPECT_EQ(full.ShownFullName(), "MP4 video");
  EXPECT_EQ(full.ShownDesc(), "desc text");
  EXPECT_EQ(bare.ShownFullName(), "Bare profile");
  SetUiLanguage(TUiLanguage::Chinese);
  EXPECT_EQ(full.ShownFullName(), "MP4 视频");

  // Optional means that the element may be missing; once present it must hold a single text, so a
  // child element inside it stops the load.
  cat.Put("profiles/bare.xml", Replace(kBareProfile, "<desc>d</desc>", "<desc>d</desc><desc_en><b/></desc_en>"));
  TPfDataService broken(cat.Base());
  EXPECT_NE(cat.Load(broken).find("\"desc_en\" must hold one text"), std::string::npos);
}

TEST(PfDataService, ReadsFilesInTheEncodingTheyDeclare) {
  TCatalogue cat;
  // "视频" and "空" in GBK.
  cat.Put("general.xml",
          Replace(Replace(Replace(kIndex, "UTF-8", "GBK"), "视频", "\xCA\xD3\xC6\xB5"), "空", "\xBF\xD5"));
  // The replaced bytes are not valid UTF-8, so the load succeeds only if the declared encoding is
  // followed. The names come out converted and equal the same literals as in the UTF-8 catalogue.
  TPfDataService service(cat.Base());
  ASSERT_EQ(cat.Load(service), "");
  EXPECT_EQ(service.General().Categories[0].Category->ViewName, "视频");
  EXPECT_EQ(service.General().Categories[1].Category->ViewName, "空");
}

TEST(PfDataService, RequiredAttributesAreCheckedOnlyWhereRead) {
  TCatalogue cat;
  // The codec file's bitrate lacks "items", but entry A brings its own list and B/C are gone.
  cat.Put("codecs/video/h264.xml", Replace(kH264, "<bitrate items=\"512K,1000K,2000K\">", "<bitrate>"));
  std::string profile = kFullProfile;
  // B is the entry that takes its bitrate from this codec file. With it gone, A uses its own list
  // and C another file, so the missing attribute is never asked for.
  profile = Replace(profile, "<b href=\"codecs/video/h264.xml\" name=\"B\"/>", "");
  cat.Put("profiles/full.xml", profile);
  TPfDataService service(cat.Base());
  EXPECT_EQ(cat.Load(service), "");

  TPfDataService again(cat.Base());
  // The service exists already, but it reads the files only when loading, so this change still
  // counts.
  cat.Put("profiles/full.xml", kFullProfile);  // B now reads the codec file's bitrate
  EXPECT_NE(cat.Load(again).find("attribute \"items\" of element \"bitrate\" is missing or empty"), std::string::npos);
}

TEST(PfDataService, EveryFaultStopsTheLoadWithTheReadersMessage) {
  struct Case {
    const char* what;
    const char* file;     // file to replace below Profile/
    std::string content;  // its new content
    const char* message;  // a part of the message
    // A category is added once all its profiles are loaded. A fault in a file of the first one
    // thus leaves 0, while an empty viewname in the third leaves the 2 before it.
    size_t categoriesLeft;
  };
  // The inner elements are never closed, but the nesting limit must be hit first, as the expected
  // message speaks of depth.
  const std::string deep = "<?xml version=\"1.0\"?><d><vcodec><codec>x</codec>" + [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "<n>";
    return s;
  }() + "</vcodec></d>";
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  const std::string garbage("\x00\xff\xfe\x01<\x9c\x00\x07\x80zz", 12);
  const Case cases[] = {
      {"truncated", "profiles/full.xml", std::string(kFullProfile).substr(0, 400), "profiles/full.xml:", 0},
      {"wrong encoding", "codecs/video/h264.xml", Replace(kH264, "保持原始", "\xB1\xA3\xB3\xD6"), "UTF-8", 0},
      {"binary garbage", "general.xml", garbage, "general.xml", 0},
      {"deep nesting", "codecs/video/h264.xml", deep, "depth", 0},
      {"undefined entity", "profiles/full.xml", Replace(kFullProfile, "desc text", "&nothing;"), "nothing", 0},
      {"missing catalog", "general.xml", Replace(Replace(kIndex, "<catalog>", "<katalog>"), "</catalog>", "</katalog>"),
       "element \"catalog\" is missing", 0},
      {"empty viewname", "general.xml", Replace(kIndex, "viewname=\"second\"", "viewname=\"\""),
       "attribute \"viewname\" of element \"c3\" is missing or empty", 2},
      {"comment among categories", "general.xml", Replace(kIndex, "<c2 ", "<!-- x --><c2 "),
       "unexpected comment among the children of \"catalog\"", 1},
      {"text among entries", "profiles/full.xml", Replace(kFullProfile, "<b href", "junk<b href"),
       "unexpected text among the children of \"vcodec\"", 0},
      {"element inside a text", "profiles/full.xml", Replace(kFullProfile, "<name>MP4</name>", "<name>MP<b/>4</name>"),
       "element \"name\" must hold one text and nothing else", 0},
      {"comment inside a text", "codecs/video/h264.xml",
       Replace(kH264, "<codec>libx264</codec>", "<codec>libx264<!--c--></codec>"),
       "element \"codec\" must hold one text and nothing else", 0},
      {"empty required text", "profiles/full.xml", Replace(kFullProfile, "<desc>desc text</desc>", "<desc/>"),
       "element \"desc\" is empty", 0},
      {"missing ext_name items", "profiles/full.xml", Replace(kFullProfile, " items=\"mp4, m4v\"", ""),
       "attribute \"items\" of element \"ext_name\"", 0},
      {"vcodec without default", "profiles/full.xml", Replace(kFullProfile, "<vcodec default=\"A\">", "<vcodec>"),
       "attribute \"default\" of element \"vcodec\"", 0},
      {"entry without href", "profiles/full.xml", Replace(kFullProfile, "<b href=\"codecs/video/h264.xml\"", "<b"),
       "attribute \"href\" of element \"b\"", 0},
      {"entry without name", "profiles/full.xml", Replace(kFullProfile, " name=\"B\"", ""),
       "attribute \"name\" of element \"b\"", 0},
      {"codec file missing", "profiles/full.xml", Replace(kFullProfile, "nosize.xml", "gone.xml"),
       "codecs/video/gone.xml: cannot open file", 0},
      {"own frame rate with empty values", "profiles/full.xml",
       Replace(kFullProfile, "item_data=\"1,2\"", "item_data=\"\""),
       "attribute \"item_data\" of element \"frame_rate\"", 0},
      {"codec file without codec", "codecs/video/nosize.xml", "<d><vcodec/></d>", "element \"codec\" is missing", 0},
      {"audio codec file without acodec", "codecs/audio/aac.xml", "<d><vcodec/></d>", "element \"acodec\" is missing",
       0},
      {"channels without values", "codecs/audio/aac.xml", Replace(kAac, " item_data=\"1,2\"", ""),
       "attribute \"item_data\" of element \"channels\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCatalogue cat;
    cat.Put(c.file, c.content);
    TPfDataService service(cat.Base());
    const std::string error = cat.Load(service);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("Profile/"), std::string::npos) << error;  // names the file
    EXPECT_EQ(service.General().Categories.size(), c.categoriesLeft);
  }
}

TEST(PfDataService, MissingIndexAndExternalEntities) {
  TCatalogue cat;
  TPfDataService service(cat.Base());
  try {
    service.LoadCatalogue("Profile/", "missing.xml");
    FAIL() << "no error";
  } catch (const EProfileLoadError& e) {
    EXPECT_NE(std::string(e.what()).find("Profile/missing.xml: cannot open file"), std::string::npos) << e.what();
  }

  // An external entity is neither fetched nor substituted: its text never reaches the catalogue.
  TTempTree secret;
  secret.Write("secret.txt", "TOP-SECRET");
  const std::string doctype = "<!DOCTYPE profile [<!ENTITY ext SYSTEM \"file://" + secret.Dir() + "secret.txt\">]>\n";
  // The document type has to stand between the XML declaration and the root element, so it is
  // inserted right before the root.
  std::string profile = Replace(kFullProfile, "<profile ", doctype + "<profile ");
  cat.Put("profiles/full.xml", Replace(profile, "desc text", "&ext;"));
  TPfDataService withEntity(cat.Base());
  const std::string error = cat.Load(withEntity);
  // The reference stops the load instead of leaving a blank description, and as this is the first
  // profile, no category is finished.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("TOP-SECRET"), std::string::npos);
  EXPECT_TRUE(withEntity.General().Categories.empty());
}
