// Preparing a transcoding run: the stream tables and the mapping, copy or encode for every output
// stream (each stage sets up its part), a trim's start moved to where its video can start, the
// encoders and decoders opened, metadata maps, chapters, headers and the stream mapping lines.
#include "engine/transcode/FFEngine.h"
#include "engine/transcode/FFThreads.h"

using namespace engine;

// A copied stream is never decoded, so nothing that works on decoded frames or samples may ask for it.
void TEngineState::CheckCopyAllowed(const TOutputStream& ost) const {
  if (ost.Kind == AVMEDIA_TYPE_VIDEO) {
    if (Events.VideoInputHookEnabled || Events.VideoOutputHookEnabled)
      Fail("-vcodec copy and VideoHook are incompatible (frames are not decoded)");
    if (Pictures.FrameHooksUsed()) Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (Events.Preview.load() || Events.PreviewBitmap.load())
      Fail("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
  } else if (ost.Kind == AVMEDIA_TYPE_AUDIO) {
    if (S.AudioVolume != 256) Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
    if (Events.AudioHookEnabled) Fail("-acodec copy and AudioHook are incompatible (frames are not decoded)");
  } else if (ost.Kind != AVMEDIA_TYPE_SUBTITLE) {
    Fail("invalid codec_type of output stream");
  }
}

// Each output stream takes its input's metadata and disposition, then is set up for copy or for
// encoding.
void TEngineState::SetUpOutputStreams() {
  for (auto& op : Map.Outputs) {
    TOutputStream& ost = *op;
    TInputStream& ist = Map.SourceOf(ost);
    ff::av_dict_copy(&ost.St->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
    ost.St->disposition = ist.St->disposition;
    if (ost.StreamCopy) {
      if (ist.St->codecpar->extradata_size < 0) Fail("icodec.extradata_size is invalid (too large)");
      CheckCopyAllowed(ost);
      Outputs.CopyStreamParameters(ost, ist);
      continue;
    }
    ist.DecodingNeeded = true;
    ost.EncodingNeeded = true;
    switch (ost.Kind) {
      case AVMEDIA_TYPE_AUDIO:
        Encode.SetUpAudio(ost);
        break;
      case AVMEDIA_TYPE_VIDEO:
        Pictures.SetUpOutput(ost, ist, Mux.Files()[ost.FileIndex].Ctx->oformat);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        TOutputSetup::SetUpSubtitleEncoding(ost, ist.St->codecpar);
        break;
      default:
        Fail("invalid codec_type of output stream");
    }
    Encode.SetUpPassLog(ost);
  }
}

// Trimmed inputs start where their video can start: a copied video at the key frame at or before
// the mark (nothing before it can be decoded), an encoded one with the picture on screen at the
// mark. The sound starts at the same instant, and the trim's end stays where it was, so the
// recording time grows by what the start moved back.
void TEngineState::AlignTrimStarts() {
  for (const bool copies : {true, false})
    for (auto& op : Map.Outputs) {
      const TInputStream& ist = Map.SourceOf(*op);
      const TInputFile& in = Input.Files()[ist.FileIndex];
      if (op->Kind != AVMEDIA_TYPE_VIDEO || in.StartMark == kNoPts || in.KeyFrameStart || in.PictureStart ||
          Map.Joining)
        continue;
      if (copies != op->StreamCopy || (!copies && !op->EncodingNeeded)) continue;
      const int64_t moved = copies ? Input.AlignStartToKeyFrame(ist.FileIndex, ist.St->index)
                                   : Input.AlignStartToPicture(ist.FileIndex, ist.St->index);
      if (S.RecordingTime != INT64_MAX) S.RecordingTime += moved;
    }
}

void TEngineState::PrepareTranscoding() {
  Input.BuildStreamTable();
  Outputs.CheckOutputsAndMaps();
  Outputs.MapStreams();
  Pictures.Prepare();
  Encode.Prepare();
  SetUpOutputStreams();
  AlignTrimStarts();
  // The thread counts are taken as the run starts (they follow the number of running tasks).
  Encode.OpenEncoders(CodecThreadCount());
  Input.OpenDecoders(DecoderThreadCount());
  Input.SetInitialTimestamps();
  Outputs.ApplyMetadataMaps();
  Outputs.CopyChapters();
  Mux.WriteHeaders();
  LogStreamMapping(Map, S.Verbose);
  Pictures.Start();
}
