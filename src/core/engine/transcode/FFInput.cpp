// The input stage's set-up: opening an input file as the settings ask (forced format, raw demuxer
// parameters, forced decoders, program, trim start), the input stream table, the decoders, and
// the move of a trim's start to its key frame (copied video) or to its picture (encoded video).
#include "engine/transcode/FFInput.h"

#include <algorithm>

#include "medialib/SpannedIO.h"
#include "medialib/UnicodeIO.h"

namespace engine {

namespace {
// How far before a trim's start decoding begins: a camcorder's group of pictures is at most
// about a second long; two cover it with room.
constexpr int64_t kTrimPrerollUs = 3 * AV_TIME_BASE;

// Closes what an open that failed half way had made.
struct TOpenGuard {
  AVFormatContext*& Ic;
  AVDictionary*& Opts;
  ~TOpenGuard() {
    if (Ic) CloseInputFormat(&Ic);
    ff::av_dict_free(&Opts);
  }
};

// Parameters for raw demuxers (a transport stream ignores them).
void AddRawDemuxerOptions(const TEngineSettings& s, AVDictionary** opts) {
  if (s.AudioSampleRate > 0) ff::av_dict_set_int(opts, "sample_rate", s.AudioSampleRate, 0);
  if (s.AudioChannels > 0) ff::av_dict_set_int(opts, "channels", s.AudioChannels, 0);
  if (s.FrameRate.num && s.FrameRate.den)
    ff::av_dict_set(opts, "framerate", Format("%d/%d", s.FrameRate.num, s.FrameRate.den).c_str(), 0);
  if (s.FrameWidth && s.FrameHeight)
    ff::av_dict_set(opts, "video_size", Format("%dx%d", s.FrameWidth, s.FrameHeight).c_str(), 0);
  if (s.PixFmt >= 0)
    ff::av_dict_set(opts, "pixel_format", ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(s.PixFmt)), 0);
  if (s.VideoChannel) ff::av_dict_set_int(opts, "channel", s.VideoChannel, 0);
  if (!s.VideoStandard.empty()) ff::av_dict_set(opts, "standard", s.VideoStandard.c_str(), 0);
}

// The picture a video stream has, with the rate the demuxer guesses for it.
void NoteVideoFacts(AVFormatContext* ic, AVStream* st, int verbose, TInputFacts& facts) {
  const AVCodecParameters* par = st->codecpar;
  facts.HasVideo = true;
  facts.Width = par->width;
  facts.Height = par->height;
  facts.PixFmt = par->format < 0 ? 0 : par->format;
  const AVRational sar = ff::av_guess_sample_aspect_ratio(ic, st, nullptr);
  if (par->width && par->height) {
    const double s = sar.num && sar.den ? av_q2d(sar) : 1.0;
    facts.AspectRatio = par->width * s / par->height;
  } else {
    facts.AspectRatio = 4.0 / 3.0;
  }
  AVRational rate = st->r_frame_rate;
  const AVRational guessed = ff::av_guess_frame_rate(ic, st, nullptr);
  const AVRational ctb = ff::av_stream_get_codec_timebase(st);
  if (ctb.num && ctb.den && rate.num && rate.den) {
    const int ticks = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_MPEG2VIDEO ? 2 : 1;
    const AVRational codecRate{ctb.den, ctb.num * ticks};
    if (av_cmp_q(codecRate, rate) != 0 && verbose >= 0)
      Log(AV_LOG_INFO,
          "\nSeems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
          "(%d/%d)\n",
          st->index, av_q2d(codecRate), codecRate.num, codecRate.den, av_q2d(rate), rate.num, rate.den);
  }
  if (guessed.num && guessed.den) rate = guessed;
  facts.FrameRate = rate;
}

int OpenFormat(AVFormatContext** ic, const std::string& fileName, const std::vector<std::string>& spannedFiles,
               const AVInputFormat* fmt, AVDictionary** opts) {
  if (spannedFiles.empty()) return OpenInputFormat(ic, FileNameForFFmpeg(fileName), fmt, opts);
  std::vector<std::string> pieces{fileName};
  pieces.insert(pieces.end(), spannedFiles.begin(), spannedFiles.end());
  return OpenSpannedInputFormat(ic, pieces, fmt, opts);
}
}  // namespace

void ReportDecodeError(const TEngineSettings& settings, const TInputStream& ist) {
  const std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.St->index,
                                 KindName(ist.St->codecpar->codec_type));
  if (settings.ExitOnError) Fail(msg);
  if (settings.Verbose >= 0) Log(AV_LOG_VERBOSE, "%s\n", msg.c_str());
}

// ---------------------------------------------------------------------------------------------
// Opening

