// Binary property lists ("bplist00"). Layout: the 8-byte signature, the
// objects, the offset table (one big-endian offset per object), and a
// 32-byte trailer: 5 unused bytes, the sort version, the offset size, the
// object-reference size, then three big-endian 64-bit numbers: the object
// count, the top object's number and the offset table's offset.
//
// Every number read from the file is checked before it is used: offsets and
// references against the table, lengths and counts against the bytes that
// remain, so a huge count fails before anything is allocated. Objects on the
// path from the top are tracked to refuse reference cycles, and decoded
// containers are kept so that shared ones are decoded once (a shared scalar
// is decoded for each reference, which costs what a copy would); the decoded
// tree may hold no more values than the file has bytes, which a file
// without shared containers never reaches.
#include "plist/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "base/result.h"

namespace plist {
namespace {

constexpr std::size_t signature_size = 8;
constexpr std::size_t trailer_size = 32;

struct Shape {
  std::size_t height = 0;   // container levels in the subtree, 0 for a scalar
  std::uint64_t nodes = 1;  // values in the subtree
};

// A shared object, kept once decoded.
struct Decoded {
  Value value;
  Shape shape;
};

std::unexpected<PlistError> fail(std::string message) { return std::unexpected(PlistError{std::move(message)}); }

struct ObjectState {
  std::uint32_t cached = 0;     // 1 + its place in the cache, or 0
  std::uint8_t references = 0;  // counted up to 2
  bool on_path = false;         // on the path from the top being decoded
};

// The object states of this thread's last parse, whose room the next parse
// takes over rather than allocating it again; up to this many are kept.
thread_local std::vector<ObjectState> spare_states;
constexpr std::size_t spare_states_kept = 1 << 15;

class BinaryReader {
public:
  explicit BinaryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes), objects_(std::move(spare_states)) {}
  ~BinaryReader() {
    if (objects_.capacity() <= spare_states_kept) spare_states = std::move(objects_);
  }
  BinaryReader(const BinaryReader&) = delete;
  BinaryReader& operator=(const BinaryReader&) = delete;

  Result<Value> parse() {
    if (bytes_.size() < signature_size + trailer_size + 2)
      return fail("the binary property list is too short");
    const auto trailer = bytes_.last(trailer_size);
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    object_count_ = be(trailer.subspan(8, 8));
    const std::uint64_t top = be(trailer.subspan(16, 8));
    table_offset_ = be(trailer.subspan(24, 8));
    if (offset_size_ < 1 || offset_size_ > 8) return fail(fmt::format("the offset size {} is not 1 to 8", offset_size_));
    if (ref_size_ < 1 || ref_size_ > 8) return fail(fmt::format("the reference size {} is not 1 to 8", ref_size_));
    const std::uint64_t table_end = bytes_.size() - trailer_size;
    if (table_offset_ <= signature_size || table_offset_ > table_end)
      return fail(fmt::format("the offset table's offset {} lies outside the file", table_offset_));
    if (object_count_ == 0 || object_count_ > (table_end - table_offset_) / offset_size_)
      return fail(fmt::format("the object count {} does not fit the offset table", object_count_));
    if (top >= object_count_)
      return fail(fmt::format("the top object {} is not among the {} objects", top, object_count_));
    count_references();
    node_budget_ = bytes_.size();
    Value value;
    TRY_VOID(object(top, 0, value));
    return value;
  }

private:
  static std::uint64_t be(std::span<const std::uint8_t> b) {
    // The common widths as single loads; offsets and references are read
    // for every object.
    switch (b.size()) {
      case 1: return b[0];
      case 2: return std::uint64_t{b[0]} << 8 | b[1];
      case 4: {
        std::uint32_t v;
        std::memcpy(&v, b.data(), 4);
        if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
        return v;
      }
      case 8: {
        std::uint64_t v;
        std::memcpy(&v, b.data(), 8);
        if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
        return v;
      }
      default: {
        std::uint64_t v = 0;
        for (auto byte : b) v = (v << 8) | byte;
        return v;
      }
    }
  }

  // Reads n bytes at `at` within the object area, which ends where the
  // offset table starts.
  Result<std::span<const std::uint8_t>> take(std::uint64_t at, std::uint64_t n, std::uint64_t object) const {
    if (at > table_offset_ || n > table_offset_ - at)
      return fail(fmt::format("object {} runs past the end of the object area", object));
    return bytes_.subspan(at, n);
  }

