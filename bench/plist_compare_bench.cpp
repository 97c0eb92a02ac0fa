// Our property-list codecs against libplist on the same documents, in one
// run: each pair is timed in alternating batches and the medians compared,
// so a busy machine slows both sides alike. A ratio above 1 means ours is
// faster. The last rows time a whole read (binary parse, icon state to
// layout, fingerprint) against libplist's binary parse alone.
#include <plist/plist.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/compare_timing.h"
#include "bench/icon_state_documents.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "plist/codec.h"

namespace {

using bench_timing::Pair;
using bench_timing::sink;
using bench_timing::time_pair;

// One document in the four forms the rows need. The libplist tree is a plain handle without a
// destructor here: moving a Document copies the pointer, and main frees each tree once at its end.
struct Document {
  std::string name;
  std::string xml;
  std::vector<std::uint8_t> binary;
  plist::Value value;
  plist_t theirs = nullptr;
};

// Timings arrive in seconds, so 0.0000123 prints as "12.3".
std::string micros(double seconds) { return fmt::format("{:.1f}", seconds * 1e6); }

// Rows whose name holds this text, all when empty.
std::string_view only;

// A plain, case-sensitive substring test: "binary" picks "binary parse" and "binary write", while
// "write" picks both write rows.
bool wanted(std::string_view what) { return what.find(only) != std::string_view::npos; }

// The ratio is their time over ours: 20 microseconds against 50 gives 2.50x. The size column
// divides by 1024, but the speed uses millions of bytes, so 100,000 bytes in 20 microseconds is
// 5000 MB/s.
void row(std::string_view what, const Document& doc, std::size_t bytes, const Pair& p) {
  fmt::print("{:<15} {:<8} {:>8.1f} KB {:>11} {:>11} {:>7.2f}x {:>8.0f}\n", what, doc.name, bytes / 1024.0,
             micros(p.ours), micros(p.theirs), p.theirs / p.ours, bytes / p.ours / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  // plist_compare_bench [rounds] [rows]: "binary" runs the rows whose name
  // holds "binary".
  int rounds = 31;
  // atoi gives 0 for text that is not a number, and max lifts that to one round. A row filter
  // therefore has to come second, after a round count.
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  // The view points into argv, which outlives every use of it.
  if (argc > 2) only = argv[2];

  std::vector<Document> docs;
  for (auto [name, value] : {std::pair{"small", bench_docs::small_iphone()},
                             std::pair{"typical", bench_docs::typical_iphone()},
                             std::pair{"large", bench_docs::large_ipad()}}) {
    // Both encodings come from the same value, so the XML and binary rows of a document describe
    // the same content.
    Document d{.name = name, .xml = plist::write_xml(value), .binary = plist::write_binary(value), .value = value};
    // The tree for libplist's write rows is read from our XML, so this also checks that libplist
    // accepts what our writer produces before anything is timed.
    plist_from_xml(d.xml.data(), static_cast<std::uint32_t>(d.xml.size()), &d.theirs);
    if (!d.theirs) {
      fmt::print(stderr, "libplist cannot read the {} document\n", d.name);
      return 1;
    }
    docs.push_back(std::move(d));
  }

  fmt::print("Property lists, ours against libplist (median of {} rounds, microseconds per call)\n", rounds);
  fmt::print("{:<15} {:<8} {:>11} {:>11} {:>11} {:>8} {:>8}\n", "row", "document", "size", "ours", "libplist",
             "ratio", "ours MB/s");
  for (const Document& d : docs) {
    // The row name is the same for the whole loop, so an unwanted row can leave it at once rather
    // than skip document by document.
    if (!wanted("xml parse")) break;
    row("xml parse", d, d.xml.size(),
        time_pair([&] { return plist::parse_xml(d.xml).has_value() ? std::size_t{1} : 0; },
                  [&] {
                    plist_t p = nullptr;
                    plist_from_xml(d.xml.data(), static_cast<std::uint32_t>(d.xml.size()), &p);
                    const std::size_t ok = p != nullptr;
                    // Freeing the tree belongs to the timed call, because our side also destroys
                    // its parsed value before its lambda returns.
                    plist_free(p);
                    return ok;
                  },
                  rounds));
  }
  for (const Document& d : docs) {
    if (!wanted("binary parse")) break;
    // libplist takes binary data as const char*, so the bytes are viewed as that type without a
    // copy. The pointer holds because docs is not changed after it has been filled.
    const auto* bytes = reinterpret_cast<const char*>(d.binary.data());
    row("binary parse", d, d.binary.size(),
        time_pair([&] { return plist::parse_binary(d.binary).has_value() ? std::size_t{1} : 0; },
                  [&] {
                    plist_t p = nullptr;
                    plist_from_bin(bytes, static_cast<std::uint32_t>(d.binary.size()), &p);
                    const std::size_t ok = p != nullptr;
                    plist_free(p);
                    return ok;
                  },
                  rounds));
  }
  for (const Document& d : docs) {
    if (!wanted("xml write")) break;
    // The size passed is that of our own output, so the MB/s column describes our writer even if
    // libplist's text has another length.
    row("xml write", d, d.xml.size(),
        time_pair([&] { return plist::write_xml(d.value).size(); },
                  [&] {
                    char* out = nullptr;
                    std::uint32_t n = 0;
                    plist_to_xml(d.theirs, &out, &n);
                    // The buffer was allocated by libplist and goes back through its own free
                    // function. That cost is timed, as is the release of our string.
                    plist_to_xml_free(out);
                    return std::size_t{n};
                  },
                  rounds));
  }
  for (const Document& d : docs) {
    if (!wanted("binary write")) break;
    row("binary write", d, d.binary.size(),
        time_pair([&] { return plist::write_binary(d.value).size(); },
                  [&] {
                    char* out = nullptr;
                    std::uint32_t n = 0;
                    plist_to_bin(d.theirs, &out, &n);
                    plist_to_bin_free(out);
                    return std::size_t{n};
                  },
                  rounds));
  }
  for (const Document& d : docs) {
    if (!wanted("read pipeline")) break;
    const auto* bytes = reinterpret_cast<const char*>(d.binary.data());
    row("read pipeline", d, d.binary.size(),
        time_pair(
            [&] {
              auto value = plist::parse_binary(d.binary);
              // The zero is spelled as std::size_t because every return in a lambda without a
              // declared type must deduce the same one. A failed step returns early, so its timing
              // would cover less than the whole read.
              if (!value) return std::size_t{0};
              auto layout = core::parse_icon_state(*value);
              if (!layout) return std::size_t{0};
              return core::layout_fingerprint(*layout).size();
            },
            [&] {
              plist_t p = nullptr;
              plist_from_bin(bytes, static_cast<std::uint32_t>(d.binary.size()), &p);
              const std::size_t ok = p != nullptr;
              plist_free(p);
              return ok;
            },
            rounds));
  }
  // The trees are needed by both write rows, so they are released after the last row.
  for (Document& d : docs) plist_free(d.theirs);
  // Keeps the results alive, so no call is optimised away.
  if (sink == 42) fmt::print("\n");
  return 0;
}