void TInputStage::ForceDecoders(AVFormatContext* ic) const {
  for (AVMediaType kind : kStreamKinds) {
    const TKindSettings& k = KindSettings(kind);
    if ((S.*k.CodecName).empty() || S.*k.StreamCopy) continue;
    const AVCodec* codec = FindCodecByName(S.*k.CodecName, kind, false, FOptions.CodecDefaultInt(kind, "strict"));
    if (kind == AVMEDIA_TYPE_VIDEO) {
      ic->video_codec = codec;
      ic->video_codec_id = codec->id;
    } else if (kind == AVMEDIA_TYPE_AUDIO) {
      ic->audio_codec = codec;
      ic->audio_codec_id = codec->id;
    } else {
      ic->subtitle_codec = codec;
      ic->subtitle_codec_id = codec->id;
    }
  }
}

// Only the streams of the program asked for are read.
void TInputStage::SelectProgram(AVFormatContext* ic) const {
  if (S.ProgramId <= 0) return;
  bool found = false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    AVProgram* prog = ic->programs[p];
    if (prog->id != S.ProgramId) continue;
    found = true;
    for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
      ic->streams[prog->stream_index[k]]->discard = AVDISCARD_DEFAULT;
  }
  if (!found) Fail("Specified program id not found");
}

// What the streams say, and the streams of a disabled kind discarded.
TInputFacts TInputStage::ReadStreamFacts(AVFormatContext* ic) const {
  TInputFacts facts;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        NoteVideoFacts(ic, st, S.Verbose, facts);
        if (S.VideoDisable)
          st->discard = AVDISCARD_ALL;
        else if (S.VideoDiscard)
          st->discard = static_cast<AVDiscard>(S.VideoDiscard);
        break;
      case AVMEDIA_TYPE_AUDIO:
        facts.HasAudio = true;
        facts.Channels = par->ch_layout.nb_channels;
        facts.SampleRate = par->sample_rate;
        facts.SampleFmt = par->format;
        if (S.AudioDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (S.SubtitleDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      default:
        Fail("invalid codec_type");
    }
  }
  facts.Duration = ic->duration;
  return facts;
}

TInputFacts TInputStage::Open(const std::string& fileName, const std::vector<std::string>& spannedFiles,
                              TInputAttempt& attempt) {
  if (FFiles.size() >= kMaxFiles) Fail(Format("max input files %d reached", kMaxFiles));
  const AVInputFormat* fmt = nullptr;
  if (!S.ForcedFormat.empty()) {
    fmt = ff::av_find_input_format(S.ForcedFormat.c_str());
    if (!fmt) Fail(Format("Unknown input format: \"%s\"", S.ForcedFormat.c_str()));
  }
  attempt.FormatUsed = true;
  AVFormatContext* ic = ff::avformat_alloc_context();
  if (!ic) Fail("avformat_alloc_context failed");
  AVDictionary* opts = FOptions.FormatOptions(false);
  TOpenGuard guard{ic, opts};
  if (fmt) AddRawDemuxerOptions(S, &opts);
  ForceDecoders(ic);
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  if (S.PgmYuv) ic->video_codec_id = AV_CODEC_ID_PGMYUV;
  if (S.LoopInput) ff::av_dict_set(&opts, "loop", "1", 0);
  const int ret = OpenFormat(&ic, fileName, spannedFiles, fmt, &opts);
  if (ret < 0) {
    ic = nullptr;  // freed on failure
    Fail(fileName + ": " + ErrorText(ret));
  }
  SelectProgram(ic);
  attempt.ProgramUsed = true;
  FindStreamInfo(ic, fileName);
  const int64_t timestamp = SeekToStart(ic, fileName);
  attempt.StartUsed = true;
  const TInputFacts facts = ReadStreamFacts(ic);
  AddFile(ic, fileName, timestamp);
  ic = nullptr;
  attempt.Opened = true;
  return facts;
}

void TInputStage::FindStreamInfo(AVFormatContext* ic, const std::string& fileName) const {
  int ret;
  {
    TCodecLockGuard lock;
    ret = ff::avformat_find_stream_info(ic, nullptr);
  }
  if (ret < 0 && S.Verbose >= 0) {
    Log(AV_LOG_VERBOSE, "%s: could not find codec parameters\n", fileName.c_str());
    Fail(Format("%s: could not find codec parameters", fileName.c_str()));
  }
}

// The start asked for ("ss"), in the file's time; the input is sought to a little before it.
int64_t TInputStage::SeekToStart(AVFormatContext* ic, const std::string& fileName) const {
  int64_t timestamp = S.StartTime;
  if (ic->start_time != kNoPts) timestamp += ic->start_time;
  if (S.StartTime != 0) {
    // A little before the start: a seek in a transport stream lands on any packet, and the
    // pictures up to the next key frame would be lost. What is read before the start has
    // negative times and is dropped on the way out.
    const int ret = ff::av_seek_frame(ic, -1, timestamp - kTrimPrerollUs, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && S.Verbose > 0)
      Log(AV_LOG_VERBOSE, "%s: could not seek to position %0.3f\n", fileName.c_str(), timestamp / 1e6);
  }
  return timestamp;
}

