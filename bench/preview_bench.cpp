// Drawing the demo phone's five pages as the preview picture, beside
// rsvg-convert rendering the same SVG text to PNG in the same run. Both are
// warm: the fonts, the squircle and the demo backdrop are made before the
// timing starts, and rsvg-convert's own start is part of its figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/mcp/layout.h"
#include "app/mcp/preview_render.h"
#include "app/mcp/preview_svg.h"
#include "core/demo.h"
#include "core/payload.h"

namespace {

struct DemoPicture {
  core::LayoutView layout;
  app::mcp::DisplayNames names;
  app::mcp::PreviewScene scene;
};

const DemoPicture& demo_picture() {
  static const DemoPicture picture = [] {
    const core::FakePhoneState state = core::demo_phone_state(core::DemoScenario::normal);
    auto layout = core::parse_icon_state(state.icon_state);
    if (!layout) throw std::runtime_error("the demo's icon state does not parse");
    DemoPicture out;
    out.layout = core::build_layout_view(*layout, state.installed_apps);
    out.names = app::mcp::display_names(out.layout, {});
    out.scene.grid = core::Grid{.columns = 4, .rows = 6, .dock_max = 4, .folder_columns = 3, .folder_rows = 3};
    out.scene.device_name = state.device.name;
    out.scene.demo = true;
    out.scene.picture_backdrops = app::mcp::demo_backdrop_available();
    return out;
  }();
  return picture;
}

app::mcp::PreviewSvg demo_svg() {
  app::mcp::PreviewScene scene = demo_picture().scene;
  scene.layout = &demo_picture().layout;
  scene.names = &demo_picture().names;
  return app::mcp::preview_svg(scene);
}

void PreviewPictureOfTheDemo(benchmark::State& state) {
  (void)app::mcp::render_preview_png(demo_svg(), {});  // warm
  std::size_t bytes = 0;
  for (auto _ : state) {
    const app::mcp::PreviewSvg svg = demo_svg();
    auto png = app::mcp::render_preview_png(svg, {});
    if (!png) state.SkipWithError(png.error().c_str());
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(PreviewPictureOfTheDemo)->Unit(benchmark::kMillisecond)->UseRealTime();

void RsvgConvertOfTheSameSvg(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "plinkora-preview-bench";
  std::filesystem::create_directories(folder);
  const std::filesystem::path in = folder / "demo.svg", out = folder / "demo.png";
  std::ofstream(in) << demo_svg().text;
  const std::string command = "rsvg-convert -o '" + out.string() + "' '" + in.string() + "'";
  if (std::system(command.c_str()) != 0) {  // warm, and a check that it runs
    state.SkipWithError("rsvg-convert is not available");
    return;
  }
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("rsvg-convert failed");
  std::filesystem::remove_all(folder);
}
// Wall time: the work happens in the child process.
BENCHMARK(RsvgConvertOfTheSameSvg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
