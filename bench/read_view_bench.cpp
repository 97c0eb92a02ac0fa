// Writing a read of 2000 items as the command line prints it: the view
// streamed straight to bytes (write_view) against the JSON tree it replaced
// (to_json, then the writer), in the same run. The bytes are the same; the
// tree form copies every text into its nodes first.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/views.h"
#include "base/json_write.h"

namespace {

app::ReadView read_of(std::size_t item_count) {
  app::ReadView view;
  view.device = core::DeviceInfo{"00008110-000A1B2C3D4E5F60", core::Transport::usb, "Anna's iPhone", "iPhone16,1",
                                 "18.1", "22B83", "iPhone"};
  view.fingerprint = std::string(64, 'a');
  view.read_at = "2026-01-02T03:04:05Z";
  view.layout.pages.emplace_back();
  for (std::size_t i = 0; i < item_count; ++i) {
    if (view.layout.pages.back().size() == 24) view.layout.pages.emplace_back();
    core::ItemView item;
    item.id = "com.example.app" + std::to_string(i);
    item.kind = core::ItemKind::app;
    item.name = "App " + std::to_string(i);
    item.bundle_id = item.id;
    item.place = core::PagePlace{view.layout.pages.size() - 1, view.layout.pages.back().size()};
    view.layout.pages.back().push_back(std::move(item));
  }
  for (std::size_t i = 0; i < 200; ++i)
    view.library.push_back(app::LibraryApp{.id = "com.example.lib" + std::to_string(i),
                                           .name = "Library " + std::to_string(i), .kind = core::AppKind::user(),
                                           .placeholder = false});
  return view;
}

void BM_ReadViewStreamed(benchmark::State& state) {
  const app::ReadView view = read_of(2000);
  for (auto _ : state) benchmark::DoNotOptimize(app::write_view(view, base::JsonStyle::pretty));
}
BENCHMARK(BM_ReadViewStreamed);

void BM_ReadViewThroughTree(benchmark::State& state) {
  const app::ReadView view = read_of(2000);
  for (auto _ : state)
    benchmark::DoNotOptimize(base::write_json(app::to_json(view), base::JsonStyle::pretty, base::InvalidText::replaced));
}
BENCHMARK(BM_ReadViewThroughTree);

}  // namespace