void TInputStage::AddFile(AVFormatContext* ic, const std::string& fileName, int64_t timestamp) {
  TInputFile in;
  in.FileName = fileName;
  in.Duration = ic->duration;
  in.TsOffset = S.InputTsOffset - (S.CopyTs ? 0 : timestamp);
  if (S.StartTime != 0 && !S.CopyTs) in.StartMark = S.StartTime;
  in.SkippedStart = timestamp - (ic->start_time != kNoPts ? ic->start_time : 0);
  for (int k = 0; k < kMaxStreams; ++k) in.TsScale[k] = S.InputTsScale[k];
  if (S.Verbose >= 0) ff::av_dump_format(ic, static_cast<int>(FFiles.size()), fileName.c_str(), 0);
  in.Ctx = ic;
  FFiles.push_back(std::move(in));
}

int TInputStage::BestStream(int fileIndex, AVMediaType kind) const {
  return ff::av_find_best_stream(FFiles[fileIndex].Ctx, kind, -1, -1, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Preparation of the run

void TInputStage::BuildStreamTable() {
  FMap.Inputs.clear();
  for (size_t f = 0; f < FFiles.size(); ++f) {
    TInputFile& in = FFiles[f];
    in.FirstStream = static_cast<int>(FMap.Inputs.size());
    in.Eof = in.NoPacketNow = false;
    for (unsigned k = 0; k < in.Ctx->nb_streams; ++k) {
      auto ist = std::make_unique<TInputStream>();
      ist->Index = static_cast<int>(FMap.Inputs.size());
      ist->FileIndex = static_cast<int>(f);
      ist->St = in.Ctx->streams[k];
      ist->Discard = true;
      if (S.RateEmu) ist->RateEmuStart = ff::av_gettime();
      FMap.Inputs.push_back(std::move(ist));
    }
  }
  FDecode.clear();
  FDecode.resize(FMap.Inputs.size());
}

namespace {

// What the packets of one video stream say about a trim's start mark `target` (µs, the file's
// clock): the key frame at or before it and the picture on screen at it.
struct TMarkScan {
  int64_t KeyPts = kNoPts;     // stream time base
  int64_t KeyPos = -1;         // byte position of the key frame's packet
  int64_t PictureUs = kNoPts;  // µs: the last picture that starts at or before the mark
};

// A picture that starts this little after the mark is the one at the mark: marks are picture
// times rounded to the microsecond, and 29.97 fps times are not whole microseconds.
constexpr int64_t kMarkToleranceUs = 1000;

// Reads the stream from a little before the mark, further back each time no key frame shows.
TMarkScan ScanAroundMark(AVFormatContext* ic, int streamIndex, int64_t origin, int64_t target) {
  const AVRational tb = ic->streams[streamIndex]->time_base;
  TMarkScan scan;
  PacketPtr pkt = NewPacket();
  for (int64_t back = AV_TIME_BASE; scan.KeyPts == kNoPts; back *= 2) {
    const int64_t from = std::max(origin, target - back);
    if (ff::av_seek_frame(ic, -1, from, AVSEEK_FLAG_BACKWARD) < 0) break;
    while (ff::av_read_frame(ic, pkt.get()) >= 0) {
      const bool ours = pkt->stream_index == streamIndex;
      const int64_t dts = ours && pkt->dts != kNoPts ? ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q) : kNoPts;
      const int64_t pts = ours && pkt->pts != kNoPts ? ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) : kNoPts;
      if (pts != kNoPts && pts <= target + kMarkToleranceUs) {
        if (pkt->flags & AV_PKT_FLAG_KEY) {
          scan.KeyPts = pkt->pts;
          scan.KeyPos = pkt->pos;
        }
        scan.PictureUs = std::max(scan.PictureUs == kNoPts ? pts : scan.PictureUs, pts);
      }
      ff::av_packet_unref(pkt.get());
      // Pictures shown up to the mark are all decoded before a later one (dts <= pts).
      if (dts != kNoPts && dts > target + kMarkToleranceUs) break;
    }
    if (from == origin) break;
  }
  return scan;
}

int64_t FileOrigin(const AVFormatContext* ic) { return ic->start_time != kNoPts ? ic->start_time : 0; }

}  // namespace

