/*
 * Turns property-list values into OPACK bytes and back. Encoding is a recursive walk that appends
 * to one buffer and uses the shortest of the forms it knows, without back-references. Decoding
 * runs a cursor over the payload: each tag byte selects a reader, and arrays and dictionaries call
 * back into the same entry point one level deeper. Decoded scalars pass through a shared table and
 * a size budget, so the order in which they are read decides which index a later back-reference
 * means. Both directions report failure as plain text and hand back no partial value.
 */
#include "device-protocol/remote_pairing/opack.h"

#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace tethrix {
namespace {

using Data = plist::Data;
template <class T>
using Expected = std::expected<T, std::string>;

// Tags whose meaning the encoder and decoder share.
constexpr std::uint8_t tag_true = 0x01;
constexpr std::uint8_t tag_false = 0x02;
constexpr std::uint8_t tag_terminator = 0x03;
constexpr std::uint8_t tag_small_int = 0x08;  // 0x08 + v for v below 40
constexpr std::uint8_t small_int_limit = 40;
// The tag's offset from 0x30 is the power of two of the byte count: 0x30 has 1 byte, 0x31 has 2,
// 0x32 has 4 and 0x33 has 8. The decoder takes all four; the encoder goes from 1 byte straight to
// 4.
constexpr std::uint8_t tag_int1 = 0x30;
constexpr std::uint8_t tag_int4 = 0x32;
constexpr std::uint8_t tag_int8 = 0x33;
constexpr std::uint8_t tag_float = 0x35;
constexpr std::uint8_t tag_double = 0x36;
constexpr std::uint8_t tag_short_text = 0x40;  // 0x40 + n for n up to 32
// Also the base of a run of four tags: 0x61 to 0x64 announce 1, 2, 4 or 8 length bytes. The runs
// at 0x91 for data and 0xC1 for references work the same way.
constexpr std::uint8_t tag_text1 = 0x61;
constexpr std::uint8_t tag_short_data = 0x70;
constexpr std::uint8_t tag_data1 = 0x91;
constexpr std::size_t short_limit = 32;
constexpr std::uint8_t tag_short_ref = 0xA0;  // 0xA0 + index for index up to 32
constexpr std::uint8_t tag_ref1 = 0xC1;
constexpr std::uint8_t tag_array = 0xD0;  // 0xD0 + n for n below 15
constexpr std::uint8_t tag_open_array = 0xDF;
constexpr std::uint8_t tag_dict = 0xE0;
constexpr std::uint8_t tag_open_dict = 0xEF;
// A count of 15 would give 0xDF or 0xEF, which are the open forms, so 14 is the largest count a
// tag can carry.
constexpr std::size_t counted_limit = 15;

void put_le(Data& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The index is tested before it is decremented, so the unsigned counter stops at zero and the
// lowest byte goes out last.
void put_be(Data& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Text and data share their length steps: short form, then 1, 2, 4 or 8
// length bytes.
void put_sized(Data& out, std::uint8_t short_tag, std::uint8_t long_tag, std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = bytes.size();
  // A text of 32 bytes gets the single tag 0x60; one of 33 bytes gets 0x61 0x21; one of 300 bytes
  // gets 0x62 0x2C 0x01, the length being little-endian.
  if (n <= short_limit) {
    out.push_back(static_cast<std::uint8_t>(short_tag + n));
  } else if (n <= 0xFF) {
    out.push_back(long_tag);
    put_le(out, n, 1);
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<std::uint8_t>(long_tag + 1));
    put_le(out, n, 2);
  } else if (n <= 0xFFFFFFFF) {
    out.push_back(static_cast<std::uint8_t>(long_tag + 2));
    put_le(out, n, 4);
  } else {
    out.push_back(static_cast<std::uint8_t>(long_tag + 3));
    put_le(out, n, 8);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends to the caller's buffer, so a failure deep in a container leaves the bytes written before
// it; opack_encode drops the buffer in that case.
Expected<void> encode_into(Data& out, const plist::Value& value) {
  using Type = plist::Value::Type;
  switch (value.type()) {
    case Type::boolean: out.push_back(*value.as_bool() ? tag_true : tag_false); return {};
    case Type::integer: {
      const auto v = value.as_u64();
      if (!v) return std::unexpected("OPACK has no form for an integer outside 0 to 2^64 - 1");
      // 39 becomes the single byte 0x2F, 40 becomes 0x30 0x28, and 300 becomes 0x32 0x2C 0x01 0x00
      // 0x00.
      if (*v < small_int_limit) {
        out.push_back(static_cast<std::uint8_t>(tag_small_int + *v));
      } else if (*v <= 0xFF) {
        out.push_back(tag_int1);
        put_le(out, *v, 1);
      } else if (*v <= 0xFFFFFFFF) {
        out.push_back(tag_int4);
        put_le(out, *v, 4);
      } else {
        out.push_back(tag_int8);
        put_le(out, *v, 8);
      }
      return {};
    }
    case Type::real: {
      const double d = *value.as_real();
      const auto f = static_cast<float>(d);
      // The short form is used only when the round trip through float is exact: 0.5 takes four
      // bytes, 0.1 takes eight. A NaN compares unequal to itself and so takes eight.
      if (static_cast<double>(f) == d) {
        out.push_back(tag_float);
        put_be(out, std::bit_cast<std::uint32_t>(f), 4);
      } else {
        out.push_back(tag_double);
        put_be(out, std::bit_cast<std::uint64_t>(d), 8);
      }
      return {};
    }
    case Type::string: put_sized(out, tag_short_text, tag_text1, base::as_bytes(*value.as_string())); return {};
    case Type::data: put_sized(out, tag_short_data, tag_data1, *value.as_data()); return {};
    case Type::date: return std::unexpected("OPACK has no form for a date");
    case Type::uid: return std::unexpected("OPACK has no form for a UID");
    case Type::array: {
      const plist::Array& array = *value.as_array();
      const bool open = array.size() >= counted_limit;
      out.push_back(open ? tag_open_array : static_cast<std::uint8_t>(tag_array + array.size()));
      for (const plist::Value& element : array) {
        if (auto r = encode_into(out, element); !r) return r;
      }
      // Only the open form is terminated. After a counted container, the decoder would take this
      // byte for the start of the next value and refuse it.
      if (open) out.push_back(tag_terminator);
      return {};
    }
    case Type::dictionary: {
      const plist::Dictionary& dict = *value.as_dict();
      const bool open = dict.size() >= counted_limit;
      out.push_back(open ? tag_open_dict : static_cast<std::uint8_t>(tag_dict + dict.size()));
      for (const auto& [key, element] : dict) {
        put_sized(out, tag_short_text, tag_text1, base::as_bytes(key));
        if (auto r = encode_into(out, element); !r) return r;
      }
      if (open) out.push_back(tag_terminator);
      return {};
    }
  }
  return std::unexpected("OPACK has no form for this value");
}

// A cursor over bytes it does not own, so the buffer must outlive it. The table and the budget
// belong to one payload; use a new decoder for each.
class Decoder {
public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - p_; }

  // Reads one value at the cursor. The depth is the number of containers already open around it,
  // zero for the outermost value.
  Expected<plist::Value> value(std::size_t depth) {
    if (remaining() == 0) return std::unexpected("unexpected EOF while reading OPACK tag");
    const std::uint8_t tag = bytes_[p_++];
    if (tag == tag_true) return plist::Value(true);
    if (tag == tag_false) return plist::Value(false);
    if (tag == tag_terminator) return std::unexpected("unexpected OPACK terminator");
    // Small integers and booleans return without entering the table, so they take no index.
    // Sending them through remember would shift every later back-reference.
    if (tag >= tag_small_int && tag < tag_small_int + small_int_limit) {
      return plist::Value(static_cast<unsigned>(tag - tag_small_int));
    }
    if (tag >= tag_int1 && tag <= tag_int8) {
      auto v = number(std::size_t{1} << (tag - tag_int1));
      if (!v) return std::unexpected(std::move(v).error());
      return remember(plist::Value(static_cast<unsigned long long>(*v)));
    }
    if (tag == tag_float) {
      auto v = number_be(4);
      if (!v) return std::unexpected(std::move(v).error());
      return remember(plist::Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*v)))));
    }
    if (tag == tag_double) {
      auto v = number_be(8);
      if (!v) return std::unexpected(std::move(v).error());
      return remember(plist::Value(std::bit_cast<double>(*v)));
    }
    if (tag >= tag_short_text && tag <= tag_text1 + 3) {
      auto body = sized(tag, tag_short_text, tag_text1);
      if (!body) return std::unexpected(std::move(body).error());
      std::string text(base::as_text(*body));
      // Checked before the text is remembered, so a back-reference can yield only text that has
      // passed this test.
      if (!base::is_valid_utf8(text)) {
        return std::unexpected("invalid UTF-8 string in OPACK payload: invalid byte sequence");
      }
      return remember(plist::Value(std::move(text)));
    }
    if (tag >= tag_short_data && tag <= tag_data1 + 3) {
      auto body = sized(tag, tag_short_data, tag_data1);
      if (!body) return std::unexpected(std::move(body).error());
      return remember(plist::Value(Data(body->begin(), body->end())));
    }
    if (tag >= tag_short_ref && tag <= tag_ref1 + 3) {
      std::uint64_t index = 0;
      // The short form reaches index 32 at 0xC0, directly below 0xC1, so the two forms leave no
      // gap in the range tested above.
      if (tag <= tag_short_ref + short_limit) {
        index = tag - tag_short_ref;
      } else {
        auto v = number(std::size_t{1} << (tag - tag_ref1));
        if (!v) return std::unexpected(std::move(v).error());
        index = *v;
      }
      if (index >= table_.size()) {
        return std::unexpected(
            fmt::format("OPACK back-reference {} out of range, only {} objects seen", index, table_.size()));
      }
      const plist::Value& target = table_[index];
      // A reference costs as much as its target did. With a text of 1 MiB, charged as 1,048,577,
      // the original and 14 references fit the 16 MiB budget and the next reference is refused.
      // The reference itself adds no table entry.
      if (auto r = charge(target); !r) return std::unexpected(std::move(r).error());
      return target;
    }
    if (tag >= tag_array && tag <= tag_open_array) return array(tag, depth);
    if (tag >= tag_dict && tag <= tag_open_dict) return dictionary(tag, depth);
    return std::unexpected(fmt::format("unsupported OPACK tag: 0x{:02x}", tag));
  }

