#pragma once
// Times ours against a peer on the same job in one run: each side in
// alternating batches, the medians compared, so a busy machine slows both
// sides alike.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace bench_timing {

// Results are summed here so that no call is optimised away.
inline std::size_t sink = 0;

// Seconds per call.
struct Pair {
  double ours = 0;
  double theirs = 0;
};

// The median of `rounds` batches per side, each long enough to outlast the
// clock's resolution.
inline Pair time_pair(const std::function<std::size_t()>& ours, const std::function<std::size_t()>& theirs,
                      int rounds) {
  using Clock = std::chrono::steady_clock;
  const auto batch_size = [](const std::function<std::size_t()>& f) {
    const auto start = Clock::now();
    int n = 0;
    do {
      sink += f();
      ++n;
    } while (Clock::now() - start < std::chrono::milliseconds(2));
    return std::max(1, n);
  };
  const int n_ours = batch_size(ours);
  const int n_theirs = batch_size(theirs);
  const auto batch = [](const std::function<std::size_t()>& f, int n) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) sink += f();
    return std::chrono::duration<double>(Clock::now() - start).count() / n;
  };
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(batch(ours, n_ours));
    b.push_back(batch(theirs, n_theirs));
  }
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b)};
}

}  // namespace bench_timing
