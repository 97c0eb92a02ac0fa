/*
 * Translates between property-list values and the framed JSON of remote pairing, without keeping
 * state between calls. On the way out, plist_to_pairing_json makes the JSON and
 * encode_pairing_frame puts the magic and a length in front. On the way in, pairing_frame_length
 * says how many bytes follow the header, and decode_pairing_body strips the envelope from them and
 * converts the rest. The directions are not mirror images: data leaves as an array of numbers and
 * would return as an array of integers.
 */
#include "device-protocol/remote_pairing/frame.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace tethrix {
namespace {

Result<plist::Value> to_plist(const nlohmann::json& value, std::size_t depth) {
  // Each level of nesting is a recursive call, so this limit bounds the stack used. The root is
  // depth 0, and scalars count too: an empty array at the limit passes, but one with an element
  // fails.
  if (depth > max_pairing_json_depth) return std::unexpected(DeviceLibraryError::json("JSON nests too deeply"));
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::object: {
      plist::Dictionary dict;
      for (const auto& [key, member] : value.items()) {
        auto converted = to_plist(member, depth + 1);
        // One member that cannot be converted fails the whole document; nothing is skipped.
        if (!converted) return converted;
        dict.set(key, std::move(*converted));
      }
      return plist::Value(std::move(dict));
    }
    case T::array: {
      plist::Array array;
      array.reserve(value.size());
      for (const auto& element : value) {
        auto converted = to_plist(element, depth + 1);
        if (!converted) return converted;
        array.push_back(std::move(*converted));
      }
      return plist::Value(std::move(array));
    }
    case T::string: return plist::Value(value.get<std::string>());
    case T::boolean: return plist::Value(value.get<bool>());
    // The parser stores 5 as unsigned and -5 as signed. Keeping both cases preserves the full
    // range of each 64-bit type.
    case T::number_integer: return plist::Value(static_cast<long long>(value.get<std::int64_t>()));
    case T::number_unsigned: return plist::Value(static_cast<unsigned long long>(value.get<std::uint64_t>()));
    case T::number_float: return plist::Value(value.get<double>());
    case T::null: return std::unexpected(DeviceLibraryError::json("null has no property-list form"));
    default: return std::unexpected(DeviceLibraryError::json("value has no property-list form"));
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_pairing_frame(const nlohmann::json& value) {
  const std::string text = base::compact_json(value);
  // The length field has two bytes, so the limit must stay within 65535 or the casts below would
  // drop high bits.
  if (text.size() > max_pairing_json) {
    return std::unexpected(DeviceLibraryError::json("message of " + std::to_string(text.size()) +
                                                    " bytes does not fit a remote-pairing frame"));
  }
  std::vector<std::uint8_t> frame;
  frame.reserve(pairing_frame_header_size + text.size());
  frame.insert(frame.end(), pairing_frame_magic.begin(), pairing_frame_magic.end());
  // The length is big-endian and counts the JSON alone, not the header: 300 bytes are written as 1
  // and 44.
  frame.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(text.size()));
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

std::size_t pairing_frame_length(std::span<const std::uint8_t, pairing_frame_header_size> header) {
  // The high byte is widened before the shift: 1 and 44 give 256 + 44 = 300.
  return (std::size_t{header[9]} << 8) | header[10];
}

Result<plist::Value> pairing_json_to_plist(const nlohmann::json& value) { return to_plist(value, 0); }

Result<nlohmann::json> decode_pairing_json(std::span<const std::uint8_t> text) {
  // The parser's own depth is unbounded but iterative; the conversion to a
  // property list bounds it before recursing.
  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  // Parsing runs with exceptions off, so bad input shows up as a discarded value.
  if (document.is_discarded()) return std::unexpected(DeviceLibraryError::json("the message is not valid JSON"));
  // Unwraps message, plain and _0, so {"message":{"plain":{"_0":{"a":1}}}} becomes {"a":1}. If a
  // level is missing or is not an object, the document is returned whole and no error is raised.
  if (document.is_object()) {
    const auto message = document.find("message");
    if (message != document.end() && message->is_object()) {
      const auto plain = message->find("plain");
      if (plain != message->end() && plain->is_object()) {
        const auto inner = plain->find("_0");
        // Moving out is fine because the document ends with this return. Parentheses matter:
        // braces could wrap the value in a one-element array.
        if (inner != plain->end()) return nlohmann::json(std::move(*inner));
      }
    }
  }
  return document;
}

Result<plist::Value> decode_pairing_body(std::span<const std::uint8_t> text) {
  const auto body = decode_pairing_json(text);
  if (!body) return std::unexpected(body.error());
  return pairing_json_to_plist(*body);
}

Result<nlohmann::json> plist_to_pairing_json(const plist::Value& value) {
  using Type = plist::Value::Type;
  switch (value.type()) {
    case Type::dictionary: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, member] : *value.as_dict()) {
        auto converted = plist_to_pairing_json(member);
        if (!converted) return converted;
        object[key] = std::move(*converted);
      }
      return object;
    }
    case Type::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const plist::Value& element : *value.as_array()) {
        auto converted = plist_to_pairing_json(element);
        if (!converted) return converted;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case Type::string: return nlohmann::json(*value.as_string());
    case Type::boolean: return nlohmann::json(*value.as_bool());
    case Type::integer:
      // Signed is tried first, so unsigned is used only for values above its range, such as
      // 9223372036854775808.
      if (const auto i = value.as_i64()) return nlohmann::json(*i);
      if (const auto u = value.as_u64()) return nlohmann::json(*u);
      return std::unexpected(DeviceLibraryError::json("integer outside the 64-bit ranges has no JSON form"));
    case Type::real:
      // JSON has no infinity or NaN, and the library would write them as null, which to_plist
      // refuses.
      if (!std::isfinite(*value.as_real())) {
        return std::unexpected(DeviceLibraryError::json("non-finite real has no JSON form"));
      }
      return nlohmann::json(*value.as_real());
    // Bytes 0x01 0xFF become [1,255]. The pair-verify messages avoid this form by carrying their
    // data as a base64 string.
    case Type::data: {
      nlohmann::json array = nlohmann::json::array();
      for (const std::uint8_t byte : *value.as_data()) array.push_back(byte);
      return array;
    }
    case Type::date: return std::unexpected(DeviceLibraryError::json("a date has no JSON form"));
    case Type::uid: return std::unexpected(DeviceLibraryError::json("a UID has no JSON form"));
  }
  return std::unexpected(DeviceLibraryError::json("value has no JSON form"));
}

}  // namespace tethrix
