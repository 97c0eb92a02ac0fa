// Parse and write of a full Home Screen icon state in both property-list
// forms: 15 pages of apps with a few folders and widgets, about 400 entries.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "plist/codec.h"

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

Value app(int n) {
  // The padding keeps identifiers the same length up to n = 999: 7 gives "com.example.app007". The
  // version varies in length too: n = 10 gives 10 % 9 + 1 = 2 and 10 % 17 = 10, so "2.10".
  const std::string id = fmt::format("com.example.app{:03}", n);
  return Dictionary{
      {"displayIdentifier", id},
      {"bundleIdentifier", id},
      {"bundleVersion", fmt::format("{}.{}", n % 9 + 1, n % 17)},
      {"displayName", fmt::format("App {}", n)},
      {"iconModDate", plist::Date{7.6e8 + n}},
  };
}

// The counter is taken by reference, so apps inside the folder use up numbers and the page's later
// apps carry on after them without repeats. The name is made after the filling: the first folder
// starts at 27, takes 18 apps and is called "Folder 45".
Value folder(int& next, int pages) {
  Array lists;
  for (int p = 0; p < pages; ++p) {
    Array page;
    for (int i = 0; i < 9; ++i) page.push_back(app(next++));
    lists.push_back(std::move(page));
  }
  return Dictionary{
      {"displayName", fmt::format("Folder {}", next)},
      {"listType", "folder"},
      {"iconLists", std::move(lists)},
  };
}

// The number is padded to twelve digits to fill the identifier's last group, so n = 4 ends in
// 000000000004.
Value widget(int n) {
  return Dictionary{
      {"iconType", "custom"},
      {"elementType", "widget"},
      {"gridSize", n % 2 ? "medium" : "small"},
      {"bundleIdentifier", "com.apple.weather"},
      {"containerBundleIdentifier", "com.apple.weather"},
      {"widgetIdentifier", "com.apple.weather.widget"},
      {"uniqueIdentifier", fmt::format("6F1B2C3D-0000-4000-8000-{:012}", n)},
      {"displayIdentifier", fmt::format("widget-{}", n)},
  };
}

// The list form the phone sends: the Dock, then the pages.
Value icon_state() {
  int next = 0;
  Array state;
  Array dock;
  for (int i = 0; i < 4; ++i) dock.push_back(app(next++));
  state.push_back(std::move(dock));
  for (int p = 0; p < 15; ++p) {
    Array page;
    // The widget or folder goes in first and apps then fill the page up to 24, so a page's length
    // stays the same whatever it holds. Widgets fall on pages 0, 4, 8 and 12 and folders on 1, 6
    // and 11. With the Dock that is 4 + 15 * 24 = 364 places, and the folders hold 54 more apps.
    if (p % 4 == 0) page.push_back(widget(p));
    if (p % 5 == 1) page.push_back(folder(next, 2));
    while (page.size() < 24) page.push_back(app(next++));
    state.push_back(std::move(page));
  }
  return state;
}

void BM_WriteXml(benchmark::State& state) {
  const Value v = icon_state();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The output is named so that its size can be added up before it is handed to DoNotOptimize.
    // Throughput is therefore counted in bytes written.
    auto xml = plist::write_xml(v);
    bytes += xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ParseXml(benchmark::State& state) {
  // Writing the input happens once, outside the timing. Its length never changes, so the bytes
  // processed are simply the iterations times that length.
  const std::string xml = plist::write_xml(icon_state());
  for (auto _ : state) benchmark::DoNotOptimize(plist::parse_xml(xml));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

void BM_WriteBinary(benchmark::State& state) {
  const Value v = icon_state();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto b = plist::write_binary(v);
    bytes += b.size();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ParseBinary(benchmark::State& state) {
  // The input comes from our own writer, so a change in how write_binary lays out a document also
  // changes what this benchmark parses.
  const auto b = plist::write_binary(icon_state());
  for (auto _ : state) benchmark::DoNotOptimize(plist::parse_binary(b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

BENCHMARK(BM_WriteXml);
BENCHMARK(BM_ParseXml);
BENCHMARK(BM_WriteBinary);
BENCHMARK(BM_ParseBinary);

}  // namespace
