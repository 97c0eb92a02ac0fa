#pragma once
// Binary XPC values and messages, without I/O. All integers are
// little-endian. An object is a 32-bit type tag and its payload; variable
// parts (data, strings, dictionary keys) are padded with zero bytes to a
// multiple of 4. A message is a 24-byte header (magic 0x29B00B92, flags,
// 64-bit body length, 64-bit message id) and, when it carries an object, a
// body of magic 0x42133742, version 5 and the encoded object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "device-protocol/error.h"
#include "plist/value.h"

namespace tethrix {

using XpcBytes = std::vector<std::uint8_t>;

enum class XpcTag : std::uint32_t {
  null = 0x1000,
  boolean = 0x2000,
  int64 = 0x3000,
  uint64 = 0x4000,
  real = 0x5000,
  date = 0x7000,
  data = 0x8000,
  string = 0x9000,
  uuid = 0xA000,
  array = 0xE000,
  dictionary = 0xF000,
  file_transfer = 0x1A000,
};

inline constexpr std::uint32_t xpc_message_magic = 0x29B00B92;
inline constexpr std::uint32_t xpc_body_magic = 0x42133742;
inline constexpr std::uint32_t xpc_body_version = 5;
inline constexpr std::size_t xpc_header_size = 24;
// The phone's largest honest message (the service list) is a few KiB; the
// 64-bit body length is refused above this before anything waits or
// allocates for it.
inline constexpr std::uint64_t xpc_max_body = 64u << 20;
// Decoding is recursive; the phone's replies nest a few levels.
inline constexpr std::size_t xpc_max_depth = 64;

class XpcObject;

struct XpcNull {
  friend bool operator==(const XpcNull&, const XpcNull&) = default;
};

// Nanoseconds since 1970-01-01T00:00:00Z.
struct XpcDate {
  std::uint64_t nanoseconds = 0;
  friend bool operator==(const XpcDate&, const XpcDate&) = default;
};

using XpcUuid = std::array<std::uint8_t, 16>;
using XpcArray = std::vector<XpcObject>;

// Entries in insertion order, which is the wire order; keys are unique.
class XpcDictionary {
public:
  using Entry = std::pair<std::string, XpcObject>;

  XpcDictionary() = default;
  XpcDictionary(std::initializer_list<Entry> entries);
  // Takes entries whose keys are already unique, in order.
  static XpcDictionary from_unique(std::vector<Entry> entries);

  // Replaces the value in the key's place when present, else appends.
  void set(std::string key, XpcObject value);
  const XpcObject* find(std::string_view key) const;

  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  friend bool operator==(const XpcDictionary& a, const XpcDictionary& b);

private:
  std::vector<Entry> entries_;
};

// A message id and one object.
struct XpcFileTransfer {
  std::uint64_t message_id = 0;
  std::shared_ptr<const XpcObject> object;

  friend bool operator==(const XpcFileTransfer& a, const XpcFileTransfer& b);
};

class XpcObject {
public:
  using Storage = std::variant<XpcNull, bool, std::int64_t, std::uint64_t, double, XpcDate, XpcBytes, std::string,
                               XpcUuid, XpcArray, XpcDictionary, XpcFileTransfer>;

  XpcObject() = default;
  template <class T>
    requires std::is_constructible_v<Storage, T&&> && (!std::is_same_v<std::decay_t<T>, XpcObject>)
  XpcObject(T&& value) : value_(std::forward<T>(value)) {}
  XpcObject(const char* text) : value_(std::string(text)) {}

  const Storage& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }

  friend bool operator==(const XpcObject& a, const XpcObject& b) { return a.value_ == b.value_; }

private:
  Storage value_;
};

inline std::size_t XpcDictionary::size() const { return entries_.size(); }
inline bool XpcDictionary::empty() const { return entries_.empty(); }
inline std::vector<XpcDictionary::Entry>::const_iterator XpcDictionary::begin() const { return entries_.begin(); }
inline std::vector<XpcDictionary::Entry>::const_iterator XpcDictionary::end() const { return entries_.end(); }

// Appends the object's tag and payload. Arrays and dictionaries write their
// byte length (of the count and the elements) before the count. Strings and
// keys must hold no NUL and every length must fit 32 bits; the values this
// system builds always do.
void encode_xpc_object(const XpcObject& object, XpcBytes& out);
XpcBytes encode_xpc_object(const XpcObject& object);

// Reads one object from the front of `bytes`, advancing it past the object.
// UnknownXpcType for a tag outside the table; InvalidCString for a string
// that is not UTF-8 ending in its only NUL, or a key that is not UTF-8;
// Socket (eof) when the bytes run out; MalformedXpc past xpc_max_depth
// levels. The byte lengths of arrays and dictionaries are not used.
Result<XpcObject> decode_xpc_object(std::span<const std::uint8_t>& bytes);

// A flag kind: kinds 0 to 6 stand for fixed words (0x1, 0x100, 0x20000,
// 0x10000, 0x400000, 0x100000, 0x200000); kind 7 carries `raw` itself.
struct XpcFlag {
  std::uint8_t kind = 0;
  std::uint32_t raw = 0;
};
std::uint32_t xpc_flag_value(XpcFlag flag);
std::uint32_t combine_xpc_flags(std::uint32_t a, std::uint32_t b);

struct XpcMessage {
  std::uint32_t flags = 0;
  std::uint64_t message_id = 0;
  std::optional<XpcObject> object;
};

XpcBytes encode_xpc_message(const XpcMessage& message);

struct DecodedXpcMessage {
  XpcMessage message;
  std::size_t size = 0;  // bytes to remove from the front of the buffer
};

// Decodes the message at the front of `buffer`: nullopt when more bytes are
// needed. MalformedXpc as soon as 24 bytes show a bad magic, or a body
// length over xpc_max_body; NotEnoughBytes (the length, 8) for a body of 1
// to 7 bytes; InvalidXpcMagic and UnexpectedXpcVersion for the body's own
// header; the object's errors as decode_xpc_object. Bytes after the object
// inside the body are ignored.
Result<std::optional<DecodedXpcMessage>> decode_xpc_message(std::span<const std::uint8_t> buffer);

// A received object as a property-list value: Null as the empty text, UUIDs
// as 36-character lower-case text, dates moved to the 2001 epoch, and a file
// transfer as {"msg_id": id, "data": object}.
plist::Value xpc_to_plist(const XpcObject& object);

// The 8-4-4-4-12 lower-case form.
std::string uuid_text(const XpcUuid& uuid);

}  // namespace tethrix
