// The option dispatcher: its fixed error texts, the plain settings, the options with their own
// handling and the generic setter over FFmpeg's codec, format and scaler options.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OptionsTestHost.h"

namespace {

// Drives the option dispatcher by name and value and checks three outcomes: an exact error text, a
// changed field in Settings, or an option held in Context for the codecs, muxers or scaler. Tables
// of cases cover the many simple options; separate tests follow those that depend on earlier
// calls, such as crops, relative flags and targets. Some tests go on to real FFmpeg contexts and
// encoders to show that the stored options are accepted there. State builds up from one Dispatch
// to the next, so loops over cases reset it where leftovers would matter.
struct TErrorCase {
  const char* name;
  const char* value;
  const char* message;
};

class VocabularyTest : public ::testing::Test, public TVocabularyRig {};

TEST_F(VocabularyTest, FailingOptionsRaiseTheirFixedTexts) {
  // The cases run on one Settings object without a reset, and several need its initial state: the
  // crops fail because no frame size was set, and "newaudio" fails because Host has no output. A
  // case that succeeded in setting a size would break the crop cases after it.
  const TErrorCase cases[] = {
      {"threads", "4", "TODO: option - threads"},
      {"padtop", "8", "Please use vfilters=pad"},
      {"padcolor", "000000", "Please use vfilters=pad"},
      {"aspect", "16:0", "Incorrect aspect ratio specification."},
      {"aspect", "0", "Incorrect aspect ratio specification."},
      {"aspect", "wide", "Incorrect aspect ratio specification."},
      {"r", "fast", "Incorrect frame rate"},
      {"deint", "yadif", "Invalid deinterlacing mode: yadif"},
      {"s", "huge", "Incorrect frame size"},
      {"qscale", "0", "qscale must be > 0.0 and <= 255"},
      {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
      {"pass", "3", "pass number can be only 1 or 2"},
      {"t", "soon", "Invalid duration specification for t: soon"},
      {"ss", "x1", "Invalid duration specification for ss: x1"},
      {"itsoffset", "?", "Invalid duration specification for itsoffset: ?"},
      {"timestamp", "someday", "Invalid date specification for timestamp: someday"},
      {"itsscale", "25:2", "stream index over MAX_STREAMS(20)"},
      {"metadata", "title", "Missing ="},
      {"pix_fmt", "rgb99", "Unknown pixel format requested: rgb99"},
      {"intra_matrix", "8,16,19", "Syntax error in matrix \"8,16,19\" at coeff 2"},
      {"vtag", "DIV", "video tag parameter must be 4 chars"},
      {"atag", "mp4a1", "audio tag parameter must be 4 chars"},
      {"stag", "", "subtitle tag parameter must be 4 chars"},
      {"newaudio", "", "At least one output file must be specified"},
      {"streamid", "3", "Invalid value \"3\" for option \"streamid\", required syntax is \"index:value\""},
      {"vbsf", "no_such_bsf=x", "Unknown bitstream filter no_such_bsf"},
      {"target", "pal-cd", "Unknown target type"},
      {"vpre", "no_such_preset_here", "Preset \"no_such_preset_here\" not found"},
      {"vol", "loud", "'loud' is not a valid integer value"},
      {"muxdelay", "0.5s", "'0.5s' is not a valid floating point value"},
      {"croptop", "10",
       "Vertical crop dimensions are outside the range of the original image.\n"
       "Remember to crop first and scale second."},
      {"cropleft", "10",
       "Horizontal crop dimensions are outside the range of the original image.\n"
       "Remember to crop first and scale second."},
  };
  // The name and value are printed on failure, since several cases share one message.
  for (const TErrorCase& c : cases)
    EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch(c.name, c.value); }), c.message) << c.name << "=" << c.value;
}

