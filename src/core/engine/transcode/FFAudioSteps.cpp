// The encoding stage's audio and subtitle steps: the audio hook, the volume change, the downmix,
// channel/rate/format conversion with swresample, audio sync, framing to the encoder's frame
// size, and the subtitle encoder.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/transcode/FFEncode.h"

namespace engine {

namespace {

template <typename T, typename Scale>
void ScaleSamples(uint8_t* data, size_t count, Scale scale) {
  T* p = reinterpret_cast<T*>(data);
  for (size_t i = 0; i < count; ++i) p[i] = scale(p[i]);
}

// Offsets the data pointers of a chunk by `skip` samples.
void OffsetPointers(const AVFrame* f, int skip, const uint8_t** out) {
  // Planar audio has one pointer per channel, packed audio a single interleaved one. Skipping 10
  // samples of stereo s16 moves each planar pointer by 20 bytes, but the packed pointer by 40. The
  // bound of 64 matches the array that AudioToFifo passes in.
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
  const int bps = ff::av_get_bytes_per_sample(fmt);
  const int ch = f->ch_layout.nb_channels;
  if (ff::av_sample_fmt_is_planar(fmt)) {
    for (int c = 0; c < ch && c < 64; ++c) out[c] = f->extended_data[c] + static_cast<size_t>(skip) * bps;
  } else {
    out[0] = f->extended_data[0] + static_cast<size_t>(skip) * bps * ch;
  }
}

}  // namespace

// The volume change on whatever sample format the decoder gives; 256 leaves the samples alone.
void TEncodeStage::ApplyVolume(AVFrame* f) {
  // 64-bit products: "vol" may be any int, and the result is clamped to the sample range.
  const int64_t vol = S.AudioVolume;
  if (vol == 256 || !f || f->nb_samples <= 0) return;
  // The samples are changed in place, and the decoder may still hold references to the same
  // buffer, so the frame needs its own copy first. If that fails, the chunk keeps its old volume.
  if (ff::av_frame_make_writable(f) < 0) return;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = ff::av_sample_fmt_is_planar(fmt);
  const int ch = f->ch_layout.nb_channels;
  const int planes = planar ? ch : 1;
  const size_t count = static_cast<size_t>(f->nb_samples) * (planar ? 1 : ch);
  const float fv = static_cast<float>(vol) / 256.0f;
  for (int p = 0; p < planes; ++p) {
    uint8_t* d = f->extended_data[p];
    // Folding planar formats onto their packed twins lets one case serve both; planes and count
    // above already carry the difference in layout. Formats without a case pass through unchanged.
    switch (ff::av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_S16:
        ScaleSamples<int16_t>(d, count, [vol](int16_t s) {
          // Volume is a fixed-point factor with 256 as 1.0, and adding 128 before the shift rounds
          // to nearest. With vol 512, a sample of 20000 becomes 40000 and is clamped to 32767.
          return static_cast<int16_t>(std::clamp<int64_t>((s * vol + 128) >> 8, INT16_MIN, INT16_MAX));
        });
        break;
      case AV_SAMPLE_FMT_S32:
        ScaleSamples<int32_t>(d, count, [vol](int32_t s) {
          return static_cast<int32_t>(std::clamp<int64_t>((s * vol + 128) >> 8, INT32_MIN, INT32_MAX));
        });
        break;
      case AV_SAMPLE_FMT_U8:
        ScaleSamples<uint8_t>(d, count, [vol](uint8_t s) {
          // Unsigned 8-bit silence is 128, so the sample is centred on zero before scaling and
          // moved back afterwards. With vol 512, 200 becomes 72, then 144, then 272, which is
          // clamped to 255.
          return static_cast<uint8_t>(std::clamp<int64_t>((((s - 128) * vol + 128) >> 8) + 128, 0, 255));
        });
        break;
      case AV_SAMPLE_FMT_FLT:
        ScaleSamples<float>(d, count, [fv](float s) { return std::clamp(s * fv, -1.0f, 1.0f); });
        break;
      case AV_SAMPLE_FMT_DBL:
        ScaleSamples<double>(d, count, [fv](double s) { return std::clamp(s * fv, -1.0, 1.0); });
        break;
      default:
        break;
    }
  }
}

// Converts the chunk to packed s16 (the hook's format), raises the hook and returns the s16
// chunk, which the following steps use with whatever the handler changed.
AVFrame* TEncodeStage::RunAudioHook(const TInputStream& ist, AVFrame* f) {
  const int ch = f->ch_layout.nb_channels;
  // The converter is kept between chunks and rebuilt only when the sample format, rate or channel
  // count changes. It changes the sample format alone; rate and layout stay those of the chunk.
  if (!FHookSwr || FHookSwrFmt != f->format || FHookSwrRate != f->sample_rate || FHookSwrChannels != ch) {
    FHookSwr.reset();
    SwrContext* swr = nullptr;
    const int ret = ff::swr_alloc_set_opts2(&swr, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    FHookSwr.reset(swr);
    if (ret < 0 || ff::swr_init(FHookSwr.get()) < 0) {
      FHookSwr.reset();
      Log(AV_LOG_ERROR, "Cannot convert %s sample format to %s sample format\n",
          ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format)), "s16");
      // Without a converter the hook is switched off, so later chunks do not repeat the error, and
      // this chunk goes on in its own format.
      FAudioHookOn = false;
      return f;
    }
    FHookSwrFmt = f->format;
    FHookSwrRate = f->sample_rate;
    FHookSwrChannels = ch;
  }
  if (!FHookAudio) FHookAudio = NewFrame();
  AVFrame* h = FHookAudio.get();
  // The hook frame is reused while it is large enough and nobody else refers to its buffer. A
  // handler may write into it, so a shared buffer must not be handed out.
  if (h->nb_samples < f->nb_samples || h->ch_layout.nb_channels != ch || !h->buf[0] ||
      ff::av_frame_make_writable(h) < 0) {
    ff::av_frame_unref(h);
    h->format = AV_SAMPLE_FMT_S16;
    h->nb_samples = f->nb_samples;
    ff::av_channel_layout_copy(&h->ch_layout, &f->ch_layout);
    if (ff::av_frame_get_buffer(h, 0) < 0) Fail("Out of memory in do_audio_out");
  }
  h->nb_samples = f->nb_samples;
  h->sample_rate = f->sample_rate;
  const int got = ff::swr_convert(FHookSwr.get(), h->extended_data, f->nb_samples,
                                  const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  // A failed conversion skips the hook for this chunk only; the original samples are encoded.
  if (got < 0) return f;
  h->nb_samples = got;
  h->pts = f->pts;
  try {
    // The size is in bytes, two per s16 sample: 1024 samples of stereo give 4096. An exception
    // from the handler is logged below and does not stop the encoding.
    FEvents.OnAudioHook(FPositions[ist.Index], h->data[0], got * ch * 2, f->sample_rate, ch, sfS16);
  } catch (const std::exception& e) {
    Log(AV_LOG_ERROR, "Error occurs AudioHook event: %s\n", e.what());
  }
  return h;
}

// The resampler the chunk needs to become what the encoder takes (none when it is that already).
void TEncodeStage::PrepareResampler(TEncodeState& es, AVCodecContext* enc, AVFrame* f) {
  const int inCh = f->ch_layout.nb_channels;
  const int inRate = f->sample_rate;
  const int outRate = enc->sample_rate;
  // A sync method above 1 asks for a resampler even when the formats already match, because
  // SyncAudio corrects small drift through swr_set_compensation.
  const bool needConv = f->format != enc->sample_fmt || inRate != outRate || inCh != enc->ch_layout.nb_channels ||
                        ff::av_channel_layout_compare(&f->ch_layout, &enc->ch_layout) != 0 || S.AudioSyncMethod > 1;
  if (!needConv) {
    es.Swr.reset();
    return;
  }
  // Keeping the context matters for more than speed: it holds delayed samples and the filter state
  // that joins one chunk smoothly to the next.
  if (es.Swr && es.SwrInFmt == f->format && es.SwrInRate == inRate && es.SwrInChannels == inCh) return;
  es.Swr.reset();
  SwrContext* swr = nullptr;
  int ret = ff::swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, outRate, &f->ch_layout,
                                    static_cast<AVSampleFormat>(f->format), inRate, 0, nullptr);
  es.Swr.reset(swr);
  if (ret >= 0) {
    // These options shape the filter that swr_init builds, so they have to be set before that
    // call.
    ff::av_opt_set_int(es.Swr.get(), "filter_size", 16, 0);
    ff::av_opt_set_int(es.Swr.get(), "phase_shift", 10, 0);
    ff::av_opt_set_int(es.Swr.get(), "linear_interp", 0, 0);
    ff::av_opt_set_double(es.Swr.get(), "cutoff", 0.8, 0);
    ret = ff::swr_init(es.Swr.get());
  }
  if (ret < 0) {
    es.Swr.reset();
    Fail(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, enc->ch_layout.nb_channels,
                outRate));
  }
  es.SwrInFmt = f->format;
  es.SwrInRate = inRate;
  es.SwrInChannels = inCh;
}

