// The decoder component: opens one media file, reports its container, streams and metadata as a
// record and as a text report, and decodes the first picture of a video stream into a 24-bit
// bitmap. The task list probes every added file with it (format check, duration, size, frame
// size, thumbnail); the information window shows its report; the player and the engine attach a
// context they already opened to get the same report without opening the file twice.
//
// Threads: one thread at a time (the task list probes with it on a worker thread, then hands it
// to the main thread). Codec opening and closing and stream probing run under the process-wide
// codec lock.
// Failures are reported through LastErrorMessage() and the logger, never by exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "medialib/Bitmap.h"
#include "medialib/FFBaseComponent.h"
#include "probe/RecordingDate.h"

struct TBitmapConverter;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// What the container says about itself (GetFileStreamInfo).
struct TFileStreamInfo {
  int64_t StartTime = -1;  // microseconds; -1 unknown
  int64_t Duration = -1;   // microseconds; -1 unknown
  int BitRate = -1;        // bits per second; 0 or less = unknown
  int64_t TimeStamp = -1;  // creation time, seconds since 1970-01-01 UTC; 0 = none
  int Year = -1;
  int Track = -1;
  std::string Title, Author, Copyright, Comment, Album, Genre;
};

// Probing and reporting.
class TCustomDecoder : public TFFBaseComponent {
 public:
  TCustomDecoder();
  ~TCustomDecoder() override;

  // Opens and scans `fileName` (UTF-8 path); `formatName` forces an input format ('' = probe).
  // False with LastErrorMessage set when the libraries are missing or the file cannot be read.
  bool LoadFile(const std::string& fileName, const std::string& formatName = "");
  // Takes a context opened by someone else (player, engine) without owning it; nullptr only
  // detaches. False (nothing attached) when the libraries are not loaded.
  virtual bool AttachFormatContext(AVFormatContext* context);
  // Closes an owned context, forgets an attached one; all stream fields return to -1.
  virtual void CloseFile();

  // The open file's name as given to LoadFile (UTF-8); '' and "file not loaded." without one.
  std::string FileName();
  // The information report, every line ended by CR LF; '' and "file not loaded." without a file.
  std::string GetFileInfoText();
  void GetFileStreamInfo(TFileStreamInfo& info);
  // The camcorder's recording date of the open file (Valid is false without one); the file is
  // scanned on the first call after it was opened.
  const TRecordingDate& RecordingDate();

  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  AVFormatContext* FormatContext() const { return FFormatContext; }
  bool OwnsContext() const { return FOwnsContext; }
  const std::string& ForcedFormatName() const { return FForcedFormatName; }
  int64_t FileSize() const { return FFileSize; }
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

 protected:
  // Fills the stream fields from the context (all -1 without one).
  virtual void ReadStreamInfo();
  // Logs `message` at an FFmpeg level number (16 error, 24 warning, 32 info) and stores it.
  void SetError(int ffmpegLevel, const std::string& message);
  // Stores `message` as LastErrorMessage without logging it.
  void StoreError(const std::string& message) { FLastErrorMessage = message; }
  // False with LastErrorMessage "LibAV... not loaded." when one of the decoder's libraries is missing.
  bool CheckLibraries();
  std::string StreamLine(int index);

  AVFormatContext* FFormatContext = nullptr;
  bool FOwnsContext = false;
  std::string FLastErrorMessage;
  std::string FForcedFormatName;
  int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1;
  int FFirstVideoStreamIndex = -1;
  int FFirstSubtitleStreamIndex = -1;
  TRecordingDate FRecordingDate;
  bool FRecordingDateRead = false;
};

// Adds decoding of one picture of a video stream and its conversion to a 24-bit bitmap.
class TFFDecoder : public TCustomDecoder {
 public:
  TFFDecoder();
  ~TFFDecoder() override;

  void CloseFile() override;

