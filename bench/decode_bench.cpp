// quorvel-bench-decode FILE.gz: how fast each gzip library Debian packages turns FILE into
// its text: ISA-L and zlib through the streaming decoder that opening uses (into an
// unnamed temporary file, as opening does), and libdeflate, which decodes whole buffers
// only, from the file read whole into memory to a buffer of the text's size.
#include <libdeflate.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvel/core/read/decode_source.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

void report(const char* name, double seconds, std::size_t text_bytes) {
  std::printf("%-10s %8.3f s  %8.1f MB/s of text\n", name, seconds,
              static_cast<double>(text_bytes) / 1e6 / seconds);
}

// libdeflate over every member, the file and the text each in one buffer.
void libdeflate_whole(const std::string& path) {
  const auto began = Clock::now();
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
  // The last member's trailer gives its size modulo 4 GiB; room for a single-member file.
  std::size_t room = 1ull << 20;
  if (file.size() >= 4) {
    std::uint32_t last = 0;
    std::memcpy(&last, file.data() + file.size() - 4, 4);
    room = last + (1ull << 20);
  }
  std::vector<char> text(room);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  while (in_at < file.size()) {
    std::size_t used = 0;
    std::size_t made = 0;
    const auto rc =
        libdeflate_gzip_decompress_ex(d, file.data() + in_at, file.size() - in_at,
                                      text.data() + out_at, text.size() - out_at, &used, &made);
    if (rc != LIBDEFLATE_SUCCESS) {
      std::printf("libdeflate: failed (%d): needs the text's size ahead\n", static_cast<int>(rc));
      libdeflate_free_decompressor(d);
      return;
    }
    in_at += used;
    out_at += made;
  }
  libdeflate_free_decompressor(d);
  report("libdeflate", seconds_since(began), out_at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-bench-decode FILE.gz\n");
    return 2;
  }
  const std::string path = argv[1];
  for (const auto& [name, engine] : {std::pair{"isa-l", quorvel::GzipEngine::Isal},
                                     std::pair{"zlib", quorvel::GzipEngine::Zlib}}) {
    quorvel::DecodeOptions options = quorvel::default_decode_options();
    options.gzip = engine;
    const auto began = Clock::now();
    auto opened = quorvel::open_source(path, options, {});
    const double seconds = seconds_since(began);
    if (const auto* source = std::get_if<quorvel::OpenedSource>(&opened)) {
      report(name, seconds, source->map.size());
    } else {
      std::printf("%s: failed\n", name);
    }
  }
  libdeflate_whole(path);
  return 0;
}
