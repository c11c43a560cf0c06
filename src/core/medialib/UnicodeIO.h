// File names for FFmpeg and the "unicode:utf8:" addresses.
//
// A file name that the locale's character set (the "system code page") cannot represent reaches
// FFmpeg as "unicode:utf8:" + name. FFmpeg has no such protocol, so these addresses are opened
// here through an AVIOContext of our own over POSIX file I/O; plain names and protocol addresses
// go to FFmpeg's own I/O. The decoder, the player and the engine open and close their format
// contexts through these functions so both kinds work alike.
//
// File names are UTF-8 std::strings holding the file system's bytes. Any thread; each call works
// on its own data.
#pragma once

#include <string>

#include "medialib/FFApi.h"

// Protocol names passed to FFmpeg unchanged, as one text.
inline constexpr const char* kPassThroughProtocols = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
inline constexpr const char* kUnicodeUrlPrefix = "unicode:utf8:";

// Character set of the environment's locale (LC_ALL, LC_CTYPE, LANG), e.g. "UTF-8" or
// "ANSI_X3.4-1968" under LANG=C. Looked up again when those variables change.
std::string SystemCodePage();

// True when `name` needs the unicode address: it is no pass-through protocol address and some
// character has no form in `codePage` (default: SystemCodePage()).
bool NeedsUnicodeProtocol(const std::string& name);
bool NeedsUnicodeProtocol(const std::string& name, const std::string& codePage);

// A relative file name whose first part holds a ':' ("12:30.mts") would read as an address of
// protocol "12": it gets a "./" in front. Pass-through protocol addresses and other names are
// returned unchanged.
std::string FileNameAsPath(const std::string& name);
// The text to hand to FFmpeg for a file name: the unicode address when needed, else the name
// (as FileNameAsPath gives it).
std::string FileNameForFFmpeg(const std::string& name);
// At least 14 bytes, starting with "unicode:utf8:".
bool IsUnicodeUrl(const std::string& text);
// The file name behind a text FFmpeg holds (a unicode address or a plain name).
std::string FileNameFromFFmpeg(const std::string& text);

// Opens an input: for unicode addresses over our own I/O, else with avformat_open_input.
// `*ic` may hold a context allocated by the caller (e.g. with an interrupt callback) or nullptr.
// Returns 0 or an FFmpeg error code; on failure *ic is nullptr. Close with CloseInputFormat.
int OpenInputFormat(AVFormatContext** ic, const std::string& url, const AVInputFormat* fmt, AVDictionary** opts);
void CloseInputFormat(AVFormatContext** ic);

// Opens oc->pb for writing `url` (nothing for AVFMT_NOFILE muxers). For unicode addresses it
// also sets AVFMT_FLAG_CUSTOM_IO and io_open/io_close2, so muxers that reopen their file (mp4
// faststart) reach it too. Returns 0 or an FFmpeg error code. Close with CloseOutputIO after
// av_write_trailer; it returns the first write/close error.
int OpenOutputIO(AVFormatContext* oc, const std::string& url);
int CloseOutputIO(AVFormatContext* oc);

// A stand-alone I/O context for `url` with AVIO_FLAG_READ / WRITE / READ_WRITE.
int OpenUrlIO(AVIOContext** pb, const std::string& url, int flags);
int CloseUrlIO(AVIOContext** pb);
// True for I/O contexts made here for unicode addresses.
bool IsUnicodeIO(const AVIOContext* pb);