// Returns how many leading samples lie before the output's start time: 0 for none, -1 when the
// whole chunk does. For a chunk 10 ms early at 48000 Hz the result is 480 if it has 1024 samples,
// but -1 if it has 480 or fewer.
int TEncodeStage::SamplesBeforeStart(const TOutputStream& ost, const AVFrame* f) const {
  const double start = (FPositions[ost.SyncIndex] - S.StartTime) / 1e6;
  if (start >= 0) return 0;
  const int64_t before = std::llround(-start * f->sample_rate);
  return before >= f->nb_samples ? -1 : static_cast<int>(before);
}

// Compares where the chunk belongs with where the output has got to, and returns the number of
// input samples to skip, or -1 to drop the chunk. lead, the count from SamplesBeforeStart, is
// included in both the position and the result.
int TEncodeStage::SyncAudio(TOutputStream& ost, const AVFrame* f, int lead) {
  TEncodeState& es = Of(ost);
  const AVCodecContext* enc = ost.Enc.get();
  const int inRate = f->sample_rate;
  const int outRate = enc->sample_rate;
  const double syncIpts = (FPositions[ost.SyncIndex] - S.StartTime) / 1e6 + static_cast<double>(lead) / inRate;
  const int64_t fifoSamples = ff::av_audio_fifo_size(es.Fifo.get());
  if (!S.AudioSyncMethod) {
    // Method 0 neither drops nor pads. It moves the output clock to the input's time, less the
    // samples still queued in the FIFO, because those are sent first.
    es.SyncOpts = std::llround(syncIpts * outRate) - fifoSamples;
    return lead;
  }
  // Drift in output samples: the chunk's due position minus everything already sent, queued or
  // held in the resampler. A chunk due at 1 s with 48000 Hz output, 46080 samples sent and 1000
  // queued gives 920, a gap. A negative value means an overlap.
  const double delta =
      syncIpts * outRate - es.SyncOpts - fifoSamples - (es.Swr ? ff::swr_get_delay(es.Swr.get(), outRate) : 0);
  // Up to 50 samples, about 1 ms at 48000 Hz, is tolerated, so timestamp rounding does not trigger
  // corrections.
  if (std::fabs(delta) <= 50) return lead;
  // Hard correction, by cutting samples or inserting silence, is used while AudioStart is set or
  // once drift passes the threshold, which is in seconds.
  if (es.AudioStart || std::fabs(delta) > S.AudioDriftThreshold * outRate) {
    es.AudioStart = false;
    if (delta < 0) {
      // The overlap is counted in output samples but cut from the input, so it is scaled by the
      // rates: -480 at 48000 Hz is 441 samples at 44100 Hz.
      const int64_t drop = lead + std::llround(-delta * inRate / outRate);
      if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "discarding %d audio samples\n", static_cast<int>(-delta));
      return drop >= f->nb_samples ? -1 : static_cast<int>(drop);
    }
    const int silence = static_cast<int>(std::llround(delta));
    if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "adding %d audio samples of silence\n", silence);
    uint8_t** buf = nullptr;
    if (ff::av_samples_alloc_array_and_samples(&buf, nullptr, enc->ch_layout.nb_channels, silence, enc->sample_fmt,
                                               0) >= 0) {
      // The silence is made in the encoder's format and goes straight into the FIFO, behind the
      // queued samples and ahead of this chunk, so it bypasses the resampler.
      ff::av_samples_set_silence(buf, 0, silence, enc->ch_layout.nb_channels, enc->sample_fmt);
      ff::av_audio_fifo_write(es.Fifo.get(), reinterpret_cast<void**>(buf), silence);
      ff::av_freep(&buf[0]);
      ff::av_freep(&buf);
    }
  } else if (S.AudioSyncMethod > 1 && es.Swr) {
    // Soft correction for small drift: the resampler stretches or squeezes the sound over the next
    // outRate samples, one second of output. With method 1000 and a drift of 1500, at most 1000
    // samples are made up in that second.
    const int comp = static_cast<int>(std::clamp<double>(delta, -S.AudioSyncMethod, S.AudioSyncMethod));
    if (S.Verbose > 2)
      Log(AV_LOG_VERBOSE, "compensating audio timestamp drift:%f compensation:%d in:%d\n", delta, comp, outRate);
    ff::swr_set_compensation(es.Swr.get(), comp, outRate);
  }
  return lead;
}

