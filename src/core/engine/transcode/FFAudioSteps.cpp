// Audio conversion steps: the audio hook, the volume change, channel/rate/format conversion with
// swresample, audio sync, framing to the encoder's frame size, and the subtitle output step.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/transcode/FFEngine.h"

using namespace engine;

namespace {

template <typename T, typename Scale>
void ScaleSamples(uint8_t* data, size_t count, Scale scale) {
  T* p = reinterpret_cast<T*>(data);
  for (size_t i = 0; i < count; ++i) p[i] = scale(p[i]);
}

// Offsets the data pointers of a chunk by `skip` samples.
void OffsetPointers(const AVFrame* f, int skip, const uint8_t** out) {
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
void TEngineState::ApplyVolume(AVFrame* f) {
  // 64-bit products: "vol" may be any int, and the result is clamped to the sample range.
  const int64_t vol = S.AudioVolume;
  if (vol == 256 || !f || f->nb_samples <= 0) return;
  if (ff::av_frame_make_writable(f) < 0) return;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = ff::av_sample_fmt_is_planar(fmt);
  const int ch = f->ch_layout.nb_channels;
  const int planes = planar ? ch : 1;
  const size_t count = static_cast<size_t>(f->nb_samples) * (planar ? 1 : ch);
  const float fv = static_cast<float>(vol) / 256.0f;
  for (int p = 0; p < planes; ++p) {
    uint8_t* d = f->extended_data[p];
    switch (ff::av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_S16:
        ScaleSamples<int16_t>(d, count, [vol](int16_t s) {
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
AVFrame* TEngineState::RunAudioHook(TInputStream& ist, AVFrame* f) {
  const int ch = f->ch_layout.nb_channels;
  if (!HookSwr || HookSwrFmt != f->format || HookSwrRate != f->sample_rate || HookSwrChannels != ch) {
    HookSwr.reset();
    SwrContext* swr = nullptr;
    const int ret = ff::swr_alloc_set_opts2(&swr, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    HookSwr.reset(swr);
    if (ret < 0 || ff::swr_init(HookSwr.get()) < 0) {
      HookSwr.reset();
      Log(AV_LOG_ERROR, "Cannot convert %s sample format to %s sample format\n",
          ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format)), "s16");
      AudioHookOn = false;
      return f;
    }
    HookSwrFmt = f->format;
    HookSwrRate = f->sample_rate;
    HookSwrChannels = ch;
  }
  if (!HookAudio) HookAudio = NewFrame();
  AVFrame* h = HookAudio.get();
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
  const int got = ff::swr_convert(HookSwr.get(), h->extended_data, f->nb_samples,
                                  const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) return f;
  h->nb_samples = got;
  h->pts = f->pts;
  try {
    Owner.OnAudioHook(ist.Position, h->data[0], got * ch * 2, f->sample_rate, ch, sfS16);
  } catch (const std::exception& e) {
    Log(AV_LOG_ERROR, "Error occurs AudioHook event: %s\n", e.what());
  }
  return h;
}

void TEngineState::AudioOut(TOutputStream& ost, TInputStream&, AVFrame* f) {
  if (!ost.EncodingNeeded || !f || f->nb_samples <= 0) return;
  if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return;  // a damaged frame: nothing to convert
  AVCodecContext* enc = ost.Enc.get();
  // Surround to stereo or mono by the Lo/Ro mix, not by the resampler's normalised matrix.
  if (AVFrame* mixed = ost.Downmix.Process(f, enc->ch_layout, TDownmix::CeilingFor(enc->codec_id))) f = mixed;
  const int inCh = f->ch_layout.nb_channels;
  const int inRate = f->sample_rate;
  const int outRate = enc->sample_rate;
  const bool needConv = f->format != enc->sample_fmt || inRate != outRate || inCh != enc->ch_layout.nb_channels ||
                        ff::av_channel_layout_compare(&f->ch_layout, &enc->ch_layout) != 0 || S.AudioSyncMethod > 1;
  if (needConv && (!ost.Swr || ost.SwrInFmt != f->format || ost.SwrInRate != inRate || ost.SwrInChannels != inCh)) {
    ost.Swr.reset();
    SwrContext* swr = nullptr;
    int ret = ff::swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, outRate, &f->ch_layout,
                                      static_cast<AVSampleFormat>(f->format), inRate, 0, nullptr);
    ost.Swr.reset(swr);
    if (ret >= 0) {
      ff::av_opt_set_int(ost.Swr.get(), "filter_size", 16, 0);
      ff::av_opt_set_int(ost.Swr.get(), "phase_shift", 10, 0);
      ff::av_opt_set_int(ost.Swr.get(), "linear_interp", 0, 0);
      ff::av_opt_set_double(ost.Swr.get(), "cutoff", 0.8, 0);
      ret = ff::swr_init(ost.Swr.get());
    }
    if (ret < 0) {
      ost.Swr.reset();
      Fail(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate,
                  enc->ch_layout.nb_channels, outRate));
    }
    ost.SwrInFmt = f->format;
    ost.SwrInRate = inRate;
    ost.SwrInChannels = inCh;
  }
  if (!needConv) ost.Swr.reset();

  // audio sync
  const TInputStream& sync = *InputStreams[ost.SyncIndex];
  const double syncIpts = (sync.Position - S.StartTime) / 1e6;
  const int64_t fifoSamples = ff::av_audio_fifo_size(ost.Fifo.get());
  int skip = 0;
  if (S.AudioSyncMethod) {
    const double delta =
        syncIpts * outRate - ost.SyncOpts - fifoSamples - (ost.Swr ? ff::swr_get_delay(ost.Swr.get(), outRate) : 0);
    if (std::fabs(delta) > 50) {
      if (ost.AudioStart || std::fabs(delta) > S.AudioDriftThreshold * outRate) {
        if (delta < 0) {
          const int64_t drop = std::llround(-delta * inRate / outRate);
          if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "discarding %d audio samples\n", static_cast<int>(-delta));
          if (drop >= f->nb_samples) {
            ost.AudioStart = false;
            ost.SyncOpts -= 0;
            return;
          }
          skip = static_cast<int>(drop);
        } else {
          const int silence = static_cast<int>(std::llround(delta));
          if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "adding %d audio samples of silence\n", silence);
          uint8_t** buf = nullptr;
          if (ff::av_samples_alloc_array_and_samples(&buf, nullptr, enc->ch_layout.nb_channels, silence,
                                                     enc->sample_fmt, 0) >= 0) {
            ff::av_samples_set_silence(buf, 0, silence, enc->ch_layout.nb_channels, enc->sample_fmt);
            ff::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(buf), silence);
            ff::av_freep(&buf[0]);
            ff::av_freep(&buf);
          }
        }
        ost.AudioStart = false;
      } else if (S.AudioSyncMethod > 1 && ost.Swr) {
        const int comp = static_cast<int>(std::clamp<double>(delta, -S.AudioSyncMethod, S.AudioSyncMethod));
        if (S.Verbose > 2)
          Log(AV_LOG_VERBOSE, "compensating audio timestamp drift:%f compensation:%d in:%d\n", delta, comp, outRate);
        ff::swr_set_compensation(ost.Swr.get(), comp, outRate);
      }
    }
  } else {
    ost.SyncOpts = std::llround(syncIpts * outRate) - fifoSamples;
  }

  const uint8_t* in[64] = {};
  OffsetPointers(f, skip, in);
  const int inSamples = f->nb_samples - skip;
  if (ost.Swr) {
    const int need = ff::swr_get_out_samples(ost.Swr.get(), inSamples) + 16;
    if (need > ost.ConvBufSamples) {
      if (ost.ConvBuf) {
        ff::av_freep(&ost.ConvBuf[0]);
        ff::av_freep(&ost.ConvBuf);
      }
      const int cap = std::max(need, 4096);
      if (ff::av_samples_alloc_array_and_samples(&ost.ConvBuf, nullptr, enc->ch_layout.nb_channels, cap,
                                                 enc->sample_fmt, 0) < 0)
        Fail("Out of memory in do_audio_out");
      ost.ConvBufSamples = cap;
    }
    const int got = ff::swr_convert(ost.Swr.get(), ost.ConvBuf, ost.ConvBufSamples, in, inSamples);
    if (got < 0) {
      if (S.ExitOnError) Fail("av_audio_convert() failed");
      Log(AV_LOG_ERROR, "av_audio_convert() failed\n");
      return;
    }
    if (got > 0 && ff::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(ost.ConvBuf), got) < got)
      Fail("av_fifo_realloc2() failed");
  } else {
    if (ff::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(const_cast<uint8_t**>(in)), inSamples) <
        inSamples)
      Fail("av_fifo_realloc2() failed");
  }
  AudioEncodeFifo(ost, false);
}