private:
  // A little-endian number of `width` bytes; a missing single byte reads as
  // a missing tag.
  Expected<std::uint64_t> number(std::size_t width) {
    if (remaining() < width) {
      if (width == 1) return std::unexpected("unexpected EOF while reading OPACK tag");
      return std::unexpected(fmt::format("unexpected EOF while reading {} bytes", width));
    }
    std::uint64_t v = 0;
    // The byte is widened to 64 bits before the shift, which would otherwise be done in int and
    // lose the upper bytes. 0x2C 0x01 reads as 300.
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{bytes_[p_ + i]} << (8 * i);
    p_ += width;
    return v;
  }

  Expected<std::uint64_t> number_be(std::size_t width) {
    if (remaining() < width) return std::unexpected(fmt::format("unexpected EOF while reading {} bytes", width));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[p_ + i];
    p_ += width;
    return v;
  }

  Expected<std::span<const std::uint8_t>> sized(std::uint8_t tag, std::uint8_t short_tag, std::uint8_t long_tag) {
    std::uint64_t n = 0;
    if (tag <= short_tag + short_limit) {
      n = tag - short_tag;
    } else {
      auto v = number(std::size_t{1} << (tag - long_tag));
      if (!v) return std::unexpected(std::move(v).error());
      n = *v;
    }
    // Compares the length with what is left instead of adding it to the position, because an
    // eight-byte length could make that sum wrap around.
    if (n > remaining()) return std::unexpected(fmt::format("unexpected EOF while reading {} bytes", n));
    const auto body = bytes_.subspan(p_, n);
    p_ += n;
    return body;
  }

  Expected<plist::Value> array(std::uint8_t tag, std::size_t depth) {
    // The outermost container has depth 0, so 64 levels pass and the sixty-fifth is refused, even
    // if it is empty. This bounds the recursion.
    if (depth >= opack_max_depth) return std::unexpected("OPACK payload nests too deeply");
    plist::Array elements;
    const bool open = tag == tag_open_array;
    const std::size_t count = open ? 0 : tag - tag_array;
    for (std::size_t i = 0; open || i < count; ++i) {
      // Ends an open array. If the input runs out first, the call to value below reports the end
      // of input, so the loop cannot run on.
      if (open && remaining() > 0 && bytes_[p_] == tag_terminator) {
        ++p_;
        break;
      }
      auto element = value(depth + 1);
      if (!element) return element;
      elements.push_back(std::move(*element));
    }
    return plist::Value(std::move(elements));
  }

  Expected<plist::Value> dictionary(std::uint8_t tag, std::size_t depth) {
    if (depth >= opack_max_depth) return std::unexpected("OPACK payload nests too deeply");
    plist::Dictionary dict;
    const bool open = tag == tag_open_dict;
    const std::size_t count = open ? 0 : tag - tag_dict;
    for (std::size_t i = 0; open || i < count; ++i) {
      // The terminator is looked for only where a key may start. Between a key and its element it
      // reaches value and is an error.
      if (open && remaining() > 0 && bytes_[p_] == tag_terminator) {
        ++p_;
        break;
      }
      // Keys are read as ordinary values, so they enter the table, count against the budget and
      // may themselves be back-references.
      auto key = value(depth + 1);
      if (!key) return key;
      if (!key->is_string()) return std::unexpected("dictionary key is not a string");
      auto element = value(depth + 1);
      if (!element) return element;
      dict.set(*key->as_string(), std::move(*element));
    }
    return plist::Value(std::move(dict));
  }

  // Counts the bytes a decoded text or data adds against the payload's
  // budget.
  Expected<void> charge(const plist::Value& v) {
    // Starts at one so that numbers and empty texts also use up budget.
    std::size_t n = 1;
    if (const std::string* s = v.as_string()) n += s->size();
    if (const Data* d = v.as_data()) n += d->size();
    decoded_ += n;
    if (decoded_ > opack_max_decoded_bytes) return std::unexpected("OPACK payload decodes to too much data");
    return {};
  }

  // Adds a scalar to the object table unless an equal one is there. The key
  // is the value's kind and content; a NaN equals nothing, so it is always
  // added.
  Expected<plist::Value> remember(plist::Value v) {
    if (auto r = charge(v); !r) return std::unexpected(std::move(r).error());
    std::string key;
    if (const std::string* s = v.as_string()) {
      // The leading letter keeps kinds apart: the text "5" has the key "s5" and the integer 5 has
      // "i5", so each gets its own index.
      key = "s" + *s;
    } else if (const Data* d = v.as_data()) {
      key = "d" + std::string(base::as_text(*d));
    } else if (const auto i = v.as_u64()) {
      key = "i" + std::to_string(*i);
    } else if (const auto r = v.as_real()) {
      if (*r != *r) {
        table_.push_back(v);
        return v;
      }
      const double normal = *r == 0 ? 0.0 : *r;  // -0.0 equals 0.0
      // The bit pattern distinguishes reals that a rounded decimal text would merge.
      key = "r" + std::to_string(std::bit_cast<std::uint64_t>(normal));
    }
    // A repeated value is returned but takes no new index: after "ab", "ab", 300 the table holds
    // "ab" at 0 and 300 at 1.
    if (seen_.emplace(std::move(key), table_.size()).second) table_.push_back(v);
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t p_ = 0;
  std::size_t decoded_ = 0;
  std::vector<plist::Value> table_;
  std::unordered_map<std::string, std::size_t> seen_;
};

}  // namespace

std::expected<plist::Data, std::string> opack_encode(const plist::Value& value) {
  Data out;
  if (auto r = encode_into(out, value); !r) return std::unexpected(std::move(r).error());
  return out;
}

std::expected<plist::Value, std::string> opack_decode(std::span<const std::uint8_t> bytes) {
  Decoder decoder(bytes);
  auto value = decoder.value(0);
  if (!value) return value;
  // The outermost value must use up the buffer; anything after it makes the whole payload an
  // error.
  if (decoder.remaining() > 0) {
    return std::unexpected(fmt::format("unexpected trailing bytes after OPACK payload: {}", decoder.remaining()));
  }
  return value;
}

}  // namespace tethrix
