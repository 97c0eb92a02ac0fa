// The wallpaper picture on phone-sized PNGs: a stored wallpaper scaled to the
// editor's width, and a Home Screen preview made into the backdrop. Both run
// on a blocking thread per request, so their time is the wait for the picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>

#include "app/picture/picture.h"
#include "app/wallpaper.h"

namespace {

// A diagonal gradient with a grid of icon-sized squares, so the PNG does not
// compress to nothing and the backdrop has detail to take out.
core::Bytes phone_png(std::uint32_t width, std::uint32_t height) {
  auto picture = app::picture::Picture::blank(width, height);
  if (!picture) throw std::runtime_error("no picture");
  const std::uint32_t icon = width / 6;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool on_icon = (x % (icon + icon / 3)) < icon && (y % (icon + icon / 2)) < icon;
      const auto base = static_cast<std::uint8_t>((x + y) * 255 / (width + height));
      if (on_icon)
        picture->set_opaque(x, y, static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), 200);
      else
        picture->set_opaque(x, y, base, static_cast<std::uint8_t>(base / 2), static_cast<std::uint8_t>(255 - base));
    }
  }
  auto png = app::picture::encode_png(*picture);
  if (!png) throw std::runtime_error("no PNG");
  return std::move(*png);
}

void fit_stored_wallpaper(benchmark::State& state) {
  const core::Bytes png = phone_png(1290, 2796);
  for (auto _ : state) benchmark::DoNotOptimize(app::fit_wallpaper(png));
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(fit_stored_wallpaper)->Unit(benchmark::kMillisecond);

void backdrop_of_preview(benchmark::State& state) {
  const core::Bytes png = phone_png(1179, 2556);
  for (auto _ : state) benchmark::DoNotOptimize(app::backdrop_from_preview(png));
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(backdrop_of_preview)->Unit(benchmark::kMillisecond);

}  // namespace