// The chunk from sample `skip` on, converted when needed, into the FIFO; false when the
// conversion failed (the chunk is lost).
bool TEncodeStage::AudioToFifo(TOutputStream& ost, const AVFrame* f, int skip) {
  TEncodeState& es = Of(ost);
  const AVCodecContext* enc = ost.Enc.get();
  const uint8_t* in[64] = {};
  OffsetPointers(f, skip, in);
  const int inSamples = f->nb_samples - skip;
  if (!es.Swr) {
    if (ff::av_audio_fifo_write(es.Fifo.get(), reinterpret_cast<void**>(const_cast<uint8_t**>(in)), inSamples) <
        inSamples)
      Fail("av_fifo_realloc2() failed");
    return true;
  }
  // swr_get_out_samples gives an upper bound that includes samples already buffered inside the
  // resampler, so a converted chunk fits the buffer. The buffer only grows, and starts at 4096
  // samples or more to avoid repeated allocation.
  const int need = ff::swr_get_out_samples(es.Swr.get(), inSamples) + 16;
  if (need > es.ConvBufSamples) {
    if (es.ConvBuf) {
      // The array's first entry owns the sample memory for all channels, so it is freed before the
      // array of pointers.
      ff::av_freep(&es.ConvBuf[0]);
      ff::av_freep(&es.ConvBuf);
    }
    const int cap = std::max(need, 4096);
    if (ff::av_samples_alloc_array_and_samples(&es.ConvBuf, nullptr, enc->ch_layout.nb_channels, cap, enc->sample_fmt,
                                               0) < 0)
      Fail("Out of memory in do_audio_out");
    es.ConvBufSamples = cap;
  }
  const int got = ff::swr_convert(es.Swr.get(), es.ConvBuf, es.ConvBufSamples, in, inSamples);
  if (got < 0) {
    if (S.ExitOnError) Fail("av_audio_convert() failed");
    Log(AV_LOG_ERROR, "av_audio_convert() failed\n");
    return false;
  }
  // Zero output is normal while the resampler fills its filter. The FIFO grows by itself, so a
  // short write means that memory ran out.
  if (got > 0 && ff::av_audio_fifo_write(es.Fifo.get(), reinterpret_cast<void**>(es.ConvBuf), got) < got)
    Fail("av_fifo_realloc2() failed");
  return true;
}