  Result<std::uint64_t> reference(std::uint64_t at, std::uint64_t object) const {
    if (at > table_offset_ || ref_size_ > table_offset_ - at)
      return fail(fmt::format("object {} runs past the end of the object area", object));
    const std::uint64_t ref = be(bytes_.subspan(at, ref_size_));
    if (ref >= object_count_)
      return fail(fmt::format("object {} refers to object {}, beyond the {} objects", object, ref, object_count_));
    return ref;
  }

  // The length of data, strings and containers: the low nibble, or 15
  // followed by an integer object of 1, 2, 4 or 8 bytes. Checked against the
  // bytes left in the object area, `unit` bytes per counted element.
  Result<std::uint64_t> length(std::uint64_t& at, std::uint8_t low, std::uint64_t unit, std::uint64_t object) const {
    std::uint64_t n = low;
    if (low == 0xF) {
      const auto marker = TRY(take(at, 1, object))[0];
      if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
        return fail(fmt::format("object {} has a malformed length", object));
      const std::uint64_t width = std::uint64_t{1} << (marker & 0xF);
      n = be(TRY(take(at + 1, width, object)));
      at += 1 + width;
    }
    // n * unit in 128 bits: no division for every object, no overflow.
    if (at > table_offset_ || static_cast<unsigned __int128>(n) * unit > table_offset_ - at)
      return fail(fmt::format("object {} claims {} elements, more than the file holds", object, n));
    return n;
  }

  // Only objects that more than one container refers to can be reached
  // twice, so only those are kept once decoded. A container whose header
  // does not hold up adds no references; decoding it reports the fault.
  void count_references() {
    objects_.assign(object_count_, ObjectState{});
    for (std::uint64_t i = 0; i < object_count_; ++i) {
      std::uint64_t at = be(bytes_.subspan(table_offset_ + i * offset_size_, offset_size_));
      if (at < signature_size || at >= table_offset_) continue;
      const std::uint8_t marker = bytes_[at++];
      if (marker >> 4 != 0xA && marker >> 4 != 0xD) continue;
      const std::uint64_t per_entry = (marker >> 4 == 0xD ? 2u : 1u) * std::uint64_t{ref_size_};
      auto n = length(at, marker & 0xF, per_entry, i);
      if (!n) continue;
      const std::uint64_t refs = *n * (marker >> 4 == 0xD ? 2u : 1u);
      const auto count = [&](std::uint64_t ref) {
        if (ref < object_count_ && objects_[ref].references < 2) ++objects_[ref].references;
      };
      const std::uint8_t* p = bytes_.data() + at;
      // Files of fewer than 65536 objects, nearly all, use 1- or 2-byte references.
      if (ref_size_ == 1) {
        for (std::uint64_t r = 0; r < refs; ++r) count(p[r]);
      } else if (ref_size_ == 2) {
        for (std::uint64_t r = 0; r < refs; ++r) count(std::uint64_t{p[2 * r]} << 8 | p[2 * r + 1]);
      } else {
        for (std::uint64_t r = 0; r < refs; ++r) count(be(bytes_.subspan(at + r * ref_size_, ref_size_)));
      }
    }
  }

  // The kept object when it is a shared container decoded already, else
  // null. Values are decoded straight into their place in the parent; a
  // shared container is kept once and handed out again as a shared copy.
  Result<const Decoded*> kept(std::uint64_t index, std::size_t depth) {
    const ObjectState& state = objects_[index];
    if (state.on_path) return fail(fmt::format("object {} contains itself", index));
    if (state.cached == 0) return nullptr;
    const Decoded& done = cache_[state.cached - 1];
    if (depth + done.shape.height > max_depth)
      return fail(fmt::format("containers nested deeper than {} levels", max_depth));
    TRY_VOID(spend(done.shape.nodes));
    return &done;
  }