  // Decodes the next complete picture of `streamIndex` (-1: the current or first video stream)
  // and keeps a copy of it. The first call after LoadFile gives the stream's first picture.
  bool DecodeNextFrame(int streamIndex = -1);
  // Copies the kept picture, converted to BGR24, into `bitmap` (resized to the picture, 24 bits).
  bool GetBitmap(TBitmap& bitmap);
  // The same, scaled down keeping its shape to fit in maxWidth x maxHeight when it is larger.
  bool GetBitmap(TBitmap& bitmap, int maxWidth, int maxHeight);
  // Frees what decoding holds (the codec with its pictures, the kept picture, the converter's
  // buffers, the packets read ahead while probing) and keeps the file open with its streams: a
  // task row keeps its decoder for the row's life, tens of megabytes each for 1080 sources
  // otherwise. The next DecodeNextFrame starts again from the file's first picture.
  void ReleaseDecoding();

  int CurrentStreamIndex() const { return FCurrentStreamIndex; }
  bool EndOfStream() const { return FEndOfStream; }
  bool PictureReady() const { return FPictureReady; }
  int PicturePixelFormat() const { return FPicturePixelFormat; }
  int PictureWidth() const { return FPictureWidth; }
  int PictureHeight() const { return FPictureHeight; }
  bool PictureKeyFrame() const { return FPictureKeyFrame; }
  uint8_t PictureType() const { return FPictureType; }
  // Microseconds from the stream's start time; AV_NOPTS_VALUE when unknown.
  int64_t PicturePTS() const { return FPicturePTS; }
  int64_t PacketDTS() const { return FPacketDTS; }
  int64_t PacketPTS() const { return FPacketPTS; }
  int PacketStreamIndex() const { return FPacketStreamIndex; }
  int64_t FilePosition() const { return FFilePosition; }
  int64_t PreviousPicturePTS() const { return FPreviousPicturePTS; }
  int64_t PreviousFilePosition() const { return FPreviousFilePosition; }
  // The kept picture's planes (valid while PictureReady).
  uint8_t* const* PictureData() const { return FPictureData; }
  const int* PictureLineSize() const { return FPictureLineSize; }

 protected:
  void ReadStreamInfo() override;

 private:
  void ResetPicture();  // picture fields back to empty; known values move to Previous*
  void ResetState();    // everything back to the no-file state
  void CloseCodec();
  bool OpenCodec(int streamIndex);
  bool ReceivePicture();  // takes one decoded frame from the codec when it has one
  void KeepPicture(const AVFrame* frame);

  AVCodecContext* FVideoCodecContext = nullptr;
  int FCodecStreamIndex = -1;                    // stream FVideoCodecContext decodes
  std::unique_ptr<TBitmapConverter> FConverter;  // kept picture -> 24-bit bitmap; buffers reused
  int FCurrentStreamIndex = -1;
  bool FEndOfStream = false;
  bool FDraining = false;  // the end of the input was sent to the codec
  int FPicturePixelFormat = -1;
  int FPictureWidth = -1;
  int FPictureHeight = -1;
  bool FPictureKeyFrame = false;
  uint8_t FPictureType = 0;
  int64_t FPicturePTS;
  int64_t FPacketDTS;
  int64_t FPacketPTS;
  int FPacketStreamIndex = -1;
  int64_t FFilePosition = -1;
  int64_t FDecodePosition = -1;  // input position at the start of the current decode call
  bool FPictureReady = false;
  uint8_t* FPictureData[4] = {};
  int FPictureLineSize[4] = {};
  uint8_t* FPictureBuffer = nullptr;  // av_malloc'ed; grows, never shrinks
  int FPictureBufferSize = 0;
  int64_t FPreviousPicturePTS;
  int64_t FPreviousFilePosition = -1;
  AVFrame* FFrame = nullptr;
  AVPacket* FPacket = nullptr;
  bool FPacketPending = false;  // FPacket was refused with EAGAIN and is sent again first
  int64_t FLastPacketPTS;       // time stamps of the last packet given to the codec
  int64_t FLastPacketDTS;
  int FLastPacketFlags = 0;
};
