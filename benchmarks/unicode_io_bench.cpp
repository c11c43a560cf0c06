// Demuxes one file to the end through its plain name and through its "unicode:utf8:" address
// (our own I/O) and prints packets, bytes and MB/s for each. Usage: unicode_io_bench FILE [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/UnicodeIO.h"

// Reads a file's packets without decoding them, so the time covers opening, demuxing and closing.
// Main calls Demux several times for each address and keeps the fastest round. The counts restart
// in each call, so the printed ones come from the last round. A negative return means the open
// failed, and main then exits with 1.
static double Demux(const std::string& url, long& packets, long long& bytes) {
  const auto start = std::chrono::steady_clock::now();
  AVFormatContext* ic = nullptr;
  if (OpenInputFormat(&ic, url, nullptr, nullptr) < 0) return -1;
  AVPacket* pkt = ff::av_packet_alloc();
  packets = 0;
  bytes = 0;
  while (ff::av_read_frame(ic, pkt) >= 0) {
    ++packets;
    bytes += pkt->size;
    // av_read_frame hands over a reference to the packet's data; without this release every packet
    // read would leak its buffer.
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  CloseInputFormat(&ic);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string file = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!FFLoader().LoadLibraries({TLibrary::avutil, TLibrary::swresample, TLibrary::avcodec, TLibrary::avformat})) {
    std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
    return 1;
  }
  ff::av_log_set_level(AV_LOG_ERROR);
  for (const std::string& url : {file, std::string(kUnicodeUrlPrefix) + file}) {
    double best = 1e9;
    long packets = 0;
    long long bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      const double t = Demux(url, packets, bytes);
      if (t < 0) return 1;
      if (t < best) best = t;
    }
    // Payload leaves out container overhead: 50,000,000 bytes in a best time of 0.5 s prints 100
    // MB/s.
    std::printf("%-8s packets=%ld payload=%lld bytes best=%.3f s  %.0f MB/s of payload\n",
                IsUnicodeUrl(url) ? "unicode" : "plain", packets, bytes, best, static_cast<double>(bytes) / best / 1e6);
  }
  return 0;
}