TEST_F(VocabularyTest, VideoHookFailureNamesTheValue) {
  // Makes the host refuse the hook. The words are split and passed on before the refusal is known,
  // so HookWords is filled even though the call raises an error.
  Host.HookLoads = false;
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("vhook", "hooks/drawtext.so|-f|font.ttf"); }),
            "Failed to add video hook function: hooks/drawtext.so|-f|font.ttf");
  EXPECT_EQ(Host.HookWords, (std::vector<std::string>{"hooks/drawtext.so", "-f", "font.ttf"}));
  Host.HookLoads = true;
  // Blanks separate words as "|" does above, and two blanks in a row give no empty word between
  // them.
  Vocabulary.Dispatch("vhook", "watermark.so  -m 1");
  EXPECT_EQ(Host.HookWords, (std::vector<std::string>{"watermark.so", "-m", "1"}));
}

// Options to dispatch in the given order, then a check on Settings alone. Order matters where a
// later option undoes an earlier one, such as "an" with 1 and then 0.
struct TSettingCase {
  std::vector<std::pair<const char*, const char*>> options;
  std::function<bool(const TFFSettings&)> check;
  const char* what;
};

TEST_F(VocabularyTest, PlainSettingsTakeTheirValues) {
  // A few results are not what the value suggests. "ar=0" and "ac=-1" leave the initial 44100 and
  // 2, "copyts=0" still switches the setting on, and "pgmyuv" becomes the format "image2" plus a
  // flag. The file size 5000000000 is above 4294967296, so it would be cut short in 32 bits. An
  // empty bitstream filter name, with or without an argument after "=", adds no filter.
  const TSettingCase cases[] = {
      {{{"vol", "512"}}, [](auto& s) { return s.AudioVolume == 512; }, "vol"},
      {{{"ar", "0"}, {"ac", "-1"}},
       [](auto& s) { return s.AudioSampleRate == 44100 && s.AudioChannels == 2; },
       "ar/ac <= 0 ignored"},
      {{{"ar", "48000"}, {"ac", "6"}},
       [](auto& s) { return s.AudioSampleRate == 48000 && s.AudioChannels == 6; },
       "ar/ac"},
      {{{"an", "1"}, {"an", "0"}}, [](auto& s) { return !s.AudioDisable; }, "an 0 switches audio back on"},
      {{{"vn", "yes"}}, [](auto& s) { return s.VideoDisable; }, "flag: any value but 0"},
      {{{"copyts", "0"}, {"xerror", "0"}}, [](auto& s) { return s.CopyTs && s.ExitOnError; }, "always on"},
      {{{"vframes", "100"}, {"aframes", "7"}, {"dframes", "3"}},
       [](auto& s) {
         // The index is FFmpeg's media type: 0 video, 1 audio, 2 data, 3 subtitles. The last has
         // no option here and keeps INT32_MAX, which means no limit.
         return s.MaxFrames[0] == 100 && s.MaxFrames[1] == 7 && s.MaxFrames[2] == 3 && s.MaxFrames[3] == INT32_MAX;
       },
       "frame limits"},
      {{{"muxpreload", "0.3"}, {"muxdelay", "1.5"}, {"aq", "4"}},
       [](auto& s) { return s.MuxPreload == 0.3f && s.MuxMaxDelay == 1.5f && s.AudioQScale == 4.0f; },
       "floats"},
      {{{"aspect", "16:9"}}, [](auto& s) { return std::abs(s.AspectRatio - 16.0 / 9) < 1e-9; }, "aspect x:y"},
      {{{"aspect", "1.75"}}, [](auto& s) { return s.AspectRatio == 1.75; }, "aspect decimal"},
      {{{"vfilters", "scale=320:240"}, {"vf", "hflip"}},
       [](auto& s) { return s.Filters == "hflip"; },
       "vf replaces vfilters"},
      {{{"alang", "chi"}, {"vlang", "eng"}, {"slang", "jpn"}},
       [](auto& s) { return s.AudioLanguage == "chi" && s.VideoLanguage == "eng" && s.SubtitleLanguage == "jpn"; },
       "languages"},
      {{{"fs", "5000000000"}}, [](auto& s) { return s.LimitFileSize == 5000000000LL; }, "fs is 64-bit"},
      {{{"vsync", "0"}, {"async", "1"}, {"top", "1"}, {"dc", "10"}, {"programid", "3"}},
       [](auto& s) {
         return s.VideoSyncMethod == 0 && s.AudioSyncMethod == 1 && s.TopFieldFirst == 1 && s.IntraDcPrecision == 10 &&
                s.ProgramId == 3;
       },
       "integers"},
      {{{"vcodec", "copy"}, {"vcodec", "mpeg4"}},
       [](auto& s) { return s.VideoCodecName == "mpeg4" && !s.VideoStreamCopy; },
       "encoder after copy"},
      {{{"acodec", "mp2"}, {"acodec", "copy"}},
       [](auto& s) { return s.AudioCodecName.empty() && s.AudioStreamCopy; },
       "copy drops the name"},
      {{{"r", "30000/1001"}, {"s", "vga"}},
       [](auto& s) {
         // The rate stays an exact fraction and is not rounded to 29.97, and "vga" is a size name
         // that stands for 640x480. FrameRateGiven records that the rate came from an option.
         return s.FrameRate.num == 30000 && s.FrameRate.den == 1001 && s.FrameRateGiven && s.FrameWidth == 640 &&
                s.FrameHeight == 480;
       },
       "rate and size"},
      {{{"deint", "double"}}, [](auto& s) { return s.DeinterlaceMode == "double"; }, "deinterlacing mode"},
      {{{"pix_fmt", "yuv422p"}, {"sample_fmt", "s16"}},
       [](auto& s) { return s.PixFmt == AV_PIX_FMT_YUV422P && s.SampleFmt == AV_SAMPLE_FMT_S16; },
       "formats"},
      {{{"t", "1:30"}, {"ss", "2.5"}, {"itsoffset", "-1"}},
       [](auto& s) {
         // Times are held in microseconds: "1:30" is 90 seconds, or 90000000, and "2.5" is
         // 2500000. "t" fills the expected total duration as well as the recording time, and an
         // offset may be negative.
         return s.RecordingTime == 90000000 && s.ExpectedTotalDuration == 90000000 && s.StartTime == 2500000 &&
                s.InputTsOffset == -1000000;
       },
       "durations"},
      {{{"timestamp", "2009-06-01T12:00:00Z"}}, [](auto& s) { return s.RecTimestamp == 1243857600; }, "timestamp"},
      {{{"f", "pgmyuv"}}, [](auto& s) { return s.ForcedFormat == "image2" && s.PgmYuv; }, "pgmyuv"},
      {{{"map", "0.1"}, {"map", "1.2:0.3"}},
       [](auto& s) {
         // A map without a second part is synchronised to itself, so "0.1" gives sync file 0 and
         // stream 1. In "1.2:0.3" the stream is number 2 of file 1 and its sync source is number 3
         // of file 0.
         return s.StreamMaps.size() == 2 && s.StreamMaps[0].SyncFile == 0 && s.StreamMaps[0].SyncStream == 1 &&
                s.StreamMaps[1].File == 1 && s.StreamMaps[1].Stream == 2 && s.StreamMaps[1].SyncFile == 0 &&
                s.StreamMaps[1].SyncStream == 3;
       },
       "map"},
      {{{"map_meta_data", "0:1"}},
       [](auto& s) { return s.MetaMaps.size() == 1 && s.MetaMaps[0].Out == 0 && s.MetaMaps[0].In == 1; },
       "map_meta_data"},
      {{{"streamid", "2:301"}}, [](auto& s) { return s.StreamIdMap[2] == 301; }, "streamid"},
      {{{"vbsf", "h264_mp4toannexb"}, {"absf", "=x"}, {"absf", ""}},
       [](auto& s) { return s.VideoBsfs == std::vector<std::string>{"h264_mp4toannexb"} && s.AudioBsfs.empty(); },
       "bitstream filters"},
      {{{"metadata", "title=a=b"}},
       [](auto& s) { return s.Metadata.size() == 1 && s.Metadata[0].second == "a=b"; },
       "metadata splits at first ="},
      {{{"vtag", "XVID"}, {"atag", "mp4a"}},
       [](auto& s) { return s.VideoTag == "XVID" && s.AudioTag == "mp4a"; },
       "tags"},
      {{{"L", ""}, {"y", ""}, {"benchmark", "1"}, {"timelimit", "10"}},
       [](auto& s) { return s.Verbose == 1; },
       "ignored names"},
  };
  for (const TSettingCase& c : cases) {
    // Resetting Settings is enough between cases, because the checks read nothing from Context or
    // Host.
    Settings.Reset();
    for (auto& [n, v] : c.options) Vocabulary.Dispatch(n, v);
    EXPECT_TRUE(c.check(Settings)) << c.what;
  }
}

