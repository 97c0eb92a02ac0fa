#pragma once
// Pictures as 32-bit premultiplied ARGB pixel buffers (cairo image
// surfaces, made by the picture module: picture_module.h): PNG decoding behind a size check, scaled drawing and PNG
// encoding. Every failure is "nothing": callers treat a picture that cannot
// be had as absent.
//
// Safe to use from several threads at once on different pictures.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// cairo's own handle, so callers need not include cairo.
struct _cairo_surface;

namespace app::picture {

using Bytes = std::vector<std::uint8_t>;

// The largest picture a PNG may announce before it is decoded, a side and
// the pixel count each: decoding allocates 4 bytes a pixel up front.
struct Limits {
  std::uint32_t max_side = 0;
  std::uint64_t max_pixels = 0;
};
// Wallpapers and previews from a phone: above any screen a phone has, and a
// quarter of a GiB of pixels at the very most.
inline constexpr Limits phone_picture_limits{.max_side = 16384, .max_pixels = 64ull * 1024 * 1024};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size a PNG announces in its header (the signature, then the IHDR
// chunk), without decoding anything; none when the bytes do not start that
// way or a side is 0.
std::optional<Size> png_size(std::span<const std::uint8_t> png);

// A colour with straight (not premultiplied) alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// An ARGB32 picture that owns its pixels.
class Picture {
public:
  // A transparent picture; none when a side is 0 or the memory is refused.
  static std::optional<Picture> blank(std::uint32_t width, std::uint32_t height);

  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The pixel's colour with alpha divided out: each channel c / (a / 255)
  // + 0.5, clamped to 0..255 and cut; alpha 255 leaves it as it is, alpha 0
  // gives all zeros. x < width(), y < height().
  Rgba pixel(std::uint32_t x, std::uint32_t y) const;
  // Stores an opaque colour.
  void set_opaque(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  // For drawing with cairo directly (scale_into).
  _cairo_surface* surface() const { return surface_; }

private:
  friend std::optional<Picture> decode_png(std::span<const std::uint8_t> png, Limits limits);
  friend std::optional<Picture> draw_scaled(const Picture& source, std::uint32_t width, std::uint32_t height,
                                            double scale);
  Picture(_cairo_surface* surface, std::uint32_t width, std::uint32_t height);
  std::uint32_t premultiplied(std::uint32_t x, std::uint32_t y) const;

  _cairo_surface* surface_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Decodes a PNG of any colour type into premultiplied ARGB32, after checking
// its announced size against `limits`. None for bytes that are not a
// complete, valid PNG or announce a larger picture.
std::optional<Picture> decode_png(std::span<const std::uint8_t> png, Limits limits);

// `source` drawn over a transparent width x height picture at (0, 0), scaled
// by `scale` in both directions with the best filter (a Catmull-Rom cubic
// in cairo 1.16), source-over at full opacity. None when the picture cannot
// be made.
std::optional<Picture> draw_scaled(const Picture& source, std::uint32_t width, std::uint32_t height, double scale);

// The picture as an 8-bit RGBA PNG; none when encoding fails.
std::optional<Bytes> encode_png(const Picture& picture);

}  // namespace app::picture
