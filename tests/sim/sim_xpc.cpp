/*
 * Builds XPC objects and messages as byte vectors, and takes messages apart again while noting
 * where they depart from the format. The builders return finished objects that dict_object and
 * message copy into larger ones, so a value is built from the inside out. In the other direction
 * take_message reads the header, waits for the whole body and hands it to a Cursor, whose node()
 * recurses through containers. A fault that leaves the position known is noted and reading goes
 * on; one that loses it clears ok and stops the Cursor.
 */
#include "tests/sim/sim_xpc.h"

#include <fmt/format.h>

namespace phone_sim::xpc {
namespace {

void u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// `n` is the length just written, not the size of `out`: 5 bytes get three zeros, 4 get none.
void zeros_to_4(Bytes& out, std::size_t n) {
  while (n % 4) {
    out.push_back(0);
    ++n;
  }
}

// Reads `in` from pos up to end, borrowing it and `problems`. Each advance is checked first, so
// pos never passes end and the subtraction in need() cannot wrap.
struct Cursor {
  const Bytes& in;
  std::size_t pos;
  std::size_t end;
  std::vector<std::string>& problems;
  bool ok = true;

  // Once ok is false it stays false, so every later read fails too and the overrun is noted only
  // once.
  bool need(std::size_t n) {
    if (end - pos < n) {
      if (ok) problems.push_back("object runs past the body");
      ok = false;
    }
    return ok;
  }
  std::uint64_t le(int width) {
    if (!need(width)) return 0;
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | in[pos + i];
    pos += width;
    return v;
  }
  void padding(std::size_t n, const char* what) {
    while (n % 4) {
      if (!need(1)) return;
      if (in[pos] != 0) problems.push_back(fmt::format("nonzero padding after {}", what));
      ++pos;
      ++n;
    }
  }
  Node node(int depth) {
    Node n;
    // The outermost object has depth 0, so 17 levels are read; this bounds the recursion.
    if (depth > 16) {
      problems.push_back("nested too deep");
      ok = false;
      return n;
    }
    n.tag = static_cast<std::uint32_t>(le(4));
    switch (n.tag) {
      case 0x1000: break;
      case 0x2000: {
        const std::uint64_t word = le(4);
        if (word > 1) problems.push_back(fmt::format("bool word {:#x}", word));
        n.number = word & 0xFF;
        break;
      }
      case 0x3000:
      case 0x4000:
      case 0x5000:
      case 0x7000: n.number = le(8); break;
      case 0x8000:
      case 0x9000: {
        // The length counts a string's NUL but not the padding: "abcd" has length 5, and three
        // zeros follow.
        const std::size_t length = le(4);
        if (!need(length)) break;
        n.bytes.assign(in.begin() + pos, in.begin() + pos + length);
        pos += length;
        padding(length, n.tag == 0x9000 ? "a string" : "data");
        if (n.tag == 0x9000) {
          if (length == 0 || n.bytes.back() != 0) problems.push_back("string without its NUL");
          else n.text.assign(n.bytes.begin(), n.bytes.end() - 1);
        }
        break;
      }
      case 0xA000:
        if (need(16)) {
          n.bytes.assign(in.begin() + pos, in.begin() + pos + 16);
          pos += 16;
        }
        break;
      case 0xE000:
      case 0xF000: {
        const std::uint64_t declared = le(4);
        // The declared size includes the count word, so start is taken before it: a dictionary of
        // "a" to null declares 4 + 4 + 4 = 12.
        const std::size_t start = pos;
        const std::uint64_t count = le(4);
        // A huge count cannot run on past the body: each turn consumes bytes or clears ok.
        for (std::uint64_t i = 0; i < count && ok; ++i) {
          if (n.tag == 0xE000) {
            n.items.push_back(node(depth + 1));
            continue;
          }
          std::string key;
          while (need(1) && in[pos] != 0) key.push_back(static_cast<char>(in[pos++]));
          if (!need(1)) break;
          ++pos;
          padding(key.size() + 1, "a key");
          n.keys.push_back(key);
          n.items.push_back(node(depth + 1));
        }
        if (ok && pos - start != declared) {
          problems.push_back(fmt::format("container declares {} bytes, holds {}", declared, pos - start));
        }
        break;
      }
      default: problems.push_back(fmt::format("unexpected tag {:#x}", n.tag)); ok = false;
    }
    return n;
  }
};

}  // namespace

Bytes null_object() {
  Bytes out;
  u32(out, 0x1000);
  return out;
}
Bytes string_object(std::string_view text) {
  Bytes out;
  u32(out, 0x9000);
  u32(out, static_cast<std::uint32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  zeros_to_4(out, text.size() + 1);
  return out;
}
Bytes int64_object(std::int64_t v) {
  Bytes out;
  u32(out, 0x3000);
  u64(out, static_cast<std::uint64_t>(v));
  return out;
}
Bytes uint64_object(std::uint64_t v) {
  Bytes out;
  u32(out, 0x4000);
  u64(out, v);
  return out;
}
Bytes bool_object(bool v) {
  Bytes out;
  u32(out, 0x2000);
  u32(out, v ? 1 : 0);
  return out;
}
Bytes uuid_object(const std::array<std::uint8_t, 16>& uuid) {
  Bytes out;
  u32(out, 0xA000);
  out.insert(out.end(), uuid.begin(), uuid.end());
  return out;
}
Bytes raw_tag_object(std::uint32_t tag) {
  Bytes out;
  u32(out, tag);
  return out;
}
Bytes dict_object(const std::vector<std::pair<std::string, Bytes>>& entries) {
  // Built first because its size goes ahead of it. Values are copied without padding, so each must
  // already be a multiple of 4 long.
  Bytes content;
  u32(content, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [key, value] : entries) {
    content.insert(content.end(), key.begin(), key.end());
    content.push_back(0);
    zeros_to_4(content, key.size() + 1);
    content.insert(content.end(), value.begin(), value.end());
  }
  Bytes out;
  u32(out, 0xF000);
  u32(out, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes message_header(std::uint32_t magic, std::uint32_t flags, std::uint64_t body_length, std::uint64_t id) {
  Bytes out;
  u32(out, magic);
  u32(out, flags);
  u64(out, body_length);
  u64(out, id);
  return out;
}

Bytes message(std::uint32_t flags, std::uint64_t id, const std::optional<Bytes>& object) {
  Bytes body;
  // The magic and version count towards the body length: a null object makes it 8 + 4 = 12, and
  // the whole message 36 bytes.
  if (object) {
    u32(body, 0x42133742);
    u32(body, 5);
    body.insert(body.end(), object->begin(), object->end());
  }
  Bytes out = message_header(0x29B00B92, flags, body.size(), id);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Message> take_message(Bytes& buffer, std::vector<std::string>& problems) {
  if (buffer.size() < 24) return std::nullopt;
  Cursor header{buffer, 0, 24, problems};
  const auto magic = static_cast<std::uint32_t>(header.le(4));
  Message m;
  m.flags = static_cast<std::uint32_t>(header.le(4));
  m.body_length = header.le(8);
  m.id = header.le(8);
  if (magic != 0x29B00B92) problems.push_back(fmt::format("message magic {:#x}", magic));
  // Checked before waiting for the body, or the buffer would grow towards a length that may never
  // arrive. The buffer is dropped whole, and the message comes back without an object.
  if (m.body_length > (1u << 20)) {
    problems.push_back("message body over 1 MiB");
    buffer.clear();
    return m;
  }
  if (buffer.size() < 24 + m.body_length) return std::nullopt;
  if (m.body_length > 0) {
    Cursor body{buffer, 24, 24 + m.body_length, problems};
    const std::uint64_t body_magic = body.le(4);
    const std::uint64_t version = body.le(4);
    if (body_magic != 0x42133742) problems.push_back(fmt::format("body magic {:#x}", body_magic));
    if (version != 5) problems.push_back(fmt::format("body version {}", version));
    m.object = body.node(0);
    if (body.ok && body.pos != body.end) problems.push_back("bytes after the object in the body");
  }
  // Goes by the header's length, not by where the body's reader stopped, so a malformed body does
  // not put the next message out of step.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(24 + m.body_length));
  return m;
}

}  // namespace phone_sim::xpc
