/*
 * Gives FFmpeg access to files whose names the locale's character set cannot hold, by wrapping a
 * POSIX descriptor in an AVIOContext. A name is tested by a round trip through iconv and, if that
 * fails, gets the unicode prefix, which OpenUnicodeFile strips again before it opens the file. The
 * closing functions recognise such a context by its callbacks and otherwise fall through to
 * FFmpeg's own close. Format contexts opened for these addresses also get hooks for further files,
 * while the hooks they replace are kept in two process-wide atomics for plain addresses.
 */
#include "medialib/UnicodeIO.h"

#include "medialib/SpannedIO.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Follows the C library's precedence: LC_ALL hides LC_CTYPE, which hides LANG. An empty value
// counts as unset, so an empty LC_ALL with LANG=de_DE.UTF-8 gives "de_DE.UTF-8".
std::string LocaleKey() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return "C";
}

std::string LookUpCodePage(const std::string& key) {
  // The empty name makes newlocale read the environment itself, so the answer does not depend on
  // setlocale and the process's global locale stays untouched.
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    if (!codeset.empty()) return codeset;
  }
  // A locale that is not installed: judge by its name, as the C library would fall back to C.
  std::string lower;
  // Without the cast, bytes from 0x80 up could reach tolower as negative values, which is
  // undefined.
  for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos) return "UTF-8";
  return "ANSI_X3.4-1968";
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Converts `text` from one character set to another; false when some character has no form.
bool Convert(const std::string& text, const char* from, const char* to, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four output bytes per input byte plus 16 spare: a 3-byte name gets 28. If that were still too
  // little, iconv would fail and the name would count as not convertible.
  out.assign(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  // The second call, with null input, writes the closing shift sequence of stateful character
  // sets. It goes on from the same dst and outLeft, so those bytes are part of the final size.
  const std::size_t result = iconv(cd, &in, &inLeft, &dst, &outLeft);
  const bool ok = result != static_cast<std::size_t>(-1) && inLeft == 0 &&
                  iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  // iconv counts characters it had to approximate; any such count means a lossy conversion.
  if (!ok || result != 0) return false;
  out.resize(out.size() - outLeft);
  return true;
}

// ---- our own I/O over a file descriptor -------------------------------------------------

constexpr int kIOBufferSize = 64 * 1024;

// One per open context, held in its opaque pointer; CloseUnicodeFile closes fd and deletes it.
struct TUnicodeFile {
  int fd = -1;
  int error = 0;  // first write error (an FFmpeg code), reported again at close
};

// Returns short reads as they come. End of file must be AVERROR_EOF, as FFmpeg does not take 0 for
// it; a read broken off by a signal is repeated.
int UnicodeRead(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<TUnicodeFile*>(opaque);
  for (;;) {
    const ssize_t n = ::read(file->fd, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

// Loops until the whole block is out, as write may take only part: if 4096 of 65536 bytes go
// through, the next call starts at offset 4096 with 61440 left.
int UnicodeWrite(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<TUnicodeFile*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(file->fd, buffer + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = AVERROR(errno);
      if (!file->error) file->error = error;
      return error;
    }
    done += static_cast<int>(n);
  }
  return done;
}

std::int64_t UnicodeSeek(void* opaque, std::int64_t position, int whence) {
  auto* file = static_cast<TUnicodeFile*>(opaque);
  // A size query must leave the file position alone, hence fstat instead of a seek to the end.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(file->fd, &st) < 0) return AVERROR(errno);
    return st.st_size;
  }
  // AVSEEK_FORCE is an FFmpeg hint bit; lseek would reject a whence that still holds it.
  whence &= ~AVSEEK_FORCE;
  const off_t result = ::lseek(file->fd, static_cast<off_t>(position), whence);
  return result < 0 ? AVERROR(errno) : static_cast<std::int64_t>(result);
}

int OpenUnicodeFile(AVIOContext** pb, const std::string& url, int flags) {
  *pb = nullptr;
  const std::string name = FileNameFromFFmpeg(url);
  int mode = O_RDONLY;
  // Tested first because AVIO_FLAG_READ_WRITE contains the write bit and would otherwise match the
  // write-only branch. Both writing modes empty an existing file.
  if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
    mode = O_RDWR | O_CREAT | O_TRUNC;
  else if (flags & AVIO_FLAG_WRITE)
    mode = O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = ::open(name.c_str(), mode | O_CLOEXEC, 0666);
  if (fd < 0) return AVERROR(errno);

  auto* file = new TUnicodeFile;
  file->fd = fd;
  auto* buffer = static_cast<unsigned char*>(ff::av_malloc(kIOBufferSize));
  const bool writable = (flags & AVIO_FLAG_WRITE) != 0;
  // Flags with neither bit count as reading, in step with the O_RDONLY default above.
  const bool readable = (flags & AVIO_FLAG_READ) != 0 || !writable;
  AVIOContext* ctx =
      buffer ? ff::avio_alloc_context(buffer, kIOBufferSize, writable ? 1 : 0, file, readable ? UnicodeRead : nullptr,
                                      writable ? UnicodeWrite : nullptr, UnicodeSeek)
             : nullptr;
  // On failure nothing has taken ownership yet, so buffer, descriptor and file record are released
  // here; av_free accepts a null buffer.
  if (!ctx) {
    ff::av_free(buffer);
    ::close(fd);
    delete file;
    return AVERROR(ENOMEM);
  }
  *pb = ctx;
  return 0;
}

// Needs a non-null context made by OpenUnicodeFile. The flush comes first, since buffered bytes
// may still fail to be written; only then are the errors read, the earliest write error winning
// over a failed close. The context is freed and *pb set to null even when an error is returned.
int CloseUnicodeFile(AVIOContext** pb) {
  AVIOContext* ctx = *pb;
  auto* file = static_cast<TUnicodeFile*>(ctx->opaque);
  if (ctx->write_flag) ff::avio_flush(ctx);
  int result = file->error ? file->error : (ctx->error < 0 ? ctx->error : 0);
  if (::close(file->fd) < 0 && result == 0) result = AVERROR(errno);
  delete file;
  ff::av_freep(&ctx->buffer);  // FFmpeg may have replaced the buffer we gave it
  ff::avio_context_free(pb);
  return result;
}

// ---- io_open / io_close2 for muxers and demuxers that open further files -------------------

using TIoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
using TIoClose2 = int (*)(AVFormatContext*, AVIOContext*);
// Shared by all hooked contexts of the process and null until InstallIoHooks finds a hook to keep;
// atomic because contexts may be opened on several threads.
std::atomic<TIoOpen> gDefaultIoOpen{nullptr};
std::atomic<TIoClose2> gDefaultIoClose2{nullptr};

int UnicodeIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  if (url && IsUnicodeUrl(url)) return OpenUnicodeFile(pb, url, flags);
  if (TIoOpen fallback = gDefaultIoOpen.load()) return fallback(s, pb, url, flags, options);
  return ff::avio_open2(pb, url, flags, &s->interrupt_callback, options);
}

int UnicodeIoClose2(AVFormatContext* s, AVIOContext* pb) {
  if (!pb) return 0;
  if (IsUnicodeIO(pb)) return CloseUnicodeFile(&pb);
  if (TIoClose2 fallback = gDefaultIoClose2.load()) return fallback(s, pb);
  return ff::avio_close(pb);
}

// The comparisons keep our own hooks from being stored as their own fallback, which would recurse
// without end when a context is hooked twice.
void InstallIoHooks(AVFormatContext* ctx) {
  if (ctx->io_open && ctx->io_open != UnicodeIoOpen) gDefaultIoOpen = ctx->io_open;
  if (ctx->io_close2 && ctx->io_close2 != UnicodeIoClose2) gDefaultIoClose2 = ctx->io_close2;
  ctx->io_open = UnicodeIoOpen;
  ctx->io_close2 = UnicodeIoClose2;
}

}  // namespace

