// The sound of a playback: SDL's audio callback with volume and mute, the decoding and
// conversion of the sound to signed 16-bit samples, the audio hook, and the start of the sound
// after a seek (held until the seek's picture is on screen, then from that picture's time).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "medialib/FFLogger.h"
#include "player/PlayerState.h"

// ---- Audio (SDL's audio thread) ----------------------------------------------------------------

int TPlayerThreads::DecodeAudio(TPlayerState& is) {
  // Returns the number of bytes of converted sound placed in AudioBuf, or -1 when there is none to
  // give: paused, aborted, an error from the queue or a failed conversion. One packet can hold
  // several frames, so the decoder is emptied before another packet is taken.
  TCustomPlayer& p = is.Player;
  AVCodecContext* dec = is.AudioDec;
  for (;;) {
    const int got = ff::avcodec_receive_frame(dec, is.AudioFrame);
    if (got == 0) {
      AVFrame* f = is.AudioFrame;
      // After a seek the sound before the picture shown (or the target) is dropped.
      int skip = 0;
      if (const std::int64_t startUs = is.AudioStartUs; startUs != AV_NOPTS_VALUE && f->sample_rate > 0) {
        // With AudioClock at 1.99 s, a start of 2.0 s and 1024 samples at 48000 Hz, the frame ends
        // at about 2.011 s: it is kept, and its first 0.01 s, 480 samples at an output rate of
        // 48000, is skipped.
        const double start = startUs / 1e6;
        const double end = is.AudioClock + static_cast<double>(f->nb_samples) / f->sample_rate;
        if (end <= start) {
          is.AudioClock = end;
          ff::av_frame_unref(f);
          continue;
        }
        // Counted at the output rate, since the samples are cut after the conversion; a frame that
        // begins after the start point gives a negative number and loses nothing.
        skip = std::max(0, static_cast<int>(std::lrint((start - is.AudioClock) * is.AudioRate)));
        is.AudioStartUs = AV_NOPTS_VALUE;
      }
      if (!is.Swr || f->format != is.SwrInFormat || f->sample_rate != is.SwrInRate ||
          ff::av_channel_layout_compare(&f->ch_layout, &is.SwrInLayout) != 0) {
        // The converter is bound to one input format, so it is rebuilt when the sound changes in
        // mid-stream. On failure it is freed again, and the null pointer makes the next frame try
        // anew.
        ff::swr_free(&is.Swr);
        AVChannelLayout out{};
        ff::av_channel_layout_default(&out, is.AudioChannels);
        int ret = ff::swr_alloc_set_opts2(&is.Swr, &out, AV_SAMPLE_FMT_S16, is.AudioRate, &f->ch_layout,
                                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        if (ret >= 0) ret = ff::swr_init(is.Swr);
        ff::av_channel_layout_uninit(&out);
        if (ret < 0) {
          const char* name = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format));
          FFLogFmt(&p, llError, "Cannot convert %s sample format to %s sample format", name ? name : "?", "s16");
          ff::swr_free(&is.Swr);
          ff::av_frame_unref(f);
          return -1;
        }
        is.SwrInFormat = f->format;
        is.SwrInRate = f->sample_rate;
        ff::av_channel_layout_uninit(&is.SwrInLayout);
        ff::av_channel_layout_copy(&is.SwrInLayout, &f->ch_layout);
      }
      const int capacity = ff::swr_get_out_samples(is.Swr, f->nb_samples);
      const size_t bytes = static_cast<size_t>(std::max(capacity, 0)) * is.AudioChannels * 2;
      if (is.AudioBuf.size() < bytes) is.AudioBuf.resize(bytes);
      std::uint8_t* out = is.AudioBuf.data();
      const int samples =
          ff::swr_convert(is.Swr, &out, capacity, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
      ff::av_frame_unref(f);
      if (samples < 0) {
        FFLog(&p, llError, "av_audio_convert() failed");
        return -1;
      }
      skip = std::min(skip, samples);
      if (skip > 0) {
        const size_t skipped = static_cast<size_t>(skip) * is.AudioChannels * 2;
        std::memmove(out, out + skipped, static_cast<size_t>(samples - skip) * is.AudioChannels * 2);
        is.AudioClock = is.AudioClock + static_cast<double>(skip) / is.AudioRate;
      }
      if (samples - skip == 0) continue;
      const int size = (samples - skip) * is.AudioChannels * 2;
      // AudioBufPTS is the time of the first returned sample and AudioClock that of the end: 4096
      // bytes of stereo at 48000 Hz advance it by 4096 / 192000, about 0.0213 s.
      is.AudioBufPTS = is.AudioClock;
      is.AudioClock = is.AudioClock + static_cast<double>(size) / (2.0 * is.AudioChannels * is.AudioRate);
      return size;
    }
    if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) FFLog(&p, llInfo, "avcodec_decode_audio2() failed");
    if (is.AudioPacketPending) {
      const int sent = ff::avcodec_send_packet(dec, is.AudioPkt);
      // EAGAIN means the decoder wants its frames fetched first, so the packet stays pending for
      // the next round; after another result it is done with.
      if (sent != AVERROR(EAGAIN)) {
        is.AudioPacketPending = false;
        if (sent < 0) FFLog(&p, llInfo, "avcodec_decode_audio2() failed");
        ff::av_packet_unref(is.AudioPkt);
      }
      continue;
    }
    if (is.Paused || is.AbortRequest) return -1;
    bool flush = false;
    if (is.AudioQ.Get(is.AudioPkt, flush, true) < 0) return -1;
    if (flush) {
      ff::avcodec_flush_buffers(dec);
      continue;
    }
    if (is.AudioPkt->pts != AV_NOPTS_VALUE) is.AudioClock = is.AudioPkt->pts * av_q2d(is.AudioSt->time_base);
    is.AudioPacketPending = true;
  }
}

