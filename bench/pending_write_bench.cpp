// The unfinished-write check's cost per phone: reading the marker from the
// file, as every check once did, against the store's memory of it, with no
// marker and with one present.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/pending_write.h"
#include "core/pending_write_board.h"

namespace {

constexpr const char* udid = "00008030-001A2B3C4D5E802E";

// A fresh data folder, removed when the benchmark ends.
class DataFolder {
public:
  DataFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "plinkora-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
  }
  ~DataFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

void with_marker(const DataFolder& data, bool present) {
  if (!present) return;
  const core::PendingWrite marker{udid, "2026-03-01T09:30:00Z", "apply", "/b.plist", "aa", "bb"};
  if (!core::create_pending_write(data.path(), marker)) std::abort();
}

void BM_MarkerFromFile(benchmark::State& state) {
  DataFolder data;
  with_marker(data, state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(core::read_pending_write(data.path(), udid));
}
BENCHMARK(BM_MarkerFromFile)->ArgName("present")->Arg(0)->Arg(1);

void BM_MarkerFromBoard(benchmark::State& state) {
  DataFolder data;
  with_marker(data, state.range(0) != 0);
  core::PendingWriteBoard& board = core::pending_write_board();
  for (auto _ : state) benchmark::DoNotOptimize(board.look_up(data.path(), udid));
}
BENCHMARK(BM_MarkerFromBoard)->ArgName("present")->Arg(0)->Arg(1);

}  // namespace