TEST_F(VocabularyTest, MatrixTakesSixtyFourCoefficients) {
  std::string text;
  // Builds "1,2,...,64", with a comma before each number but the first. Since every coefficient
  // differs, the checks on both ends would notice a shifted order. The list must be complete: the
  // error table has "8,16,19" failing at coefficient 2, counted from 0.
  for (int i = 1; i <= 64; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
  Vocabulary.Dispatch("inter_matrix", text);
  ASSERT_EQ(Settings.InterMatrix.size(), 64u);
  EXPECT_EQ(Settings.InterMatrix[0], 1);
  EXPECT_EQ(Settings.InterMatrix[63], 64);
}

TEST_F(VocabularyTest, CropReducesTheFrameUntilANewSize) {
  // The size must come first, as a crop is measured against the current frame and then taken off
  // it: 1080 - 10 = 1070 lines, and 1920 - 20 = 1900 columns.
  Vocabulary.Dispatch("s", "1920x1080");
  Vocabulary.Dispatch("croptop", "10");
  EXPECT_EQ(Settings.CropTop, 10);
  EXPECT_EQ(Settings.FrameHeight, 1070);
  Vocabulary.Dispatch("cropbottom", "0");  // ignored
  Vocabulary.Dispatch("cropleft", "20");
  EXPECT_EQ(Settings.FrameWidth, 1900);
  // A crop of 1070 would use up the whole remaining height, so it is refused, and the failed call
  // leaves CropBottom at 0.
  EXPECT_NE(ErrorOf([&] { Vocabulary.Dispatch("cropbottom", "1070"); }), "");
  EXPECT_EQ(Settings.CropBottom, 0);
  Vocabulary.Dispatch("s", "640x360");
  // A new size replaces the reduced one outright; the earlier top crop of 10 is not taken off
  // again.
  EXPECT_EQ(Settings.FrameHeight, 360);
}

TEST_F(VocabularyTest, ItsscaleKeepsItsBounds) {
  // With 20 streams the valid indexes are 0 to 19, so this is the last one accepted and 20 below
  // is the first one refused.
  Vocabulary.Dispatch("itsscale", "19:2.5");
  EXPECT_EQ(Settings.InputTsScale[19], 2.5);
  for (const char* bad : {"25:2", "20:1", "-1:2"}) {
    EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("itsscale", bad); }), "stream index over MAX_STREAMS(20)") << bad;
  }
  // The other entries must still be 0.0, which shows that the refused calls wrote nothing inside
  // the table.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(Settings.InputTsScale[i], 0.0);
}

