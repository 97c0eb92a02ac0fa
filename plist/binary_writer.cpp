// Binary property lists as Apple's writer lays them out: objects numbered
// depth first from the top (a dictionary's keys before its values), equal
// scalars written once and shared, containers never shared, offsets and
// references in the fewest of 1, 2, 4 or 8 bytes that hold them.
#include "plist/codec.h"

#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/text.h"

namespace plist {
namespace {

// One object of the output: a value, or a dictionary key (keys are strings
// and share objects with equal string values).
struct Object {
  const Value* value = nullptr;
  const std::string* key = nullptr;
  std::vector<std::uint64_t> refs;  // containers: elements, or keys then values
};

unsigned byte_width(std::uint64_t n) {
  if (n < (std::uint64_t{1} << 8)) return 1;
  if (n < (std::uint64_t{1} << 16)) return 2;
  if (n < (std::uint64_t{1} << 32)) return 4;
  return 8;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

class BinaryWriter {
public:
  std::vector<std::uint8_t> finish(const Value& top) {
    flatten_value(top);
    const unsigned ref_size = byte_width(objects_.size());
    out_ = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Object& o : objects_) {
      offsets.push_back(out_.size());
      write_object(o, ref_size);
    }
    const std::uint64_t table_offset = out_.size();
    const unsigned offset_size = byte_width(table_offset);
    for (std::uint64_t offset : offsets) put_be(offset, offset_size);
    out_.insert(out_.end(), 6, 0);  // 5 unused bytes and the sort version
    out_.push_back(static_cast<std::uint8_t>(offset_size));
    out_.push_back(static_cast<std::uint8_t>(ref_size));
    put_be(objects_.size(), 8);
    put_be(0, 8);  // the top object is always the first
    put_be(table_offset, 8);
    return std::move(out_);
  }

private:
  // The identity under which equal scalars share one object: a type letter
  // and the value's bits (reals and dates by their bits, so -0.0 stays apart
  // from 0.0), or its bytes, which the value being written holds.
  struct ScalarKey {
    char tag = 0;
    unsigned __int128 bits = 0;
    std::string_view bytes;
    friend bool operator==(const ScalarKey&, const ScalarKey&) = default;
  };
  struct ScalarHash {
    std::size_t operator()(const ScalarKey& k) const {
      const std::size_t h = std::hash<std::string_view>()(k.bytes);
      const auto low = static_cast<std::uint64_t>(k.bits), high = static_cast<std::uint64_t>(k.bits >> 64);
      return h ^ (std::hash<std::uint64_t>()(low ^ (high * 0x9E3779B97F4A7C15u)) + static_cast<unsigned char>(k.tag));
    }
  };

  static ScalarKey scalar_key(const Value& v) {
    switch (v.type()) {
      case Value::Type::boolean: return {.tag = *v.as_bool() ? 'T' : 'F'};
      case Value::Type::integer: return {.tag = 'i', .bits = static_cast<unsigned __int128>(*v.as_integer())};
      case Value::Type::real: return {.tag = 'r', .bits = std::bit_cast<std::uint64_t>(*v.as_real())};
      case Value::Type::date: return {.tag = 'd', .bits = std::bit_cast<std::uint64_t>(v.as_date()->seconds)};
      case Value::Type::uid: return {.tag = 'u', .bits = v.as_uid()->value};
      case Value::Type::string: return {.tag = 's', .bytes = *v.as_string()};
      case Value::Type::data:
        return {.tag = 'b', .bytes = std::string_view(reinterpret_cast<const char*>(v.as_data()->data()), v.as_data()->size())};
      default: return {};
    }
  }

  std::uint64_t flatten_key(const std::string& key) {
    auto [it, added] = shared_.try_emplace(ScalarKey{.tag = 's', .bytes = key}, objects_.size());
    if (added) objects_.push_back(Object{.key = &key});
    return it->second;
  }

  std::uint64_t flatten_value(const Value& v) {
    if (!v.is_array() && !v.is_dict()) {
      auto [it, added] = shared_.try_emplace(scalar_key(v), objects_.size());
      if (added) objects_.push_back(Object{.value = &v});
      return it->second;
    }
    const std::uint64_t index = objects_.size();
    objects_.push_back(Object{.value = &v});
    std::vector<std::uint64_t> refs;
    if (const Array* array = v.as_array()) {
      refs.reserve(array->size());
      for (const Value& element : *array) refs.push_back(flatten_value(element));
    } else {
      const Dictionary& dict = *v.as_dict();
      refs.reserve(2 * dict.size());
      for (const auto& [key, element] : dict) refs.push_back(flatten_key(key));
      for (const auto& [key, element] : dict) refs.push_back(flatten_value(element));
    }
    objects_[index].refs = std::move(refs);
    return index;
  }

  void put_be(std::uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  // A marker whose low nibble holds a count below 15, else 15 and the count
  // as an integer object.
  void put_marker(std::uint8_t high, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(high | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(high | 0xF));
    const unsigned width = byte_width(count);
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
    put_be(count, width);
  }

  void write_string(std::string_view s) {
    if (is_ascii(s)) {
      put_marker(0x50, s.size());
      out_.insert(out_.end(), s.begin(), s.end());
      return;
    }
    // UTF-16BE, counted in code units. Our strings are UTF-8; an ill-formed
    // sequence is written as one U+FFFD.
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < s.size();) {
      const base::DecodedChar decoded = base::next_code_point(s, i);
      i += decoded.length;
      const char32_t cp = decoded.code_point;
      if (cp >= 0x10000) {
        units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        units.push_back(static_cast<std::uint16_t>(cp));
      }
    }
    put_marker(0x60, units.size());
    for (auto u : units) put_be(u, 2);
  }

  void write_integer(Int128 v) {
    // Apple's sizes: unsigned in 1, 2 or 4 bytes, else a signed 8-byte
    // integer (every negative value in range), else 16 bytes.
    if (v >= 0 && v <= static_cast<Int128>(UINT32_MAX)) {
      const unsigned width = byte_width(static_cast<std::uint64_t>(v));
      out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
      put_be(static_cast<std::uint64_t>(v), width);
    } else if (v >= INT64_MIN && v <= INT64_MAX) {
      out_.push_back(0x13);
      put_be(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 8);
    } else {
      out_.push_back(0x14);
      const auto u = static_cast<unsigned __int128>(v);
      put_be(static_cast<std::uint64_t>(u >> 64), 8);
      put_be(static_cast<std::uint64_t>(u), 8);
    }
  }

  void write_object(const Object& o, unsigned ref_size) {
    if (o.key) return write_string(*o.key);
    const Value& v = *o.value;
    switch (v.type()) {
      case Value::Type::boolean: out_.push_back(*v.as_bool() ? 0x09 : 0x08); return;
      case Value::Type::integer: return write_integer(*v.as_integer());
      case Value::Type::real:
        out_.push_back(0x23);
        return put_be(std::bit_cast<std::uint64_t>(*v.as_real()), 8);
      case Value::Type::date:
        out_.push_back(0x33);
        return put_be(std::bit_cast<std::uint64_t>(v.as_date()->seconds), 8);
      case Value::Type::data:
        put_marker(0x40, v.as_data()->size());
        out_.insert(out_.end(), v.as_data()->begin(), v.as_data()->end());
        return;
      case Value::Type::string: return write_string(*v.as_string());
      case Value::Type::uid: {
        const std::uint64_t u = v.as_uid()->value;
        const unsigned width = byte_width(u);
        out_.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
        return put_be(u, width);
      }
      case Value::Type::array: put_marker(0xA0, o.refs.size()); break;
      case Value::Type::dictionary: put_marker(0xD0, o.refs.size() / 2); break;
    }
    for (std::uint64_t ref : o.refs) put_be(ref, ref_size);
  }

  std::vector<Object> objects_;
  std::unordered_map<ScalarKey, std::uint64_t, ScalarHash> shared_;
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> write_binary(const Value& value) { return BinaryWriter().finish(value); }

}  // namespace plist