  // Decodes an object not kept into `out`, keeping it when it is shared.
  Result<Shape> decode_new(std::uint64_t index, std::size_t depth, Value& out) {
    const std::uint64_t at = be(bytes_.subspan(table_offset_ + index * offset_size_, offset_size_));
    if (at < signature_size || at >= table_offset_)
      return fail(fmt::format("object {} has the offset {}, outside the object area", index, at));
    objects_[index].on_path = true;
    auto shape = decode(index, at, depth, out);
    objects_[index].on_path = false;
    if (!shape) return std::unexpected(std::move(shape.error()));
    // Only containers are kept: a scalar decodes again for what a copy
    // costs, and keeping one would cost a copy more.
    if (shape->height > 0 && objects_[index].references > 1 && cache_.size() < UINT32_MAX) {
      cache_.push_back(Decoded{out, *shape});
      objects_[index].cached = static_cast<std::uint32_t>(cache_.size());
    }
    return *shape;
  }

  Result<Shape> object(std::uint64_t index, std::size_t depth, Value& out) {
    if (const Decoded* done = TRY(kept(index, depth))) {
      out = done->value;
      return done->shape;
    }
    return decode_new(index, depth, out);
  }

  Result<void> spend(std::uint64_t nodes) {
    if (nodes > node_budget_) return fail("the shared objects expand to more values than the file has bytes");
    node_budget_ -= nodes;
    return {};
  }