TEST_F(VocabularyTest, NewStreamOptionsAskTheEngine) {
  // The new-stream options need an output to add to; without this line both calls would fail as in
  // the error table.
  Host.Outputs = 1;
  Vocabulary.Dispatch("acodec", "mp2");
  Vocabulary.Dispatch("newaudio", "");
  Vocabulary.Dispatch("newsubtitle", "");
  // The new audio stream takes the codec name set just before it. No subtitle codec was given, so
  // that name stays empty and the choice is left to the host.
  EXPECT_EQ(Host.Streams, (std::vector<std::string>{"audio:mp2", "subtitle:"}));
}

// The names the dispatcher handles itself. A name lost from its table would silently reach the
// generic setter instead, and a stray one would hide an FFmpeg option of that name.
TEST_F(VocabularyTest, OwnOptionsAreExactlyTheVocabulary) {
  // An option added to or removed from the dispatcher needs the same change in this list. The
  // order here is free, because both lists are sorted before they are compared.
  std::vector<std::string> expected = {"L",
                                       "h",
                                       "version",
                                       "formats",
                                       "codecs",
                                       "bsfs",
                                       "protocols",
                                       "filters",
                                       "i",
                                       "y",
                                       "benchmark",
                                       "timelimit",
                                       "threads",
                                       "padtop",
                                       "padbottom",
                                       "padleft",
                                       "padright",
                                       "padcolor",
                                       "dump",
                                       "hex",
                                       "re",
                                       "loop_input",
                                       "shortest",
                                       "intra",
                                       "sameq",
                                       "deinterlace",
                                       "psnr",
                                       "qphist",
                                       "force_fps",
                                       "vn",
                                       "an",
                                       "sn",
                                       "isync",
                                       "copyts",
                                       "xerror",
                                       "v",
                                       "loop_output",
                                       "vsync",
                                       "async",
                                       "vglobal",
                                       "programid",
                                       "copyinkf",
                                       "vdt",
                                       "me_threshold",
                                       "top",
                                       "dc",
                                       "vol",
                                       "vc",
                                       "fs",
                                       "vframes",
                                       "aframes",
                                       "dframes",
                                       "ar",
                                       "ac",
                                       "pass",
                                       "adrift_threshold",
                                       "dts_delta_threshold",
                                       "aq",
                                       "muxdelay",
                                       "muxpreload",
                                       "qscale",
                                       "passlogfile",
                                       "vstats_file",
                                       "vfilters",
                                       "vf",
                                       "vlang",
                                       "alang",
                                       "slang",
                                       "tvstd",
                                       "rc_override",
                                       "deint",
                                       "vtag",
                                       "atag",
                                       "stag",
                                       "t",
                                       "ss",
                                       "itsoffset",
                                       "timestamp",
                                       "f",
                                       "pix_fmt",
                                       "sample_fmt",
                                       "r",
                                       "s",
                                       "aspect",
                                       "croptop",
                                       "cropbottom",
                                       "cropleft",
                                       "cropright",
                                       "map",
                                       "map_meta_data",
                                       "metadata",
                                       "streamid",
                                       "itsscale",
                                       "intra_matrix",
                                       "inter_matrix",
                                       "vbsf",
                                       "absf",
                                       "sbsf",
                                       "b",
                                       "vb",
                                       "ab",
                                       "vcodec",
                                       "acodec",
                                       "scodec",
                                       "apre",
                                       "vpre",
                                       "spre",
                                       "fpre",
                                       "target",
                                       "newvideo",
                                       "newaudio",
                                       "newsubtitle",
                                       "loglevel",
                                       "vstats",
                                       "vhook"};
  std::vector<std::string> names = TFFOptionDispatcher::OptionNames();
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  // Comparing whole vectors also catches duplicates: a name registered twice would make the lists
  // differ in length.
  EXPECT_EQ(names, expected);  // each name once
}

