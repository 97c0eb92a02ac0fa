// The icon state's parse as the read runs it, against libplist on the same
// bytes: the reply's body through parse_plist (the service framing's call),
// then on to the layout. The documents are the bench's three and the
// simulated phone's at 100, 400 and 2000 items, in the binary form the phone
// sends. A ratio above 1 means ours is faster; the goal is 1.5.
//
// "to layout" gives libplist a walk over every node that reads each string,
// the least a layout built from its tree costs.
#include <plist/plist.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/compare_timing.h"
#include "bench/icon_state_documents.h"
#include "core/payload.h"
#include "plist/codec.h"

namespace {

constexpr double goal = 1.5;

// The simulated phone's Home Screen in bench/peer_read.py: the Dock's four
// apps, then pages of 24.
plist::Value sim_icon_state(int items) {
  plist::Array state;
  plist::Array page;
  for (int i = 0; i < items; ++i) {
    const std::string id = fmt::format("com.example.app{:04d}", i);
    page.push_back(plist::Dictionary{
        {"bundleIdentifier", id}, {"displayIdentifier", id}, {"displayName", fmt::format("App {}", i)}});
    if (i == 3 || (i > 3 && (i - 3) % 24 == 0) || i == items - 1) state.push_back(std::exchange(page, {}));
  }
  return state;
}

std::size_t walk(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_ARRAY: {
      std::size_t n = 1;
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) n += walk(plist_array_get_item(node, i));
      return n;
    }
    case PLIST_DICT: {
      std::size_t n = 1;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!value) break;
        n += walk(value);
        std::free(key);
      }
      std::free(it);
      return n;
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      plist_get_string_ptr(node, &length);
      return 1 + length;
    }
    default:
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  struct Document {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Document> docs = {
      {"small", plist::write_binary(bench_docs::small_iphone())},
      {"typical", plist::write_binary(bench_docs::typical_iphone())},
      {"large", plist::write_binary(bench_docs::large_ipad())},
  };
  for (int items : {100, 400, 2000}) docs.push_back({fmt::format("sim {}", items), plist::write_binary(sim_icon_state(items))});

  fmt::print("The read's icon-state parse against libplist on the same bytes (median of {} rounds, microseconds per call)\n",
             rounds);
  fmt::print("{:<15} {:<9} {:>9} {:>9} {:>9} {:>8}\n", "row", "document", "size", "ours", "libplist", "ratio");
  double worst_parse = 1e9;
  double worst_layout = 1e9;
  const auto row = [&](const char* what, const Document& d, const bench_timing::Pair& p, double& worst) {
    fmt::print("{:<15} {:<9} {:>6.1f} KB {:>9.1f} {:>9.1f} {:>7.2f}x\n", what, d.name, d.bytes.size() / 1024.0,
               p.ours * 1e6, p.theirs * 1e6, p.theirs / p.ours);
    worst = std::min(worst, p.theirs / p.ours);
  };
  for (const Document& d : docs) {
    const auto* bytes = reinterpret_cast<const char*>(d.bytes.data());
    const auto size = static_cast<std::uint32_t>(d.bytes.size());
    row("read parse", d,
        bench_timing::time_pair([&] { return plist::parse_plist(d.bytes).has_value() ? std::size_t{1} : 0; },
                                [&] {
                                  plist_t p = nullptr;
                                  plist_from_bin(bytes, size, &p);
                                  const std::size_t ok = p != nullptr;
                                  plist_free(p);
                                  return ok;
                                },
                                rounds),
        worst_parse);
    row("read to layout", d,
        bench_timing::time_pair(
            [&] {
              auto value = plist::parse_plist(d.bytes);
              if (!value) return std::size_t{0};
              auto layout = core::parse_icon_state(*value);
              return layout ? std::size_t{1} : 0;
            },
            [&] {
              plist_t p = nullptr;
              plist_from_bin(bytes, size, &p);
              const std::size_t n = p ? walk(p) : 0;
              plist_free(p);
              return n;
            },
            rounds),
        worst_layout);
  }
  fmt::print("read parse: ours at least {:.2f}x libplist (goal {}); {}; to layout at least {:.2f}x\n", worst_parse,
             goal, worst_parse >= goal ? "goal met" : "goal NOT met", worst_layout);
  if (bench_timing::sink == 42) fmt::print("\n");
  return 0;
}
