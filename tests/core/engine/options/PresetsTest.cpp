// Built-in libx264 presets and preset files: look-up, the preset errors, and every built-in preset
// opening libx264 with all of its lines used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "OptionsTestHost.h"
#include "engine/options/FFPresets.h"

namespace fs = std::filesystem;

namespace {

// Checks the preset table, the look-up behind "vpre" and "fpre", and the effect of presets on a
// real encoder. A preset is found in the built-in table or as a file, its lines are dispatched as
// options, and the results are read from Settings and Context. PresetFiles adds a folder of
// temporary files to this fixture. The last test hands each built-in preset's options to libx264,
// encodes a few frames and compares the encoder's own summary with the expected items. "vcodec"
// has to be dispatched before a short "vpre" name, because the encoder name is part of the
// look-up.
class PresetsTest : public ::testing::Test, public TVocabularyRig {};

TEST(PresetTable, NamesAndTexts) {
  const auto& table = BuiltInPresets();
  ASSERT_EQ(table.size(), 36u);
  EXPECT_EQ(table.front().Name, "libx264-baseline");
  EXPECT_EQ(table.back().Name, "libx264-veryslow_firstpass");
  // The look-up ignores case: the stored name is all lower case.
  const TOptionsPreset* def = FindBuiltInPreset("LIBX264-Default");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(PresetLines(def->Text).size(), 22u);
  EXPECT_EQ(def->Text.substr(0, 23), "coder=1\nflags=+loop\ncmp");
  EXPECT_EQ(def->Text.substr(def->Text.size() - 10), "\nwpredp=2\n");
  const TOptionsPreset* ff = FindBuiltInPreset("libx264-fastfirstpass");
  ASSERT_NE(ff, nullptr);
  // This text ends without a line break, unlike the default preset, so reading the lines must not
  // rely on a final one.
  EXPECT_NE(ff->Text.back(), '\n');
  EXPECT_NE(ff->Text.find("directpred=3\ntrellis=0\nflags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\nwpredp=2"),
            std::string::npos);
  EXPECT_EQ(FindBuiltInPreset("libx264-ultrafast")->Text, FindBuiltInPreset("libx264-ultrafast_firstpass")->Text);
  EXPECT_EQ(FindBuiltInPreset("libx264-main")->Text, "flags2=-dct8x8\n");
  EXPECT_EQ(PresetLines(FindBuiltInPreset("libx264-lossless_max")->Text).size(), 21u);
}

TEST_F(PresetsTest, DefaultNeedsTheLibx264Encoder) {
  Vocabulary.Dispatch("vcodec", "libx264");
  // "default" resolves to "libx264-default" only through the current codec name. After the switch
  // to mpeg4 the same word matches nothing and raises the error, while an empty name is accepted
  // silently.
  Vocabulary.Dispatch("vpre", "default");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "direct-pred"), "1");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "refs"), "3");

  Vocabulary.Dispatch("vcodec", "mpeg4");
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("vpre", "default"); }), "Preset \"default\" not found");
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("vpre", ""); }), "");
}

// Works in the "ffpresets" folder under the current directory, one of the places where a plain
// preset name is looked up. Files made through Write are removed after the test; the folder stays.
class PresetFiles : public PresetsTest {
 protected:
  void SetUp() override {
    FDir = fs::current_path() / "ffpresets";
    fs::create_directories(FDir);
    FFiles.clear();
  }
  void TearDown() override {
    for (const fs::path& p : FFiles) fs::remove(p);
  }
  // Binary mode keeps "\r\n" as written on every platform. The stream is a temporary that closes
  // at the end of its statement, so the file is complete before a preset is loaded from it.
  fs::path Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    FFiles.push_back(path);
    return path;
  }
  fs::path FDir;
  std::vector<fs::path> FFiles;
};