TEST_F(VocabularyTest, UnknownNamesAreIgnored) {
  // An unknown name raises no error here, whereas in a preset file it does. A misspelt option
  // therefore has no effect and gives the caller no sign.
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("no_such_option_anywhere", "1"); }), "");
  // The dispatcher itself does not change case. In the extra option text "Vcodec" would work,
  // because ParseExtOptions makes names lower case before they get this far.
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("Vcodec", "mpeg4"); }), "");  // names are case-sensitive
  EXPECT_TRUE(Settings.VideoCodecName.empty());
  EXPECT_TRUE(Context.SetNames().empty());
}

TEST_F(VocabularyTest, GenericSetterFollowsTheMediaKinds) {
  // "vb" and "ab" name the same FFmpeg option, the bit rate, for one kind of stream each. The
  // values are kept per kind, so 1500000 for video and 96000 for audio do not overwrite one
  // another.
  EXPECT_TRUE(Vocabulary.SetGeneric("vb", "1500000"));
  EXPECT_TRUE(Vocabulary.SetGeneric("ab", "96000"));
  EXPECT_TRUE(Vocabulary.SetGeneric("g", "12"));
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), "1500000");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "ab"), "96000");  // FFmpeg's audio alias of "b"
  EXPECT_EQ(Context.CodecDefaultInt(AVMEDIA_TYPE_AUDIO, "b"), 96000);
  EXPECT_EQ(Context.CodecDefaultInt(AVMEDIA_TYPE_VIDEO, "b"), 1500000);
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), "12");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "g"), "");  // a video-only option
  // Names are listed in the order they were set, and "vb" appears under FFmpeg's own name "b".
  EXPECT_EQ(Context.SetNames(), (std::vector<std::string>{"b", "ab", "g"}));

  // Encoder-private and muxer options travel in the dictionaries; the scaler keeps its flags.
  EXPECT_TRUE(Vocabulary.SetGeneric("crf", "20"));
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "crf"), "20");
  EXPECT_TRUE(Vocabulary.SetGeneric("muxrate", "1411200"));
  EXPECT_TRUE(Vocabulary.SetGeneric("packetsize", "2324"));
  EXPECT_EQ(FormatOption("muxrate"), "1411200");
  EXPECT_EQ(FormatOption("packetsize"), "2324");
  // 4 is SWS_BICUBIC, which holds until an option changes it; "bilinear" makes it 2, SWS_BILINEAR.
  EXPECT_EQ(Context.ScalerFlags(), 4);
  EXPECT_TRUE(Vocabulary.SetGeneric("sws_flags", "bilinear"));
  EXPECT_EQ(Context.ScalerFlags(), 2);

  // Refusals and unknown names give false and change nothing.
  EXPECT_FALSE(Vocabulary.SetGeneric("b", "lots"));
  // Values are checked when they are set, even for an option private to an encoder: "crf" needs a
  // number, so a word is refused now and not when the encoder opens.
  EXPECT_FALSE(Vocabulary.SetGeneric("crf", "soft"));
  EXPECT_FALSE(Vocabulary.SetGeneric("no_such_option_anywhere", "1"));
  EXPECT_FALSE(Vocabulary.SetGeneric("g", "  "));
  // The refused texts above must not have replaced the earlier values.
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), "1500000");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "crf"), "20");
}

