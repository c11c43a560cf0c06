/*
 * Presents several files to FFmpeg as one seekable byte stream. Opening records each file's
 * descriptor, start and size in a table, which becomes the opaque state of a custom I/O context.
 * The read and seek callbacks map one overall position to a piece and an offset in it. The table
 * belongs to that context, so CloseSpannedIO frees both and closes the descriptors.
 */
#include "medialib/SpannedIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "medialib/UnicodeIO.h"

namespace {

constexpr int kBufferSize = 64 * 1024;

struct TPiece {
  int Fd = -1;
  int64_t Start = 0;  // offset of the piece's first byte in the whole recording
  int64_t Size = 0;
};

// Pieces lie end to end without gaps. Current may lag behind Position but must not run ahead of
// it, because reading only steps forward through the pieces.
struct TSpannedFile {
  std::vector<TPiece> Pieces;
  size_t Current = 0;    // piece the next read comes from
  int64_t Position = 0;  // in the whole recording

  int64_t TotalSize() const { return Pieces.empty() ? 0 : Pieces.back().Start + Pieces.back().Size; }
  ~TSpannedFile() {
    for (const TPiece& p : Pieces)
      if (p.Fd >= 0) ::close(p.Fd);
  }
};

// One call reads from a single piece, so it may return less than asked: with pieces of 100 and 50
// bytes, position 90 and size 64, it returns 10 bytes; the next call finds nothing left and goes
// on at offset 0 of the second.
int SpannedRead(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<TSpannedFile*>(opaque);
  while (file->Current < file->Pieces.size()) {
    const TPiece& piece = file->Pieces[file->Current];
    const int64_t left = piece.Start + piece.Size - file->Position;
    if (left <= 0) {
      ++file->Current;
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, size));
    const ssize_t n = ::pread(piece.Fd, buffer, want, static_cast<off_t>(file->Position - piece.Start));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    if (n == 0) return AVERROR(EIO);  // the piece shrank since it was opened
    file->Position += n;
    return static_cast<int>(n);
  }
  return AVERROR_EOF;
}

int64_t SpannedSeek(void* opaque, int64_t position, int whence) {
  auto* file = static_cast<TSpannedFile*>(opaque);
  const int64_t total = file->TotalSize();
  // A size query must leave the position alone, so it is answered before anything is changed.
  if (whence & AVSEEK_SIZE) return total;
  whence &= ~AVSEEK_FORCE;
  int64_t target;
  switch (whence) {
    case SEEK_SET:
      target = position;
      break;
    case SEEK_CUR:
      target = file->Position + position;
      break;
    case SEEK_END:
      target = total + position;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  file->Position = target;
  // The search stops at the last piece at the latest, so a target past the end is accepted and the
  // next read reports end of file.
  file->Current = 0;
  while (file->Current + 1 < file->Pieces.size() &&
         target >= file->Pieces[file->Current].Start + file->Pieces[file->Current].Size)
    ++file->Current;
  return target;
}

}  // namespace

bool IsSpannedIO(const AVIOContext* pb) { return pb && pb->read_packet == SpannedRead; }

void CloseSpannedIO(AVIOContext** pb) {
  if (!pb || !*pb) return;
  delete static_cast<TSpannedFile*>((*pb)->opaque);
  // FFmpeg may have replaced the buffer since it was allocated, so the context's current pointer
  // is freed; avio_context_free does not free it.
  ff::av_freep(&(*pb)->buffer);
  ff::avio_context_free(pb);
}

int OpenSpannedInputFormat(AVFormatContext** ic, const std::vector<std::string>& files, const AVInputFormat* fmt,
                           AVDictionary** opts) {
  // For failures before avformat_open_input only, which frees the context itself when it fails.
  auto fail = [ic](int code) {
    if (*ic) ff::avformat_free_context(*ic);
    *ic = nullptr;
    return code;
  };
  if (files.empty()) return fail(AVERROR(EINVAL));
  auto* spanned = new TSpannedFile;
  for (const std::string& name : files) {
    TPiece piece;
    piece.Fd = ::open(FileNameFromFFmpeg(name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (piece.Fd < 0 || ::fstat(piece.Fd, &st) < 0) {
      // Saved first, since close may change errno.
      const int code = AVERROR(errno);
      if (piece.Fd >= 0) ::close(piece.Fd);
      delete spanned;
      return fail(code);
    }
    // Taken before push_back, while the total still covers only the earlier files.
    piece.Start = spanned->TotalSize();
    piece.Size = st.st_size;
    spanned->Pieces.push_back(piece);
  }
  auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kBufferSize));
  AVIOContext* pb =
      buffer ? ff::avio_alloc_context(buffer, kBufferSize, 0, spanned, SpannedRead, nullptr, SpannedSeek) : nullptr;
  if (!pb) {
    ff::av_free(buffer);
    delete spanned;
    return fail(AVERROR(ENOMEM));
  }
  AVFormatContext* ctx = *ic ? *ic : ff::avformat_alloc_context();
  if (!ctx) {
    CloseSpannedIO(&pb);
    return AVERROR(ENOMEM);
  }
  // Set before opening, so that FFmpeg reads through it instead of opening the url itself.
  ctx->pb = pb;
  // The first file's name stands for the recording in the context and in FFmpeg's messages.
  const std::string url = FileNameForFFmpeg(files.front());
  const int result = ff::avformat_open_input(&ctx, url.c_str(), fmt, opts);
  if (result < 0) {
    // FFmpeg freed the context but leaves a caller's I/O context alone.
    CloseSpannedIO(&pb);
    *ic = nullptr;
    return result;
  }
  *ic = ctx;
  return 0;
}
