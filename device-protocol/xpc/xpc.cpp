/*
 * Converts XPC values between their in-memory form, the wire form and property-list values.
 * Encoding visits the variant and appends to a byte vector; a container is first built in a buffer
 * of its own because its length precedes its content. Decoding runs through Reader, which advances
 * one shared span through all nesting levels and passes errors up as Result. The message functions
 * wrap an optional object in the fixed header, and decoding a message keeps an incomplete buffer
 * (nullopt) apart from a bad one (an error).
 */
#include "device-protocol/xpc/xpc.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <unordered_map>

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include "base/text.h"

namespace tethrix {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, the property-list epoch.
constexpr double seconds_1970_to_2001 = 978307200.0;

// Rounds up to a multiple of 4: 5 becomes 8 & ~3 = 8, and 8 becomes 11 & ~3 = 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Shifting out the lowest byte first gives little-endian output on any host: 0x29B00B92 is written
// as 92 0B B0 29.
void put_u32(XpcBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(XpcBytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_length(XpcBytes& out, std::size_t n) {
  assert(n <= UINT32_MAX);
  put_u32(out, static_cast<std::uint32_t>(n));
}

// Takes the item's own length, not the buffer's: 5 adds three zero bytes and 8 adds none.
void put_padding(XpcBytes& out, std::size_t unpadded) { out.insert(out.end(), padded(unpadded) - unpadded, 0); }

// Text followed by its NUL and the padding, as strings and keys are written.
void put_c_string(XpcBytes& out, std::string_view text) {
  // A NUL inside the text would end it early for a reader, so the caller must pass none.
  assert(text.find('\0') == std::string_view::npos);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  put_padding(out, text.size() + 1);
}

// Reads four bytes without a bounds check; the caller must have made sure they are there. Starting
// at the highest byte undoes put_u32.
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Input that ends too soon is reported as an end-of-file socket error, for fixed fields and
// unterminated keys alike.
DeviceLibraryError out_of_bytes() { return DeviceLibraryError::socket(boost::asio::error::eof); }
DeviceLibraryError xpc_error(XpcError::Kind kind, std::uint32_t number = 0) { return XpcError{kind, number}; }

// Holds a reference to the caller's span, so every read moves the caller's position as well. After
// an error the span stays where reading stopped.
class Reader {
public:
  explicit Reader(std::span<const std::uint8_t>& bytes) : bytes_(bytes) {}

  // Consumes nothing when fewer than n bytes remain. The result is a view of the input, so callers
  // copy what they keep.
  Result<std::span<const std::uint8_t>> take(std::size_t n) {
    if (bytes_.size() < n) return std::unexpected(out_of_bytes());
    auto front = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return front;
  }
  Result<std::uint32_t> u32() { return get_u32(TRY(take(4)).data()); }
  Result<std::uint64_t> u64() { return get_u64(TRY(take(8)).data()); }
  // The padding must be present but its bytes are not checked for zero.
  Result<void> skip_padding(std::size_t unpadded) {
    TRY_VOID(take(padded(unpadded) - unpadded));
    return {};
  }
  std::span<const std::uint8_t> rest() const { return bytes_; }

  Result<XpcObject> object(std::size_t depth);

private:
  Result<XpcObject> container(XpcTag tag, std::size_t depth);

  std::span<const std::uint8_t>& bytes_;
};

// Reads a tag and then the payload it calls for. depth is the number of containers around this
// object; only container tests it, since scalars do not recurse.
Result<XpcObject> Reader::object(std::size_t depth) {
  const std::uint32_t tag = TRY(u32());
  switch (static_cast<XpcTag>(tag)) {
    case XpcTag::null: return XpcObject(XpcNull{});
    // A boolean fills four bytes, but only the first decides: any non-zero value there is true.
    case XpcTag::boolean: return XpcObject(TRY(take(4))[0] != 0);
    case XpcTag::int64: return XpcObject(static_cast<std::int64_t>(TRY(u64())));
    case XpcTag::uint64: return XpcObject(TRY(u64()));
    case XpcTag::real: return XpcObject(std::bit_cast<double>(TRY(u64())));
    case XpcTag::date: return XpcObject(XpcDate{TRY(u64())});
    case XpcTag::data: {
      const std::uint32_t n = TRY(u32());
      // Checks n against the bytes at hand before the copy below allocates, so a huge length fails
      // without using memory.
      const auto bytes = TRY(take(n));
      TRY_VOID(skip_padding(n));
      return XpcObject(XpcBytes(bytes.begin(), bytes.end()));
    }
    case XpcTag::string: {
      const std::uint32_t n = TRY(u32());
      const auto bytes = TRY(take(n));
      TRY_VOID(skip_padding(n));
      const std::string_view text = base::as_text(bytes);
      // The empty test must come first, since size() - 1 and n - 1 would wrap at 0. The first NUL
      // must be the last byte: "abc\0" with n = 4 has it at 3 and passes, while "ab\0\0" has it at
      // 2 and is refused.
      if (text.empty() || text.find('\0') != text.size() - 1 || !base::is_valid_utf8(text.substr(0, n - 1))) {
        return std::unexpected(xpc_error(XpcError::Kind::InvalidCString));
      }
      return XpcObject(std::string(text.substr(0, n - 1)));
    }
    case XpcTag::uuid: {
      // Sixteen bytes are already a multiple of 4, so no padding follows.
      const auto bytes = TRY(take(16));
      XpcUuid uuid;
      std::memcpy(uuid.data(), bytes.data(), uuid.size());
      return XpcObject(uuid);
    }
    case XpcTag::array:
    case XpcTag::dictionary:
    case XpcTag::file_transfer: return container(static_cast<XpcTag>(tag), depth);
  }
  // The enum has a fixed underlying type, so an unlisted tag matches no case and ends up here,
  // with its number kept in the error.
  return std::unexpected(xpc_error(XpcError::Kind::UnknownXpcType, tag));
}

Result<XpcObject> Reader::container(XpcTag tag, std::size_t depth) {
  // The outermost container has depth 0, so 64 nested levels are accepted and the 65th is refused.
  // This bounds the recursion, and file transfers count as a level too.
  if (depth >= xpc_max_depth) return std::unexpected(xpc_error(XpcError::Kind::MalformedXpc));
  if (tag == XpcTag::file_transfer) {
    XpcFileTransfer transfer;
    // Unlike the other containers, a file transfer has neither byte length nor count: the id is
    // followed directly by one object.
    transfer.message_id = TRY(u64());
    transfer.object = std::make_shared<const XpcObject>(TRY(object(depth + 1)));
    return XpcObject(std::move(transfer));
  }
  TRY_VOID(u32());  // the byte length: the count drives the reading
  const std::uint32_t count = TRY(u32());
  // Every element takes at least its 4-byte tag, so running out of bytes
  // ends a hostile count long before memory does; nothing is reserved.
  if (tag == XpcTag::array) {
    XpcArray items;
    for (std::uint32_t i = 0; i < count; ++i) items.push_back(TRY(object(depth + 1)));
    return XpcObject(std::move(items));
  }
  // A repeated key replaces the earlier value in its place; the index keeps
  // that linear for a dictionary of many keys.
  std::vector<XpcDictionary::Entry> entries;
  // Maps a key to its position in entries; a position stays valid when the vector grows, where a
  // pointer would not.
  std::unordered_map<std::string, std::size_t> index;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view rest = base::as_text(bytes_);
    const std::size_t nul = rest.find('\0');
    // No terminator in the remaining input means the key was cut off.
    if (nul == std::string_view::npos) return std::unexpected(out_of_bytes());
    std::string key(rest.substr(0, nul));
    if (!base::is_valid_utf8(key)) return std::unexpected(xpc_error(XpcError::Kind::InvalidCString));
    TRY_VOID(take(nul + 1));
    // The NUL counts towards the padding: "Port" takes 5 bytes and 3 more are skipped.
    TRY_VOID(skip_padding(nul + 1));
    XpcObject value = TRY(object(depth + 1));
    // The keys a, b, a with values 1, 2, 3 give a = 3, b = 2, in that order.
    if (auto it = index.find(key); it != index.end()) {
      entries[it->second].second = std::move(value);
    } else {
      // Must come before the append: it copies the key before the move and records the size as the
      // new entry's position.
      index.emplace(key, entries.size());
      entries.emplace_back(std::move(key), std::move(value));
    }
  }
  // The index has kept the keys unique, which from_unique requires, and this avoids the linear
  // search set does for each key.
  return XpcObject(XpcDictionary::from_unique(std::move(entries)));
}

}  // namespace

// ---- values ----

XpcDictionary::XpcDictionary(std::initializer_list<Entry> entries) {
  // Going through set keeps keys unique: a repeated key in the list takes the later value in the
  // earlier place.
  for (const auto& [key, value] : entries) set(key, value);
}

// Uniqueness is the caller's promise and is not checked here; with a duplicate, find would see
// only the first entry while encoding would write both.
XpcDictionary XpcDictionary::from_unique(std::vector<Entry> entries) {
  XpcDictionary dict;
  dict.entries_ = std::move(entries);
  return dict;
}

void XpcDictionary::set(std::string key, XpcObject value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into entries_, so a later set that appends may invalidate it.
const XpcObject* XpcDictionary::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// Order counts: the same pairs inserted in a different order compare unequal.
bool operator==(const XpcDictionary& a, const XpcDictionary& b) { return a.entries_ == b.entries_; }

bool operator==(const XpcFileTransfer& a, const XpcFileTransfer& b) {
  if (a.message_id != b.message_id) return false;
  // With a pointer missing, the two are equal only if both are missing; otherwise the objects are
  // compared by value, not by address.
  if (!a.object || !b.object) return a.object == b.object;
  return *a.object == *b.object;
}

// ---- encoding ----

void encode_xpc_object(const XpcObject& object, XpcBytes& out) {
  // The alternative held picks the overload and so the tag: 7 is sent under 0x3000 as int64_t and
  // under 0x4000 as uint64_t.
  struct Visitor {
    XpcBytes& out;
    void tag(XpcTag t) { put_u32(out, static_cast<std::uint32_t>(t)); }
    void operator()(const XpcNull&) { tag(XpcTag::null); }
    void operator()(bool b) {
      tag(XpcTag::boolean);
      // Written as a full 32-bit word, which keeps the next item on a 4-byte boundary.
      put_u32(out, b ? 1 : 0);
    }
    void operator()(std::int64_t v) {
      tag(XpcTag::int64);
      put_u64(out, static_cast<std::uint64_t>(v));
    }
    void operator()(std::uint64_t v) {
      tag(XpcTag::uint64);
      put_u64(out, v);
    }
    void operator()(double v) {
      tag(XpcTag::real);
      put_u64(out, std::bit_cast<std::uint64_t>(v));
    }
    void operator()(const XpcDate& d) {
      tag(XpcTag::date);
      put_u64(out, d.nanoseconds);
    }
    void operator()(const XpcBytes& data) {
      tag(XpcTag::data);
      put_length(out, data.size());
      out.insert(out.end(), data.begin(), data.end());
      put_padding(out, data.size());
    }
    void operator()(const std::string& text) {
      tag(XpcTag::string);
      // The length includes the NUL but not the padding: "abcd" writes 5, then 8 bytes.
      put_length(out, text.size() + 1);
      put_c_string(out, text);
    }
    void operator()(const XpcUuid& uuid) {
      tag(XpcTag::uuid);
      out.insert(out.end(), uuid.begin(), uuid.end());
    }
    void operator()(const XpcArray& items) {
      tag(XpcTag::array);
      // Built apart because the byte length goes out before the content. An array of one boolean
      // has 4 bytes of count and 8 of element, so its length is 12.
      XpcBytes content;
      put_length(content, items.size());
      for (const auto& item : items) encode_xpc_object(item, content);
      put_length(out, content.size());
      out.insert(out.end(), content.begin(), content.end());
    }
    void operator()(const XpcDictionary& dict) {
      tag(XpcTag::dictionary);
      XpcBytes content;
      put_length(content, dict.size());
      for (const auto& [key, value] : dict) {
        // Keys carry no tag or length; the NUL alone ends them.
        put_c_string(content, key);
        encode_xpc_object(value, content);
      }
      put_length(out, content.size());
      out.insert(out.end(), content.begin(), content.end());
    }
    void operator()(const XpcFileTransfer& transfer) {
      tag(XpcTag::file_transfer);
      put_u64(out, transfer.message_id);
      // A reader expects an object after the id, so a missing one is sent as Null. Decoding that
      // gives a pointer to a Null object, not an empty pointer.
      encode_xpc_object(transfer.object ? *transfer.object : XpcObject(XpcNull{}), out);
    }
  };
  std::visit(Visitor{out}, object.value());
}

XpcBytes encode_xpc_object(const XpcObject& object) {
  XpcBytes out;
  encode_xpc_object(object, out);
  return out;
}

Result<XpcObject> decode_xpc_object(std::span<const std::uint8_t>& bytes) { return Reader(bytes).object(0); }

std::uint32_t xpc_flag_value(XpcFlag flag) {
  static constexpr std::uint32_t words[] = {0x1, 0x100, 0x20000, 0x10000, 0x400000, 0x100000, 0x200000};
  // Any kind past the table falls back to raw, so an out-of-range kind never indexes the array.
  return flag.kind < std::size(words) ? words[flag.kind] : flag.raw;
}

std::uint32_t combine_xpc_flags(std::uint32_t a, std::uint32_t b) { return a | b; }

XpcBytes encode_xpc_message(const XpcMessage& message) {
  // The body comes first because the header holds its length. That length covers magic, version
  // and object: a Null object makes 4 + 4 + 4 = 12, and 36 bytes with the header.
  XpcBytes body;
  if (message.object) {
    put_u32(body, xpc_body_magic);
    put_u32(body, xpc_body_version);
    encode_xpc_object(*message.object, body);
  }
  XpcBytes out;
  out.reserve(xpc_header_size + body.size());
  put_u32(out, xpc_message_magic);
  put_u32(out, message.flags);
  put_u64(out, body.size());
  put_u64(out, message.message_id);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Result<std::optional<DecodedXpcMessage>> decode_xpc_message(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < xpc_header_size) return std::nullopt;
  if (get_u32(buffer.data()) != xpc_message_magic) return std::unexpected(xpc_error(XpcError::Kind::MalformedXpc));
  const std::uint64_t body_length = get_u64(buffer.data() + 8);
  // Tested before the addition below, which therefore cannot wrap.
  if (body_length > xpc_max_body) return std::unexpected(xpc_error(XpcError::Kind::MalformedXpc));
  const std::size_t size = xpc_header_size + static_cast<std::size_t>(body_length);
  // Nothing is decoded until the whole body is here, so a later end-of-file error means the object
  // overruns its body, not that more bytes should be awaited.
  if (buffer.size() < size) return std::nullopt;
  DecodedXpcMessage decoded;
  decoded.size = size;
  decoded.message.flags = get_u32(buffer.data() + 4);
  decoded.message.message_id = get_u64(buffer.data() + 16);
  // A bare header is a complete message whose object stays empty.
  if (body_length == 0) return decoded;
  if (body_length < 8) return std::unexpected(DeviceLibraryError::not_enough_bytes(body_length, 8));
  const std::span<const std::uint8_t> body = buffer.subspan(xpc_header_size, body_length);
  if (get_u32(body.data()) != xpc_body_magic) return std::unexpected(xpc_error(XpcError::Kind::InvalidXpcMagic));
  if (get_u32(body.data() + 4) != xpc_body_version) {
    return std::unexpected(xpc_error(XpcError::Kind::UnexpectedXpcVersion));
  }
  // A local span for the decoder to advance. The message's size was already taken from the header,
  // so where the object ends does not affect the next message.
  std::span<const std::uint8_t> object_bytes = body.subspan(8);
  decoded.message.object = TRY(decode_xpc_object(object_bytes));
  return decoded;
}

// ---- conversion ----

std::string uuid_text(const XpcUuid& u) {
  // Sixteen bytes give 32 digits, cut at 8, 12, 16 and 20.
  const std::string hex = base::hex_lower(u);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

plist::Value xpc_to_plist(const XpcObject& object) {
  struct Visitor {
    plist::Value operator()(const XpcNull&) const { return plist::Value(std::string()); }
    plist::Value operator()(bool b) const { return plist::Value(b); }
    plist::Value operator()(std::int64_t v) const { return plist::Value(plist::Integer{v}); }
    plist::Value operator()(std::uint64_t v) const { return plist::Value(plist::Integer{v}); }
    plist::Value operator()(double v) const { return plist::Value(v); }
    plist::Value operator()(const XpcDate& d) const {
      // Whole seconds and remainder are split as integers, because a double cannot hold
      // present-day nanosecond counts exactly. 978307201500000000 gives 978307201 - 978307200 +
      // 0.5 = 1.5; dates before 2001 come out negative.
      const double seconds = static_cast<double>(d.nanoseconds / 1'000'000'000) - seconds_1970_to_2001 +
                             static_cast<double>(d.nanoseconds % 1'000'000'000) / 1e9;
      return plist::Value(plist::Date{seconds});
    }
    plist::Value operator()(const XpcBytes& data) const { return plist::Value(plist::Data(data)); }
    plist::Value operator()(const std::string& text) const { return plist::Value(text); }
    plist::Value operator()(const XpcUuid& uuid) const { return plist::Value(uuid_text(uuid)); }
    plist::Value operator()(const XpcArray& items) const {
      plist::Array out;
      for (const auto& item : items) out.push_back(xpc_to_plist(item));
      return plist::Value(std::move(out));
    }
    plist::Value operator()(const XpcDictionary& dict) const {
      plist::Dictionary out;
      for (const auto& [key, value] : dict) out.set(key, xpc_to_plist(value));
      return plist::Value(std::move(out));
    }
    plist::Value operator()(const XpcFileTransfer& transfer) const {
      plist::Dictionary out;
      out.set("msg_id", plist::Value(plist::Integer{transfer.message_id}));
      // A missing object becomes the empty text, the same as Null, so "data" is present in either
      // case.
      out.set("data", transfer.object ? xpc_to_plist(*transfer.object) : plist::Value(std::string()));
      return plist::Value(std::move(out));
    }
  };
  return std::visit(Visitor{}, object.value());
}

}  // namespace tethrix