TEST_F(VocabularyTest, FlagOptionsAddToWhatTheEngineSet) {
  // Texts with "+" and "-" combine across calls: loop and qpel are switched on, then qpel is taken
  // out again, so loop remains.
  Vocabulary.Dispatch("flags", "+loop+qpel");
  Vocabulary.Dispatch("flags", "-qpel");
  Vocabulary.Dispatch("fflags", "+genpts");
  AVCodecContext* enc = ff::avcodec_alloc_context3(nullptr);
  // Stands for a flag the engine sets by itself before the options are applied. Replacing the
  // flags, in place of adding to them, would lose it.
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The returned dictionary holds the options this context did not take, and the caller must free
  // it. Both flag texts were used, so it is empty.
  AVDictionary* rest = Context.ApplyCodecOptions(enc, AVMEDIA_TYPE_VIDEO, true);
  EXPECT_EQ(enc->flags, AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOOP_FILTER);
  EXPECT_EQ(ff::av_dict_count(rest), 0);
  ff::av_dict_free(&rest);
  ff::avcodec_free_context(&enc);

  AVFormatContext* oc = ff::avformat_alloc_context();
  // The same rule for a format context: custom I/O set by the engine must survive the "+genpts"
  // option.
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* fo = Context.FormatOptions(true);
  // av_opt_set_dict swaps fo for a dictionary of the entries it did not recognise, so fo still has
  // to be freed afterwards.
  ASSERT_GE(ff::av_opt_set_dict(oc, &fo), 0);
  // The comparison is masked to the two flags of interest, because a new format context can have
  // others set by default.
  EXPECT_EQ(oc->flags & (AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_GENPTS), AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_GENPTS);
  ff::av_dict_free(&fo);
  ff::avformat_free_context(oc);
}

TEST_F(VocabularyTest, LowBitrateIsStillSet) {
  Vocabulary.Dispatch("b", "800");  // logs the kbit/s warning
  // The value is taken as bits per second and stored unchanged: the warning does not turn 800 into
  // 800000.
  EXPECT_EQ(Context.CodecDefaultInt(AVMEDIA_TYPE_VIDEO, "b"), 800);
}