// Takes a decoded chunk through downmix, start trimming, resampling, sync and FIFO to the encoder.
// The order matters: the downmix changes the layout that PrepareResampler looks at, and SyncAudio
// needs the resampler in place to count its delay and to compensate drift.
void TEncodeStage::AudioOut(TOutputStream& ost, AVFrame* f) {
  if (!ost.EncodingNeeded || !f || f->nb_samples <= 0) return;
  if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return;  // a damaged frame: nothing to convert
  TEncodeState& es = Of(ost);
  AVCodecContext* enc = ost.Enc.get();
  // Surround to stereo or mono by the Lo/Ro mix, not by the resampler's normalised matrix.
  if (AVFrame* mixed = es.Downmix.Process(f, enc->ch_layout, TDownmix::CeilingFor(enc->codec_id))) f = mixed;
  const int lead = SamplesBeforeStart(ost, f);
  if (lead < 0) return;  // the whole chunk lies before the output's start
  PrepareResampler(es, enc, f);
  const int skip = SyncAudio(ost, f, lead);
  if (skip < 0) return;  // the whole chunk lies before where the output is
  if (AudioToFifo(ost, f, skip)) AudioEncodeFifo(ost, false);
}

// One frame of `samples` from the FIFO (padded with silence) to the encoder.
void TEncodeStage::SendAudio(TOutputStream& ost, int samples, bool variable) {
  TEncodeState& es = Of(ost);
  AVCodecContext* enc = ost.Enc.get();
  AVFrame* fr = es.AudioFrame.get();
  // The frame's buffer is reused when it can be. The encoder may still hold a reference to the
  // last frame, hence the check that it is writable before new samples are read into it.
  if (variable || fr->nb_samples != samples || !fr->buf[0] || ff::av_frame_make_writable(fr) < 0) {
    const int capacity = fr->buf[0] ? fr->nb_samples : 0;
    if (samples > capacity || ff::av_frame_make_writable(fr) < 0) {
      ff::av_frame_unref(fr);
      fr->format = enc->sample_fmt;
      ff::av_channel_layout_copy(&fr->ch_layout, &enc->ch_layout);
      fr->sample_rate = enc->sample_rate;
      fr->nb_samples = std::max(samples, enc->frame_size);
      if (ff::av_frame_get_buffer(fr, 0) < 0) Fail("Out of memory in do_audio_out");
    }
  }
  fr->nb_samples = samples;
  const int got = ff::av_audio_fifo_read(es.Fifo.get(), reinterpret_cast<void**>(fr->extended_data), samples);
  if (got < samples)
    ff::av_samples_set_silence(fr->extended_data, std::max(got, 0), samples - std::max(got, 0),
                               enc->ch_layout.nb_channels, enc->sample_fmt);
  // The timestamp counts output samples. SyncOpts can step back when SyncAudio rebases it, so a
  // frame never starts before the previous one ended: after a frame at 2048 with 1024 samples, a
  // clock of 3000 is raised to 3072.
  int64_t pts = es.SyncOpts;
  if (es.NextAudioPts != INT64_MIN && pts < es.NextAudioPts) pts = es.NextAudioPts;
  fr->pts = pts;
  es.NextAudioPts = pts + samples;
  const int ret = ff::avcodec_send_frame(enc, fr);
  if (ret < 0) Fail("Audio encoding failed");
  WriteEncoded(ost);
  es.SyncOpts += samples;
  ++es.FrameNumber;
}