// Sends whole encoder frames from the FIFO; with flush, the remainder as a short or padded frame.
void TEngineState::AudioEncodeFifo(TOutputStream& ost, bool flush) {
  AVCodecContext* enc = ost.Enc.get();
  if (!ost.Fifo || !ost.Opened) return;
  if (flush && ost.Swr) {
    // samples still inside the resampler
    for (;;) {
      if (!ost.ConvBuf) break;
      const int got = ff::swr_convert(ost.Swr.get(), ost.ConvBuf, ost.ConvBufSamples, nullptr, 0);
      if (got <= 0) break;
      ff::av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(ost.ConvBuf), got);
    }
  }
  const bool variable = enc->frame_size <= 1 || (ost.Codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  AVFrame* fr = ost.AudioFrame.get();
  auto send = [&](int samples) {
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
    const int got = ff::av_audio_fifo_read(ost.Fifo.get(), reinterpret_cast<void**>(fr->extended_data), samples);
    if (got < samples)
      ff::av_samples_set_silence(fr->extended_data, std::max(got, 0), samples - std::max(got, 0),
                                 enc->ch_layout.nb_channels, enc->sample_fmt);
    int64_t pts = ost.SyncOpts;
    if (ost.NextAudioPts != INT64_MIN && pts < ost.NextAudioPts) pts = ost.NextAudioPts;
    fr->pts = pts;
    ost.NextAudioPts = pts + samples;
    const int ret = ff::avcodec_send_frame(enc, fr);
    if (ret < 0) Fail("Audio encoding failed");
    WriteEncoded(ost);
    ost.SyncOpts += samples;
    ++ost.FrameNumber;
  };
  if (variable) {
    const int n = ff::av_audio_fifo_size(ost.Fifo.get());
    if (n > 0) send(n);
    return;
  }
  while (ff::av_audio_fifo_size(ost.Fifo.get()) >= enc->frame_size) send(enc->frame_size);
  if (flush) {
    const int rest = ff::av_audio_fifo_size(ost.Fifo.get());
    if (rest > 0) {
      if (ost.Codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
        send(rest);
      else
        send(enc->frame_size);  // padded with silence
    }
  }
}

void TEngineState::SubtitleOut(TOutputStream& ost, TInputStream& ist, AVSubtitle* sub, int64_t pts) {
  (void)ist;
  if (!ost.EncodingNeeded || !ost.Opened) return;
  if (pts == kNoPts) {
    if (S.ExitOnError) Fail("Subtitle packets must have a pts");
    Log(AV_LOG_ERROR, "Subtitle packets must have a pts\n");
    return;
  }
  static thread_local std::vector<uint8_t> buffer(1024 * 1024);
  AVCodecContext* enc = ost.Enc.get();
  const int count = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  sub->pts = pts + static_cast<int64_t>(sub->start_display_time) * 1000;
  sub->end_display_time -= sub->start_display_time;
  sub->start_display_time = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned savedRects = sub->num_rects;
    if (i == 1) sub->num_rects = 0;  // the second DVB packet clears the screen
    const int size = ff::avcodec_encode_subtitle(enc, buffer.data(), static_cast<int>(buffer.size()), sub);
    if (i == 1) sub->num_rects = savedRects;
    if (size < 0) Fail("Subtitle encoding failed");
    AVPacket* pkt = ost.EncPkt.get();
    ff::av_packet_unref(pkt);
    if (ff::av_new_packet(pkt, size) < 0) Fail("Subtitle encoding failed");
    std::memcpy(pkt->data, buffer.data(), size);
    pkt->pts = ff::av_rescale_q(sub->pts, AV_TIME_BASE_Q, ost.St->time_base);
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)  // display times are in ms
      pkt->pts += ff::av_rescale_q(i == 0 ? sub->start_display_time : sub->end_display_time, AVRational{1, 1000},
                                   ost.St->time_base);
    pkt->dts = pkt->pts;
    pkt->duration = ff::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, ost.St->time_base);
    WritePacket(ost, pkt);
    ff::av_packet_unref(pkt);
  }
}
