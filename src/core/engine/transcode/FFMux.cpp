/*
 * Takes encoded packets to the output files. Files are appended during set-up, and stream records
 * refer to them by position in FFiles; after that come headers, packets, trailers and closing, in
 * this order. The flags and the packet count in each record note how far a file got, and the later
 * steps act on them, so a file without a header gets no trailer. Library errors leave through
 * Fail, except on closing, where the first one is returned as text so that the remaining files are
 * still closed.
 */
#include "engine/transcode/FFMux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "medialib/UnicodeIO.h"
#include "probe/RecordingDate.h"

namespace engine {

TOutputFile& TMuxer::AddFile(AVFormatContext* oc, const std::string& fileName) {
  FFiles.push_back(TOutputFile{});
  FFiles.back().Ctx = oc;
  FFiles.back().FileName = fileName;
  return FFiles.back();
}

// The record is copied before it is popped, because its context, IO and options still have to be
// released. The file on disk is deleted only if its IO was opened, so an earlier failure leaves an
// existing file of that name alone.
void TMuxer::DropLastFile() {
  TOutputFile of = FFiles.back();
  FFiles.pop_back();
  if (of.IoOpen) {
    CloseOutputIO(of.Ctx);
    std::remove(of.FileName.c_str());
  }
  ff::av_dict_free(&of.FormatOpts);
  ff::avformat_free_context(of.Ctx);
}

void TMuxer::WriteHeaders() {
  for (size_t o = 0; o < FFiles.size(); ++o) {
    TOutputFile& of = FFiles[o];
    const int ret = ff::avformat_write_header(of.Ctx, &of.FormatOpts);
    if (ret < 0) {
      Log(AV_LOG_ERROR, "%s\n", ErrorText(ret).c_str());
      Fail(Format("Could not write header for output file #%d (incorrect codec parameters ?)", static_cast<int>(o)));
    }
    of.HeaderWritten = true;
    if (std::strcmp(of.Ctx->oformat->name, "rtp") == 0) {
      char sdp[2048];
      AVFormatContext* list[1] = {of.Ctx};
      ff::av_sdp_create(list, 1, sdp, sizeof sdp);
      Log(AV_LOG_INFO, "SDP:\r\n%s\n", sdp);
    }
  }
}

void TMuxer::Write(TOutputStream& ost, AVPacket* pkt) {
  TOutputFile& of = FFiles[ost.FileIndex];
  // The stream index is set last, just before the muxer, so packets made by a filter carry it too.
  auto write = [&](AVPacket* p) {
    p->stream_index = ost.Index;
    const int ret = ff::av_interleaved_write_frame(of.Ctx, p);
    if (ret < 0) Fail("av_interleaved_write_frame(): " + ErrorText(ret));
    ++of.PacketsWritten;
  };
  if (ost.Bsfs.empty()) {
    write(pkt);
    return;
  }
  // Bitstream filters run in order; each may give zero or more packets. A packet a filter
  // refuses goes on as it came in.
  std::vector<PacketPtr> stage;
  stage.push_back(NewPacket());
  if (ff::av_packet_ref(stage.back().get(), pkt) < 0) Fail("av_packet_ref failed");
  for (const BsfPtr& filter : ost.Bsfs) {
    AVBSFContext* bsf = filter.get();
    auto failed = [&] {
      return Format("%s failed for stream %d, codec %s", bsf->filter->name, ost.Index,
                    ost.Codec ? ost.Codec->name : "copy");
    };
    // A filter is initialised at its first packet, because writing the header may still change the
    // stream's time base. Once both fields are filled the block is skipped.
    if (!bsf->par_in->codec_id || !bsf->time_base_in.den) {
      ff::avcodec_parameters_copy(bsf->par_in, ost.St->codecpar);
      bsf->time_base_in = ost.St->time_base;
      if (ff::av_bsf_init(bsf) < 0) Fail(failed());
    }
    std::vector<PacketPtr> next;
    for (PacketPtr& p : stage) {
      // Sending hands the packet's contents to the filter, so a second reference is kept to pass
      // on if the filter fails.
      PacketPtr original = NewPacket();
      if (ff::av_packet_ref(original.get(), p.get()) < 0) Fail("av_packet_ref failed");
      int ret = ff::av_bsf_send_packet(bsf, p.get());
      const bool taken = ret >= 0;
      while (ret >= 0) {
        PacketPtr out = NewPacket();
        ret = ff::av_bsf_receive_packet(bsf, out.get());
        if (ret >= 0) next.push_back(std::move(out));
      }
      // After an accepted packet, EAGAIN (the filter wants more input) and EOF are the normal ends
      // of the loop, not errors.
      if (taken && (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)) continue;
      const std::string msg = failed() + ": " + ErrorText(ret);
      if (S.ExitOnError) Fail(msg);
      Log(AV_LOG_ERROR, "%s\n", msg.c_str());
      next.push_back(std::move(original));
    }
    stage.swap(next);
  }
  for (PacketPtr& p : stage) write(p.get());
}

int64_t TMuxer::FirstFileSize() const {
  const AVFormatContext* oc = FFiles.empty() ? nullptr : FFiles[0].Ctx;
  if (!oc || !oc->pb) return 0;
  int64_t total = ff::avio_size(oc->pb);
  if (total < 0) total = ff::avio_seek(oc->pb, 0, SEEK_CUR);
  return total < 0 ? 0 : total;
}

std::optional<int64_t> TMuxer::FirstFilePosition() const {
  if (FFiles.empty() || !FFiles[0].Ctx->pb) return std::nullopt;
  return ff::avio_seek(FFiles[0].Ctx->pb, 0, SEEK_CUR);
}

void TMuxer::WriteTrailers() {
  for (TOutputFile& of : FFiles) {
    if (!of.HeaderWritten || of.TrailerWritten) continue;
    const int ret = ff::av_write_trailer(of.Ctx);
    // Set before the result is checked, so a failed trailer is not written again by a later call.
    of.TrailerWritten = true;
    if (ret < 0) Fail(ErrorText(ret));
  }
}

int TMuxer::FirstEmptyFile() const {
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (FFiles[i].HeaderWritten && FFiles[i].PacketsWritten == 0) return static_cast<int>(i);
  return -1;
}

std::string TMuxer::CloseFiles() {
  std::string closeError;
  for (TOutputFile& of : FFiles) {
    if (of.IoOpen && of.Ctx) {
      // A write error that only shows when the last buffer is flushed still fails the task.
      if (CloseOutputIO(of.Ctx) < 0 && closeError.empty()) closeError = "Could not finish writing " + of.FileName;
      of.IoOpen = false;
      // A file of size 0, or one that got a header but no packet, holds no media: remove it.
      struct stat sb {};
      if (::stat(of.FileName.c_str(), &sb) == 0 && (sb.st_size == 0 || (of.HeaderWritten && of.PacketsWritten == 0)))
        ::unlink(of.FileName.c_str());
      else if (of.TrailerWritten && of.FileTime != 0)
        SetFileTime(of.FileName, of.FileTime);
    }
    ff::av_dict_free(&of.FormatOpts);
    if (of.Ctx) ff::avformat_free_context(of.Ctx);
    of.Ctx = nullptr;
  }
  FFiles.clear();
  return closeError;
}

}  // namespace engine