TEST_F(VocabularyTest, LegacyFlagsReachTheirNewHomes) {
  // This flag name is now an option of its own, so it is stored as "scan_offset" with the value 1
  // and not as part of "flags".
  Vocabulary.Dispatch("flags", "+scan_offset");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "scan_offset"), "1");
  Vocabulary.Dispatch("directpred", "3");
  // One old flags text is spread over several libx264 options, including those it does not name.
  // "+bpyramid" becomes "normal" and "-dct8x8" becomes 0, while mixed references and fast skip are
  // written with their legacy defaults.
  Vocabulary.Dispatch("flags2", "+bpyramid-dct8x8");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "direct-pred"), "3");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b-pyramid"), "normal");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "8x8dct"), "0");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "mixed-refs"), "0");  // legacy default: off
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "fast-pskip"), "1");  // legacy default: on
  // Relative texts build on what was set before.
  Vocabulary.Dispatch("flags2", "+mixed_refs");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b-pyramid"), "normal");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "mixed-refs"), "1");
  // The sets build up and lose the "part" prefix: i4x4 and p8x8 first, then p8x8 is removed and
  // b8x8 added, which leaves "i4x4,b8x8". Removing the last two gives the word "none" and not an
  // empty text.
  Vocabulary.Dispatch("partitions", "+parti4x4+partp8x8");
  Vocabulary.Dispatch("partitions", "-partp8x8+partb8x8");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "partitions"), "i4x4,b8x8");
  Vocabulary.Dispatch("partitions", "-parti4x4-partb8x8");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "partitions"), "none");
}

TEST_F(VocabularyTest, ScanOffsetIsUsedByTheMpeg2Encoder) {
  // Goes one step further than the check on the stored text: a real MPEG-2 encoder must open with
  // the moved flag and recognise it.
  Vocabulary.Dispatch("flags", "+scan_offset");
  Vocabulary.Dispatch("b", "2040000");
  const AVCodec* codec = ff::avcodec_find_encoder_by_name("mpeg2video");
  ASSERT_NE(codec, nullptr);
  AVCodecContext* enc = ff::avcodec_alloc_context3(codec);
  enc->width = 480;
  enc->height = 576;
  enc->time_base = {1, 25};
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  AVDictionary* opts = Context.CodecOptions(AVMEDIA_TYPE_VIDEO, true);
  ASSERT_GE(ff::avcodec_open2(enc, codec, &opts), 0);
  // avcodec_open2 leaves unused entries in the dictionary, so a count of 0 shows that both the
  // scan offset and the bit rate were accepted.
  EXPECT_EQ(ff::av_dict_count(opts), 0);
  EXPECT_EQ(enc->bit_rate, 2040000);
  ff::av_dict_free(&opts);
  ff::avcodec_free_context(&enc);
}

// Inputs for the choice of TV norm and the size and rate that must come out. "auto" as norm asks
// for detection, and fallback is the norm used when detection finds nothing.
struct TTargetCase {
  const char* what;
  AVRational rate;                  // the engine's current frame rate (from the input)
  std::vector<AVRational> streams;  // frame rates of the inputs' video streams
  const char* norm;
  const char* fallback;
  const char* target;
  int width, height;
  AVRational expectedRate;
};