// Sends whole encoder frames from the FIFO; with flush, the remainder as a short or padded frame.
void TEncodeStage::AudioEncodeFifo(TOutputStream& ost, bool flush) {
  TEncodeState& es = Of(ost);
  const AVCodecContext* enc = ost.Enc.get();
  // Until the output is opened, samples simply stay in the FIFO.
  if (!es.Fifo || !ost.Opened) return;
  if (flush && es.Swr) {
    // samples still inside the resampler
    while (es.ConvBuf) {
      // Null input tells swresample to hand out its delayed tail; the loop ends when nothing more
      // comes. ConvBuf exists only once AudioToFifo has converted something.
      const int got = ff::swr_convert(es.Swr.get(), es.ConvBuf, es.ConvBufSamples, nullptr, 0);
      if (got <= 0) break;
      ff::av_audio_fifo_write(es.Fifo.get(), reinterpret_cast<void**>(es.ConvBuf), got);
    }
  }
  // Encoders without a fixed frame size, such as PCM, take all queued samples as one frame.
  const bool variable = enc->frame_size <= 1 || (ost.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  if (variable) {
    const int n = ff::av_audio_fifo_size(es.Fifo.get());
    if (n > 0) SendAudio(ost, n, true);
    return;
  }
  while (ff::av_audio_fifo_size(es.Fifo.get()) >= enc->frame_size) SendAudio(ost, enc->frame_size, false);
  if (!flush) return;
  // With a frame size of 1024 and 2500 samples queued, two frames have been sent and 452 samples
  // remain. Without flush they wait for the next chunk. With flush they go out as a short frame if
  // the codec accepts one, otherwise SendAudio adds 572 samples of silence.
  const int rest = ff::av_audio_fifo_size(es.Fifo.get());
  if (rest <= 0) return;
  if (ost.Codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
    SendAudio(ost, rest, false);
  else
    SendAudio(ost, enc->frame_size, false);  // padded with silence
}

// Encodes one subtitle and writes it to the muxer, as two packets for DVB and one for other
// codecs. pts is in microseconds, while the display times inside sub are in milliseconds.
void TEncodeStage::SubtitleOut(TOutputStream& ost, AVSubtitle* sub, int64_t pts) {
  if (!ost.EncodingNeeded || !ost.Opened) return;
  if (pts == kNoPts) {
    if (S.ExitOnError) Fail("Subtitle packets must have a pts");
    Log(AV_LOG_ERROR, "Subtitle packets must have a pts\n");
    return;
  }
  // One buffer per thread, kept between calls, so tasks on different threads do not share it and
  // no large allocation is made per subtitle.
  static thread_local std::vector<uint8_t> buffer(1024 * 1024);
  AVCodecContext* enc = ost.Enc.get();
  const int count = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  // The start delay is folded into pts, which turns the end time into a duration. With pts
  // 2000000, start 500 and end 3500, the result is pts 2500000, start 0 and end 3000.
  sub->pts = pts + static_cast<int64_t>(sub->start_display_time) * 1000;
  sub->end_display_time -= sub->start_display_time;
  sub->start_display_time = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned savedRects = sub->num_rects;
    if (i == 1) sub->num_rects = 0;  // the second DVB packet clears the screen
    const int size = ff::avcodec_encode_subtitle(enc, buffer.data(), static_cast<int>(buffer.size()), sub);
    // The count is put back because freeing the subtitle later relies on it to release every
    // rectangle.
    if (i == 1) sub->num_rects = savedRects;
    if (size < 0) Fail("Subtitle encoding failed");
    AVPacket* pkt = Of(ost).EncPkt.get();
    ff::av_packet_unref(pkt);
    if (ff::av_new_packet(pkt, size) < 0) Fail("Subtitle encoding failed");
    std::memcpy(pkt->data, buffer.data(), size);
    pkt->pts = ff::av_rescale_q(sub->pts, AV_TIME_BASE_Q, ost.St->time_base);
    // The drawing packet is timed at the start and the clearing one at the end, so a subtitle at
    // 2.5 s lasting 3000 ms gives packets at 2.5 s and 5.5 s.
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)  // display times are in ms
      pkt->pts += ff::av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time, AVRational{1, 1000},
                                   ost.St->time_base);
    pkt->dts = pkt->pts;
    pkt->duration = ff::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, ost.St->time_base);
    FMux.Write(ost, pkt);
    ff::av_packet_unref(pkt);
  }
}

}  // namespace engine