TEST_F(PresetFiles, FileTextSetsCodecsAndOptions) {
  // Blank lines are skipped, names ignore case, and blanks around the name and the value are
  // dropped. That differs from the extra option text, where a value keeps its leading blank.
  const fs::path file = Write(FDir / "opt_test_small.ffpreset", "  vcodec=mpeg4\r\n\r\nACODEC = mp2\n b = 300000 \n");
  Vocabulary.Dispatch("fpre", file.string());
  EXPECT_EQ(Settings.VideoCodecName, "mpeg4");
  EXPECT_EQ(Settings.AudioCodecName, "mp2");
  EXPECT_EQ(Context.CodecDefaultInt(AVMEDIA_TYPE_VIDEO, "b"), 300000);

  // A plain name is found in the preset folder, also as "<encoder>-<name>.ffpreset".
  Write(FDir / "mpeg4-opt_test_q.ffpreset", "qmax=20\n");
  // The encoder part of the file name comes from the "vcodec=mpeg4" line of the file loaded above.
  Vocabulary.Dispatch("vpre", "opt_test_q");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "qmax"), "20");
  // "fpre" does not use the built-in table.
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("fpre", "libx264-default"); }), "Preset \"libx264-default\" not found");
}

TEST_F(PresetFiles, BadLinesNameThePreset) {
  // An empty value is a syntax error in a preset, although the extra option text allows it. The
  // message starts with the path and quotes the failing line.
  const fs::path bad = Write(FDir / "opt_test_bad.ffpreset", "qmin=3\nqmax=\n");
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("fpre", bad.string()); }), bad.string() + ": Invalid syntax: \"qmax=\"");
  const fs::path unknown = Write(FDir / "opt_test_unknown.ffpreset", "no_such_option_anywhere=1\n");
  // The dispatcher ignores an unknown name when called directly; inside a preset the same name is
  // an error.
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("fpre", unknown.string()); }),
            unknown.string() +
                ": Invalid option or argument: \"no_such_option_anywhere=1\", parsed as "
                "\"no_such_option_anywhere\" = \"1\"");
  // Of the dispatcher's own options a preset takes the codec lines only.
  const fs::path own = Write(FDir / "opt_test_own.ffpreset", "vn=1\n");
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("fpre", own.string()); }),
            own.string() + ": Invalid option or argument: \"vn=1\", parsed as \"vn\" = \"1\"");
  EXPECT_FALSE(Settings.VideoDisable);
}

TEST_F(PresetFiles, NamesCannotLeaveThePresetFolders) {
  // The file sits beside the preset folder; a name must not reach it through "..".
  Write(fs::current_path() / "opt_test_escape.ffpreset", "qmax=20\n");
  Vocabulary.Dispatch("vcodec", "mpeg4");
  // The file does exist, so "not found" here comes from the name being refused and not from a
  // missing file. The "%2f" spelling is not turned into a path either.
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("vpre", "../opt_test_escape"); }),
            "Preset \"../opt_test_escape\" not found");
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("vpre", "..%2fopt_test_escape"); }),
            "Preset \"..%2fopt_test_escape\" not found");
}

// libx264's option summary (an SEI message in its first packet).
std::string X264Summary(const std::vector<uint8_t>& firstPacket) {
  // The packet is binary and can hold zero bytes, so the string is built from the whole range and
  // not from a C string.
  const std::string data(firstPacket.begin(), firstPacket.end());
  const size_t start = data.find("x264 - core");
  // The summary runs up to its terminating zero. Without one, the huge count makes substr stop at
  // the end of the data; without the marker the result is empty.
  return start == std::string::npos ? std::string() : data.substr(start, data.find('\0', start) - start);
}

struct TPresetEffect {
  const char* preset;
  std::vector<const char*> summary;  // items libx264 reports for the preset
};

