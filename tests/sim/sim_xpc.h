#pragma once
// The simulated phone's own XPC writer and strict reader, written from the
// wire tables (little-endian; tag then payload; strings, data and keys padded
// with zeros to a multiple of 4; messages behind a 24-byte header), apart
// from the client library so that each checks the other.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace phone_sim::xpc {

using Bytes = std::vector<std::uint8_t>;

Bytes null_object();
Bytes string_object(std::string_view text);
Bytes int64_object(std::int64_t v);
Bytes uint64_object(std::uint64_t v);
Bytes bool_object(bool v);
Bytes uuid_object(const std::array<std::uint8_t, 16>& uuid);
Bytes raw_tag_object(std::uint32_t tag);
Bytes dict_object(const std::vector<std::pair<std::string, Bytes>>& entries);
// A whole message; `object` absent gives body length 0.
Bytes message(std::uint32_t flags, std::uint64_t id, const std::optional<Bytes>& object);
// A message header announcing `body_length` bytes, for refusals.
Bytes message_header(std::uint32_t magic, std::uint32_t flags, std::uint64_t body_length, std::uint64_t id);

// A decoded value, as the strict reader saw it.
struct Node {
  std::uint32_t tag = 0;
  std::uint64_t number = 0;  // Bool (0 or 1), Int64 (as bits), UInt64
  std::string text;          // String
  Bytes bytes;               // Data, Uuid
  std::vector<std::string> keys;  // Dictionary, with its values in `items`
  std::vector<Node> items;        // Array elements, or the Dictionary's values
};

struct Message {
  std::uint32_t flags = 0;
  std::uint64_t body_length = 0;
  std::uint64_t id = 0;
  std::optional<Node> object;
};

// Takes one message off the front of `buffer`: nullopt while it is
// incomplete. Everything that does not follow the tables exactly (nonzero
// padding, a wrong declared length, a bad magic) goes into `problems`.
std::optional<Message> take_message(Bytes& buffer, std::vector<std::string>& problems);

}  // namespace phone_sim::xpc