// The mutex guards the cached pair of key and code page; the result is a copy, so a later lookup
// cannot change it under the caller.
std::string SystemCodePage() {
  static std::mutex mutex;
  static std::string key;
  static std::string codePage;
  std::lock_guard lock(mutex);
  std::string current = LocaleKey();
  if (codePage.empty() || current != key) {
    key = current;
    codePage = LookUpCodePage(current);
  }
  return codePage;
}

bool NeedsUnicodeProtocol(const std::string& name) {
  if (IsAscii(name)) return false;
  return NeedsUnicodeProtocol(name, SystemCodePage());
}

bool NeedsUnicodeProtocol(const std::string& name, const std::string& codePage) {
  if (auto colon = name.find(':'); colon != std::string::npos) {
    // The colons on both sides force a whole-word match: "tcp:" is found as ":tcp:", while "cp:"
    // looks for ":cp:" and finds nothing.
    const std::string protocol = ":" + name.substr(0, colon) + ":";
    if (std::strstr(kPassThroughProtocols, protocol.c_str())) return false;
  }
  if (IsAscii(name)) return false;
  std::string narrow;
  std::string back;
  if (!Convert(name, "UTF-8", codePage.c_str(), narrow)) return true;
  if (!Convert(narrow, codePage.c_str(), "UTF-8", back)) return true;
  // A conversion can succeed and still alter the name, so only an identical way back proves that
  // the code page holds it.
  return back != name;
}