TEST_F(PresetsTest, EveryBuiltInPresetOpensLibx264WithAllItsLinesUsed) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(codec, nullptr) << "libx264 is not available";
  const TPresetEffect effects[] = {
      {"libx264-default",
       {"cabac=1", "ref=3", "me=hex", "subme=7", "trellis=1", "8x8dct=1", "bframes=3", "b_pyramid=0", "weightb=1",
        "weightp=2", "keyint=250", "keyint_min=25", "scenecut=40", "qpmin=10", "qpmax=51", "direct=1", "mixed_ref=1"}},
      {"libx264-ultrafast",
       {"cabac=0", "ref=1", "deblock=0:0:0", "me=dia", "subme=0", "bframes=0", "mbtree=0", "scenecut=0", "weightp=0",
        "fast_pskip=1"}},
      {"libx264-baseline", {"cabac=0", "8x8dct=0", "bframes=0", "weightp=0"}},
      {"libx264-ipod640", {"ref=1", "vbv_maxrate=10000", "vbv_bufsize=10000"}},
      {"libx264-lossless_medium", {"subme=5", "rc=cqp", "qp=0"}},
      {"libx264-slower", {"me=umh", "subme=9", "ref=8", "trellis=2", "b_pyramid=2", "direct=3"}},
      {"libx264-max", {"me=tesa", "subme=10", "ref=16", "me_range=24", "fast_pskip=0", "b_pyramid=0"}},
  };
  for (const TOptionsPreset& preset : BuiltInPresets()) {
    SCOPED_TRACE(preset.Name);
    Settings.Reset();
    // Both resets are needed: options left in Context by the previous preset would mix with this
    // one's and hide a line that has no effect.
    Context.Reset();
    Vocabulary.Dispatch("vcodec", "libx264");
    Vocabulary.Dispatch("vpre", preset.Name);

    AVCodecContext* enc = ff::avcodec_alloc_context3(codec);
    ASSERT_NE(enc, nullptr);
    enc->width = 320;
    enc->height = 240;
    enc->time_base = {1, 25};
    enc->framerate = {25, 1};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->thread_count = 1;
    AVDictionary* opts = Context.CodecOptions(AVMEDIA_TYPE_VIDEO, true);
    // avcodec_open2 removes the entries it uses and leaves the rest in opts, so what remains are
    // preset lines that FFmpeg did not recognise.
    const int opened = ff::avcodec_open2(enc, codec, &opts);
    std::string unused;
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) unused += std::string(e->key) + " ";
    ff::av_dict_free(&opts);
    EXPECT_GE(opened, 0);
    EXPECT_EQ(unused, "") << "options FFmpeg did not use";
    // The checks above do not end the test, so the context is freed here and the remaining presets
    // still run.
    if (opened < 0) {
      ff::avcodec_free_context(&enc);
      continue;
    }

    AVFrame* frame = ff::av_frame_alloc();
    frame->width = 320;
    frame->height = 240;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(ff::av_frame_get_buffer(frame, 0), 0);
    AVPacket* pkt = ff::av_packet_alloc();
    int packets = 0;
    std::vector<uint8_t> first;
    // Takes packets until the encoder wants more input or has finished. The first packet's bytes
    // are copied because they hold the summary and pkt is reused.
    auto drain = [&] {
      while (ff::avcodec_receive_packet(enc, pkt) >= 0) {
        if (packets++ == 0) first.assign(pkt->data, pkt->data + pkt->size);
        ff::av_packet_unref(pkt);
      }
    };
    for (int i = 0; i < 8; ++i) {
      // The encoder may still hold a reference to the frame's buffers, so they must be made
      // writable before the next picture is drawn into them.
      ASSERT_GE(ff::av_frame_make_writable(frame), 0);
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + 5 * i);
      // In 4:2:0 the two chroma planes are half the size each way, 160x120, and 128 is neutral
      // grey.
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 120; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 128, 160);
      frame->pts = i;
      ASSERT_GE(ff::avcodec_send_frame(enc, frame), 0);
      drain();
    }
    // A null frame starts flushing; without it, frames delayed by lookahead or B-frames would be
    // missing from the eight packets.
    ff::avcodec_send_frame(enc, nullptr);
    drain();
    EXPECT_EQ(packets, 8);

    const std::string summary = X264Summary(first);
    for (const TPresetEffect& effect : effects) {
      if (preset.Name != effect.preset) continue;
      for (const char* item : effect.summary) {
        // The added blanks make an item match as a whole word, so "ref=1" is not found inside
        // "ref=16", and the first and last items match too.
        EXPECT_NE((" " + summary + " ").find(std::string(" ") + item + " "), std::string::npos)
            << item << " in " << summary;
      }
    }

    ff::av_packet_free(&pkt);
    ff::av_frame_free(&frame);
    ff::avcodec_free_context(&enc);
  }
}

}  // namespace