int64_t TInputStage::AlignStartToKeyFrame(int fileIndex, int streamIndex) {
  TInputFile& in = FFiles[fileIndex];
  AVFormatContext* ic = in.Ctx;
  const AVRational tb = ic->streams[streamIndex]->time_base;
  const int64_t target = FileOrigin(ic) + in.StartMark;
  const TMarkScan scan = ScanAroundMark(ic, streamIndex, FileOrigin(ic), target);
  if (scan.KeyPts == kNoPts) {
    // No key frame before the mark: read on from the mark as the input was opened.
    ff::av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD);
    return 0;
  }
  const int64_t keyTime = ff::av_rescale_q(scan.KeyPts, tb, AV_TIME_BASE_Q);
  if (scan.KeyPos < 0 || ff::av_seek_frame(ic, -1, scan.KeyPos, AVSEEK_FLAG_BYTE) < 0)
    ff::av_seek_frame(ic, -1, keyTime, AVSEEK_FLAG_BACKWARD);
  in.TsOffset += target - keyTime;
  in.KeyFrameStart = true;
  Log(AV_LOG_INFO, "Copying starts at the key frame %.3f s before the start mark\n", (target - keyTime) / 1e6);
  return target - keyTime;
}

int64_t TInputStage::AlignStartToPicture(int fileIndex, int streamIndex) {
  TInputFile& in = FFiles[fileIndex];
  AVFormatContext* ic = in.Ctx;
  const int64_t target = FileOrigin(ic) + in.StartMark;
  const TMarkScan scan = ScanAroundMark(ic, streamIndex, FileOrigin(ic), target);
  const int64_t start = scan.PictureUs != kNoPts ? scan.PictureUs : target;
  // Decoding begins a little before, as when the input was opened.
  ff::av_seek_frame(ic, -1, start - kTrimPrerollUs, AVSEEK_FLAG_BACKWARD);
  in.TsOffset += target - start;
  in.PictureStart = true;
  if (start != target)
    Log(AV_LOG_VERBOSE, "The trim starts with the picture %.3f s before the start mark\n", (target - start) / 1e6);
  return target - start;
}

// The decoder the input format forces for the kind, else the one for the codec id.
const AVCodec* TInputStage::FindDecoder(const TInputStream& ist) const {
  const AVCodecParameters* par = ist.St->codecpar;
  const AVFormatContext* ic = FFiles[ist.FileIndex].Ctx;
  const AVCodec* codec = nullptr;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && ic->video_codec) codec = ic->video_codec;
  if (!codec && par->codec_type == AVMEDIA_TYPE_AUDIO && ic->audio_codec) codec = ic->audio_codec;
  if (!codec && par->codec_type == AVMEDIA_TYPE_SUBTITLE && ic->subtitle_codec) codec = ic->subtitle_codec;
  if (!codec) codec = ff::avcodec_find_decoder(par->codec_id);
  if (!codec)
    Fail(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)", static_cast<int>(par->codec_id),
                ist.FileIndex, ist.St->index, KindName(par->codec_type)));
  return codec;
}

void TInputStage::OpenDecoders(int threads) {
  for (auto& ip : FMap.Inputs) {
    TInputStream& ist = *ip;
    if (!ist.DecodingNeeded) continue;
    TDecodeState& d = FDecode[ist.Index];
    const AVCodec* codec = FindDecoder(ist);
    const AVCodecParameters* par = ist.St->codecpar;
    d.Dec.reset(ff::avcodec_alloc_context3(codec));
    if (!d.Dec) Fail("avcodec_alloc_context failed");
    AVCodecContext* dec = d.Dec.get();
    ff::avcodec_parameters_to_context(dec, par);
    dec->pkt_timebase = ist.St->time_base;
    dec->thread_count = threads;
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    AVDictionary* opts = FOptions.ApplyCodecOptions(dec, par->codec_type, false);
    int ret;
    {
      TCodecLockGuard lock;
      ret = ff::avcodec_open2(dec, codec, &opts);
    }
    ff::av_dict_free(&opts);
    if (ret < 0)
      Fail(Format("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex, ist.St->index,
                  KindName(par->codec_type)));
    d.Decoded = NewFrame();
  }
}

void TInputStage::SetInitialTimestamps() {
  for (auto& ip : FMap.Inputs) {
    const TInputStream& ist = *ip;
    TDecodeState& d = FDecode[ist.Index];
    d.Pts = 0;
    const AVRational fr = ist.St->avg_frame_rate;
    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist.St->codecpar->video_delay > 0 && fr.num && fr.den)
      d.Pts = -static_cast<int64_t>(ist.St->codecpar->video_delay * AV_TIME_BASE / av_q2d(fr));
    d.NextPts = kNoPts;
  }
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void TInputStage::CloseDecoders() {
  for (TDecodeState& d : FDecode) d.Dec.reset();
}

void TInputStage::FreeStreams() {
  FMap.Inputs.clear();
  FDecode.clear();
}

void TInputStage::CloseFiles() {
  for (auto& in : FFiles)
    if (in.Ctx) CloseInputFormat(&in.Ctx);
  FFiles.clear();
}

}  // namespace engine