  // Decodes the object into `out`.
  Result<Shape> decode(std::uint64_t index, std::uint64_t at, std::size_t depth, Value& out) {
    const std::uint8_t marker = bytes_[at];
    const std::uint8_t low = marker & 0xF;
    ++at;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) return scalar(out, Value(marker == 0x09));
        if (marker == 0x00) return fail(fmt::format("object {} is a null, which has no property-list value", index));
        break;
      case 0x1: {
        if (low > 4) break;
        const auto b = TRY(take(at, std::uint64_t{1} << low, index));
        if (low < 3) return scalar(out, Value(Integer{static_cast<Int128>(be(b))}));
        if (low == 3) return scalar(out, Value(Integer{static_cast<std::int64_t>(be(b))}));
        // 16 bytes: a signed 128-bit integer, big-endian.
        const auto high = static_cast<Int128>(static_cast<std::int64_t>(be(b.first(8))));
        return scalar(out, Value(Integer{static_cast<Int128>(static_cast<unsigned __int128>(high) << 64 | be(b.last(8)))}));
      }
      case 0x2:
        if (low == 2) return scalar(out, Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(be(TRY(take(at, 4, index))))))));
        if (low == 3) return scalar(out, Value(std::bit_cast<double>(be(TRY(take(at, 8, index))))));
        break;
      case 0x3:
        if (low == 3) return scalar(out, Value(Date{std::bit_cast<double>(be(TRY(take(at, 8, index))))}));
        break;
      case 0x4: {
        const std::uint64_t n = TRY(length(at, low, 1, index));
        const auto b = TRY(take(at, n, index));
        return scalar(out, Value(Data(b.begin(), b.end())));
      }
      case 0x5: {
        const std::uint64_t n = TRY(length(at, low, 1, index));
        const auto b = TRY(take(at, n, index));
        if (!is_ascii(b)) {
          const auto c = *std::find_if(b.begin(), b.end(), [](std::uint8_t c) { return c >= 0x80; });
          return fail(fmt::format("the ASCII string object {} holds the byte 0x{:02x}", index, c));
        }
        return scalar(out, Value(std::string(reinterpret_cast<const char*>(b.data()), b.size())));
      }
      case 0x6: {
        const std::uint64_t n = TRY(length(at, low, 2, index));
        return scalar(out, Value(TRY(utf16(TRY(take(at, n * 2, index)), index))));
      }
      case 0x8: {
        // UIDs of 1 to 8 bytes (the low nibble is the byte count less one).
        if (low > 7) break;
        return scalar(out, Value(Uid{be(TRY(take(at, low + 1u, index)))}));
      }
      case 0xA: return array(index, at, low, depth, out);
      case 0xC: return fail(fmt::format("object {} is a set, which has no property-list value", index));
      case 0xD: return dictionary(index, at, low, depth, out);
      default: break;
    }
    return fail(fmt::format("object {} has the unknown marker 0x{:02x}", index, marker));
  }

  // Eight bytes at a time: strings are most of an icon state.
  static bool is_ascii(std::span<const std::uint8_t> b) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, b.data() + i, 8);
      high |= word;
    }
    for (; i < b.size(); ++i) high |= b[i];
    return (high & 0x8080808080808080u) == 0;
  }

  Result<Shape> scalar(Value& out, Value&& value) {
    TRY_VOID(spend(1));
    out = std::move(value);
    return Shape{};
  }

  Result<Shape> array(std::uint64_t index, std::uint64_t at, std::uint8_t low, std::size_t depth, Value& out) {
    if (depth + 1 > max_depth) return fail(fmt::format("containers nested deeper than {} levels", max_depth));
    TRY_VOID(spend(1));
    const std::uint64_t n = TRY(length(at, low, ref_size_, index));
    Shape shape{.height = 1, .nodes = 1};
    Array elements;
    elements.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t ref = TRY(reference(at + i * ref_size_, index));
      const Shape child = TRY(object(ref, depth + 1, elements.emplace_back()));
      shape.height = std::max(shape.height, child.height + 1);
      shape.nodes += child.nodes;
    }
    out = Value(std::move(elements));
    return shape;
  }

  Result<Shape> dictionary(std::uint64_t index, std::uint64_t at, std::uint8_t low, std::size_t depth, Value& out) {
    if (depth + 1 > max_depth) return fail(fmt::format("containers nested deeper than {} levels", max_depth));
    TRY_VOID(spend(1));
    const std::uint64_t n = TRY(length(at, low, 2 * std::uint64_t{ref_size_}, index));
    Shape shape{.height = 1, .nodes = 1};
    Dictionary dict;
    dict.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t key_ref = TRY(reference(at + i * ref_size_, index));
      const std::uint64_t value_ref = TRY(reference(at + (n + i) * ref_size_, index));
      Value scratch;
      const std::string_view text = TRY(key(key_ref, index, depth + 1, scratch));
      const Shape child = TRY(object(value_ref, depth + 1, dict.slot(text)));
      shape.height = std::max(shape.height, child.height + 1);
      shape.nodes += 1 + child.nodes;
    }
    out = Value(std::move(dict));
    return shape;
  }

  // A key's text, read in place when it is an ASCII string: no value is
  // made for it. Other objects take the general path into `scratch`, with
  // the same checks and failures.
  Result<std::string_view> key(std::uint64_t ref, std::uint64_t dictionary, std::size_t depth, Value& scratch) {
    const std::uint64_t at = be(bytes_.subspan(table_offset_ + ref * offset_size_, offset_size_));
    if (at >= signature_size && at < table_offset_ && bytes_[at] >> 4 == 0x5) {
      std::uint64_t from = at + 1;
      const std::uint64_t n = TRY(length(from, bytes_[at] & 0xF, 1, ref));
      const auto b = TRY(take(from, n, ref));
      if (is_ascii(b)) {
        TRY_VOID(spend(1));
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      }
    }
    TRY_VOID(object(ref, depth, scratch));
    const std::string* text = scratch.as_string();
    if (!text) return fail(fmt::format("the key object {} of dictionary {} is not a string", ref, dictionary));
    return *text;
  }

  static Result<std::string> utf16(std::span<const std::uint8_t> b, std::uint64_t index) {
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); i += 2) {
      std::uint32_t c = static_cast<std::uint32_t>(b[i] << 8 | b[i + 1]);
      if (c >= 0xDC00 && c <= 0xDFFF) return fail(fmt::format("the string object {} holds a lone surrogate", index));
      if (c >= 0xD800 && c <= 0xDBFF) {
        const std::uint32_t next = i + 3 < b.size() ? static_cast<std::uint32_t>(b[i + 2] << 8 | b[i + 3]) : 0;
        if (next < 0xDC00 || next > 0xDFFF)
          return fail(fmt::format("the string object {} holds a lone surrogate", index));
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        i += 2;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

  std::span<const std::uint8_t> bytes_;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::uint64_t object_count_ = 0;
  std::uint64_t table_offset_ = 0;
  std::vector<ObjectState> objects_;
  std::deque<Decoded> cache_;  // a deque: places stay put as it grows
  std::uint64_t node_budget_ = 0;
};

}  // namespace

Result<Value> parse_binary(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view signature = "bplist00";
  if (bytes.size() < signature.size() || std::memcmp(bytes.data(), signature.data(), signature.size()) != 0)
    return fail("the data does not start with \"bplist00\"");
  return BinaryReader(bytes).parse();
}

}  // namespace plist