TEST_F(VocabularyTest, TargetNormFollowsTheInput) {
  // The norm is looked for in order: the one given, the engine's rate, the rates of the input
  // streams, then the fallback. With 50 and 60 fps nothing matches, so "film" applies and gives
  // 480 lines at 24000/1001. Where the fallback must not be used, it names a norm with a different
  // result. A 23.976 input counts as NTSC, so the SVCD target gives it 30000/1001.
  const TTargetCase cases[] = {
      {"29.97 input", {30000, 1001}, {}, "auto", "pal", "vcd", 352, 240, {30000, 1001}},
      {"25 input", {25, 1}, {}, "auto", "ntsc", "vcd", 352, 288, {25, 1}},
      {"23.976 input is NTSC sized", {24000, 1001}, {}, "auto", "pal", "svcd", 480, 480, {30000, 1001}},
      {"streams decide", {50, 1}, {{60, 1}, {25, 1}}, "auto", "ntsc", "dvd", 720, 576, {25, 1}},
      {"fallback decides", {50, 1}, {{60, 1}}, "auto", "film", "dvd", 720, 480, {24000, 1001}},
      {"norm given", {25, 1}, {}, "ntsc", "pal", "svcd", 480, 480, {30000, 1001}},
  };
  for (const TTargetCase& c : cases) {
    Settings.Reset();
    Context.Reset();
    // Must follow the reset, which clears the rate. The target also writes its own rate, so the
    // value left by the previous case cannot be relied on.
    Settings.FrameRate = c.rate;
    Host.Rates = c.streams;
    // The arguments run target, norm, fallback, which is not the order of the fields in the case.
    Vocabulary.ApplyTarget(c.target, c.norm, c.fallback);
    EXPECT_EQ(Settings.FrameWidth, c.width) << c.what;
    EXPECT_EQ(Settings.FrameHeight, c.height) << c.what;
    EXPECT_EQ(Settings.FrameRate.num, c.expectedRate.num) << c.what;
    EXPECT_EQ(Settings.FrameRate.den, c.expectedRate.den) << c.what;
  }
}

TEST_F(VocabularyTest, TargetWithoutFrameRateFails) {
  EXPECT_EQ(ErrorOf([&] { Vocabulary.Dispatch("target", "vcd"); }), "frame_rate is invalid.");
  // The norm is settled before any codec is chosen, so a failing target leaves the codec name
  // empty.
  EXPECT_TRUE(Settings.VideoCodecName.empty());
}

TEST_F(VocabularyTest, VcdTargetSettings) {
  // 25 fps selects the PAL form of the target, whose "g" is 15; at 30000/1001 it would be 18.
  Settings.FrameRate = {25, 1};
  Vocabulary.Dispatch("target", "vcd");
  EXPECT_EQ(Settings.VideoCodecName, "mpeg1video");
  EXPECT_EQ(Settings.AudioCodecName, "mp2");
  EXPECT_EQ(Settings.ForcedFormat, "vcd");
  EXPECT_EQ(Settings.AudioSampleRate, 44100);
  EXPECT_EQ(Settings.MuxPreload, 0.44f);
  // No aspect ratio was given beforehand, so the target supplies 4:3.
  EXPECT_NEAR(Settings.AspectRatio, 4.0 / 3, 1e-9);
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), "15");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "maxrate"), "1150000");
  // The buffer size is in bits: 40 * 1024 * 8 = 327680.
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "bufsize"), "327680");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "b"), "224000");
  // The muxer's values are kept apart from the codec options and are read through FormatOption.
  EXPECT_EQ(FormatOption("muxrate"), "1411200");
  EXPECT_EQ(FormatOption("packetsize"), "2324");
}

TEST_F(VocabularyTest, TargetKeepsAGivenAspectAndDvFormats) {
  Settings.FrameRate = {25, 1};
  // A ratio set before the target is kept, but the single channel on the next line is replaced by
  // the target's two.
  Settings.AspectRatio = 4.0 / 3;
  Settings.AudioChannels = 1;
  // Blanks around the name are ignored, and a prefix such as "pal-" fixes the norm without looking
  // at the input.
  Vocabulary.Dispatch("target", " pal-dvd ");
  EXPECT_EQ(Settings.AudioCodecName, "ac3");
  EXPECT_NEAR(Settings.AspectRatio, 4.0 / 3, 1e-9);
  EXPECT_EQ(Settings.AudioChannels, 2);
  EXPECT_EQ(Settings.AudioSampleRate, 48000);
  // The prefix outweighs the 25 fps rate, so the frame gets 480 lines. This target also replaces
  // what the DVD target set, as no reset lies between them.
  Vocabulary.Dispatch("target", "ntsc-dv");
  EXPECT_EQ(Settings.PixFmt, AV_PIX_FMT_YUV411P);
  EXPECT_EQ(Settings.FrameHeight, 480);
  // The "dv50" form has its own pixel format but still uses the "dv" container.
  Vocabulary.Dispatch("target", "pal-dv50");
  EXPECT_EQ(Settings.PixFmt, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(Settings.ForcedFormat, "dv");
}

}  // namespace