void TPlayerThreads::AudioCallback(void* opaque, Uint8* stream, int len) {
  TPlayerState& is = *static_cast<TPlayerState*>(opaque);
  TCustomPlayer& p = is.Player;
  is.AudioCallbackTime = ff::av_gettime_relative();
  const int wanted = len;
  // SDL_MixAudioFormat adds to what the buffer holds, so it must start as silence; the early
  // return, mute and an abort rely on this too.
  std::memset(stream, 0, static_cast<size_t>(len));
  // After a seek: silence until its picture is on screen (and while paused), then the sound
  // from that picture's time on, with nothing decoded before the seek.
  const int hold = is.AudioHold;
  // AudioHold is 1 while the seek's picture is awaited, 2 once Refresh has released the sound and
  // 0 in normal playing. It is read once, so one buffer is filled under one state.
  if (hold == 1 || (hold == 2 && is.Paused)) {
    std::lock_guard lock(is.AudioClockMutex);
    is.Handed = false;
    return;
  }
  if (hold == 2) {
    if (is.AudioPacketPending) ff::av_packet_unref(is.AudioPkt);
    is.AudioPacketPending = false;
    ff::avcodec_flush_buffers(is.AudioDec);
    is.AudioBufIndex = is.AudioBufSize.load();
    is.AudioStartUs = is.AudioReleaseUs.load();
  }
  while (len > 0) {
    if (is.AudioBufIndex >= is.AudioBufSize) {
      const int size = DecodeAudio(is);
      if (is.AbortRequest) break;
      // No sound available: 1024 bytes of silence keep the loop running until SDL's buffer is
      // full, while AudioClock stays where it is.
      if (size < 0) {
        if (is.AudioBuf.size() < 1024) is.AudioBuf.resize(1024);
        std::memset(is.AudioBuf.data(), 0, 1024);
        is.AudioBufSize = 1024;
      } else {
        if (p.AudioHook && p.OnAudioHook)
          p.OnAudioHook(&p, std::llround(is.AudioBufPTS * 1e6) - StartOffset(is), is.AudioBuf.data(), size,
                        is.AudioRate, is.AudioChannels);
        if (is.DisplayMode) {
          std::lock_guard lock(is.SampleMutex);
          const auto* samples = reinterpret_cast<const std::int16_t*>(is.AudioBuf.data());
          for (int i = 0; i < size / 2; ++i) {
            is.SampleArray[static_cast<size_t>(is.SampleIndex)] = samples[i];
            if (++is.SampleIndex >= kSampleHistory) is.SampleIndex = 0;
          }
        }
        is.AudioBufSize = size;
      }
      is.AudioBufIndex = 0;
    }
    const int count = std::min(is.AudioBufSize - is.AudioBufIndex, len);
    if (!p.Mute)
      ff::SDL_MixAudioFormat(stream, is.AudioBuf.data() + is.AudioBufIndex, AUDIO_S16SYS, static_cast<Uint32>(count),
                             std::clamp(p.AudioVolume.load(), 0, SDL_MIX_MAXVOLUME));
    len -= count;
    stream += count;
    is.AudioBufIndex = is.AudioBufIndex + count;
  }
  const int bytesPerSecond = is.AudioRate * is.AudioChannels * 2;
  if (bytesPerSecond > 0 && len == 0) {
    // The time at the end of the bytes handed over: with AudioClock at 5.0 s and 1920 bytes left
    // at 192000 bytes per second it is 4.99 s. Subtracting the span of the request gives the time
    // of its first sample.
    const double end = is.AudioClock - static_cast<double>(is.AudioBufSize - is.AudioBufIndex) / bytesPerSecond;
    std::lock_guard lock(is.AudioClockMutex);
    is.HandedSpan = static_cast<double>(wanted) / bytesPerSecond;
    is.HandedStart = end - is.HandedSpan;
    is.HandedAt = WallClock();
    is.Handed = true;
  }
  int released = 2;
  // Cleared only if still 2: a hold set anew while this buffer was being filled must survive.
  if (hold == 2) is.AudioHold.compare_exchange_strong(released, 0);
}
