/*
 * Builds PNG files in memory, byte by byte, without a compression library. sim_png asks a callback
 * for each pixel, collects the rows, wraps them with zlib_stored and writes the signature and
 * three chunks in the order PNG demands. The icon and the backdrop are just callbacks handed to
 * it. Two checksums are involved: a CRC-32 over each chunk and an Adler-32 over the uncompressed
 * rows.
 */
#include "tests/sim/sim_png.h"

#include <string>

namespace phone_sim {
namespace {

// The largest stored deflate block.
constexpr std::size_t stored_block = 65535;

// Table-driven CRC-32, low bit first. The value is inverted on entry and exit, so a finished
// result can be passed back as crc to continue over more data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Both sums are reduced at each byte, so they cannot overflow. A single byte 1 gives a = 2 and b =
// 2, hence 0x00020002.
std::uint32_t adler32(const plist::Data& data) {
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void put32(plist::Data& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Length, type, data, and the CRC of type and data.
void chunk(plist::Data& out, std::string_view type, const plist::Data& data) {
  // The length counts the data alone; start is taken after it so that the CRC leaves the length
  // out.
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks: the 2-byte header (no compression, no
// dictionary), blocks of a final-flag byte, LEN and its complement
// (little-endian), the bytes, then the big-endian Adler-32 of the input.
plist::Data zlib_stored(const plist::Data& raw) {
  plist::Data out = {0x78, 0x01};
  std::size_t at = 0;
  // The loop body runs once even for empty input, since a deflate stream needs a final block.
  // 70000 bytes would give blocks of 65535 and 4465, only the second flagged final.
  do {
    const std::size_t n = std::min(stored_block, raw.size() - at);
    out.push_back(at + n == raw.size() ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    // An icon's 10860 bytes (0x2A6C) give 6C 2A, then the complement 93 D5.
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  put32(out, adler32(raw));
  return out;
}

// Linear blend, rounded down: i = 0 gives a and i = n - 1 gives b. n must be at least 2, because
// of the division, and i below n, because the arithmetic is unsigned.
std::uint8_t mix(std::uint8_t a, std::uint8_t b, std::uint32_t i, std::uint32_t n) {
  return static_cast<std::uint8_t>((a * (n - 1 - i) + b * i) / (n - 1));
}

}  // namespace

plist::Data sim_png(std::uint32_t width, std::uint32_t height,
                    const std::function<SimPixel(std::uint32_t, std::uint32_t)>& pixel) {
  plist::Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  plist::Data header;
  put32(header, width);
  put32(header, height);
  // Bit depth 8, colour type 2 (RGB), compression, filter and interlace 0.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", header);
  plist::Data raw;
  raw.reserve(std::size_t{height} * (1 + std::size_t{width} * 3));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const SimPixel p = pixel(x, y);
      raw.insert(raw.end(), p.begin(), p.end());
    }
  }
  chunk(out, "IDAT", zlib_stored(raw));
  chunk(out, "IEND", {});
  return out;
}

plist::Data sim_icon_png(std::string_view bundle_id) {
  // FNV-1a of the id picks the colour, so each app looks its own.
  std::uint32_t hash = 2166136261u;
  // The cast keeps the hash the same whether char is signed or not; the multiplication wraps
  // modulo 2^32, as FNV expects.
  for (const char c : bundle_id) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  // Each channel lies between 40 and 167, so the fill stays darker than the frame's 230.
  const SimPixel fill = {static_cast<std::uint8_t>(40 + (hash & 0x7F)), static_cast<std::uint8_t>(40 + (hash >> 8 & 0x7F)),
                         static_cast<std::uint8_t>(40 + (hash >> 16 & 0x7F))};
  constexpr std::uint32_t size = 60, frame = 4;
  return sim_png(size, size, [&](std::uint32_t x, std::uint32_t y) {
    const bool edge = x < frame || y < frame || x >= size - frame || y >= size - frame;
    return edge ? SimPixel{230, 230, 230} : fill;
  });
}

plist::Data sim_backdrop_png(SimPixel top, SimPixel bottom) {
  constexpr std::uint32_t width = 64, height = 138;
  return sim_png(width, height, [&](std::uint32_t, std::uint32_t y) {
    return SimPixel{mix(top[0], bottom[0], y, height), mix(top[1], bottom[1], y, height), mix(top[2], bottom[2], y, height)};
  });
}

}  // namespace phone_sim