std::string FileNameAsPath(const std::string& name) {
  const auto colon = name.find(':');
  // A '/' before the colon already marks a path, as in "dir/12:30.mts". Without any '/', find
  // gives npos, which is never below the colon's position.
  if (colon == std::string::npos || name.front() == '/' || name.find('/') < colon) return name;
  if (std::strstr(kPassThroughProtocols, (":" + name.substr(0, colon) + ":").c_str())) return name;
  return "./" + name;
}

std::string FileNameForFFmpeg(const std::string& name) {
  // The name's bytes are what the file system knows; they go to FFmpeg unchanged.
  return NeedsUnicodeProtocol(name) ? kUnicodeUrlPrefix + name : FileNameAsPath(name);
}

// The prefix has 13 characters, so 14 demands at least one byte of file name after it.
bool IsUnicodeUrl(const std::string& text) { return text.size() >= 14 && text.compare(0, 13, kUnicodeUrlPrefix) == 0; }

std::string FileNameFromFFmpeg(const std::string& text) {
  if (!IsUnicodeUrl(text)) return text;
  return text.substr(13);
}

// Either callback is enough, as a write-only context has no read callback and a read-only one no
// write callback.
bool IsUnicodeIO(const AVIOContext* pb) {
  return pb && (pb->read_packet == UnicodeRead || pb->write_packet == UnicodeWrite);
}

int OpenUrlIO(AVIOContext** pb, const std::string& url, int flags) {
  if (IsUnicodeUrl(url)) return OpenUnicodeFile(pb, url, flags);
  return ff::avio_open2(pb, url.c_str(), flags, nullptr, nullptr);
}

int CloseUrlIO(AVIOContext** pb) {
  if (!pb || !*pb) return 0;
  if (IsUnicodeIO(*pb)) return CloseUnicodeFile(pb);
  return ff::avio_closep(pb);
}

int OpenInputFormat(AVFormatContext** ic, const std::string& url, const AVInputFormat* fmt, AVDictionary** opts) {
  if (!IsUnicodeUrl(url)) return ff::avformat_open_input(ic, url.c_str(), fmt, opts);
  AVIOContext* pb = nullptr;
  if (int result = OpenUnicodeFile(&pb, url, AVIO_FLAG_READ); result < 0) {
    // Matches avformat_open_input, which also frees the caller's context when it fails.
    if (*ic) ff::avformat_free_context(*ic);
    *ic = nullptr;
    return result;
  }
  AVFormatContext* ctx = *ic ? *ic : ff::avformat_alloc_context();
  if (!ctx) {
    CloseUnicodeFile(&pb);
    return AVERROR(ENOMEM);
  }
  // With pb set beforehand, avformat_open_input reads through it and sets AVFMT_FLAG_CUSTOM_IO,
  // the flag CloseInputFormat tests.
  ctx->pb = pb;
  InstallIoHooks(ctx);
  const int result = ff::avformat_open_input(&ctx, url.c_str(), fmt, opts);
  if (result < 0) {
    // FFmpeg freed the context but leaves a caller's I/O context alone.
    CloseUnicodeFile(&pb);
    *ic = nullptr;
    return result;
  }
  *ic = ctx;
  return 0;
}

void CloseInputFormat(AVFormatContext** ic) {
  if (!ic || !*ic) return;
  // Kind and pointer are noted first because avformat_close_input frees the context. It leaves
  // custom I/O open, which is closed afterwards, when the demuxer no longer needs it.
  AVIOContext* pb = (*ic)->pb;
  const bool ours = IsUnicodeIO(pb) && ((*ic)->flags & AVFMT_FLAG_CUSTOM_IO);
  const bool spanned = IsSpannedIO(pb) && ((*ic)->flags & AVFMT_FLAG_CUSTOM_IO);
  ff::avformat_close_input(ic);
  if (ours) CloseUnicodeFile(&pb);
  if (spanned) CloseSpannedIO(&pb);
}

int OpenOutputIO(AVFormatContext* oc, const std::string& url) {
  if (oc->oformat && (oc->oformat->flags & AVFMT_NOFILE)) return 0;
  if (!IsUnicodeUrl(url))
    return ff::avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, nullptr);
  if (int result = OpenUnicodeFile(&oc->pb, url, AVIO_FLAG_WRITE); result < 0) return result;
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  InstallIoHooks(oc);
  return 0;
}

// A second call returns 0, since closing sets oc->pb to null.
int CloseOutputIO(AVFormatContext* oc) {
  if (!oc || !oc->pb) return 0;
  if (IsUnicodeIO(oc->pb)) return CloseUnicodeFile(&oc->pb);
  if (oc->oformat && (oc->oformat->flags & AVFMT_NOFILE)) return 0;
  return ff::avio_closep(&oc->pb);
}
