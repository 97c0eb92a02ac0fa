/*
 * Turns dictionaries into length-prefixed messages, and reply bodies into dictionaries or errors.
 * For sending, encode_plist_frame writes the XML and frame_body puts the length in front. For
 * receiving, the caller passes the header to decode_plist_frame_length, reads that many bytes and
 * gives them to decode_plist_reply, which ends in check_reply_error. No state is kept between
 * calls.
 */
#include "device-protocol/plist_frame.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "plist/codec.h"

namespace tethrix {

Result<std::vector<std::uint8_t>> encode_plist_frame(const plist::Dictionary& message) {
  const plist::Value value(message);
  auto checked = plist::write_xml_checked(value);
  if (!checked) {
    // Text that is not UTF-8 is the one failure with a kind of its own.
    const std::string raw = plist::write_xml(value);
    // The text was written a second time, without checks, just to learn whether bad UTF-8 was the
    // cause. The Utf8 error carries that whole text, not only the offending string.
    if (!base::is_valid_utf8(raw)) {
      return std::unexpected(DeviceLibraryError::utf8(std::vector<std::uint8_t>(raw.begin(), raw.end())));
    }
    return std::unexpected(DeviceLibraryError::plist(std::move(checked).error()));
  }
  const std::string& text = *checked;
  return frame_body(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::vector<std::uint8_t>> frame_body(std::span<const std::uint8_t> body) {
  // This must come before the cast, which would drop the high bits: a body of 2^32 + 5 bytes would
  // be announced as 5, and the receiver would lose its place in the stream.
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::IntegerOverflow));
  }
  const auto length = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(plist_frame_header_size + body.size());
  // Highest byte first: a body of 300 bytes, 0x012C, gets the header 00 00 01 2C.
  frame.push_back(static_cast<std::uint8_t>(length >> 24));
  frame.push_back(static_cast<std::uint8_t>(length >> 16));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Result<std::uint32_t> decode_plist_frame_length(std::span<const std::uint8_t, plist_frame_header_size> header) {
  // Each byte is widened to 32 unsigned bits before the shift; otherwise it would be promoted to a
  // signed int, and 0x80 or more shifted by 24 would not fit.
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  // The limit itself is allowed: 67108864 passes and 67108865 is refused.
  if (length > max_plist_frame_body) {
    return std::unexpected(DeviceLibraryError::unexpected_response(
        fmt::format("message of {} bytes is over the limit of {} bytes", length, max_plist_frame_body)));
  }
  return length;
}

Result<plist::Dictionary> check_reply_error(plist::Dictionary reply) {
  const plist::Value* error = reply.find("Error");
  if (!error) return reply;
  std::string name;
  if (const std::string* text = error->as_string()) {
    name = *text;
  } else if (const auto number = error->as_integer()) {
    // For a numeric error the text in "ErrorString" serves as the name when there is one. Without
    // it the number in decimal does, so an "Error" of -5 is looked up as "-5".
    if (const std::string* error_string = reply.find_string("ErrorString")) {
      name = *error_string;
    } else {
      // __int128 has no standard formatting; every integer a property list
      // holds fits either a signed or an unsigned 64-bit integer.
      name = *number < 0 ? std::to_string(static_cast<std::int64_t>(*number))
                         : std::to_string(static_cast<std::uint64_t>(*number));
    }
  } else {
    return std::unexpected(DeviceLibraryError::unexpected_response("error value is not a string or integer"));
  }
  // A name with a kind of its own wins, and the reply goes along for further details. Any other
  // name is kept as text, with the description in brackets when there is one, as in "SomeError
  // (some text)".
  if (auto known = error_from_device_string(name, reply)) return std::unexpected(std::move(*known));
  if (const std::string* description = reply.find_string("ErrorDescription")) {
    return std::unexpected(DeviceLibraryError::unknown_error_type(name + " (" + *description + ")"));
  }
  return std::unexpected(DeviceLibraryError::unknown_error_type(std::move(name)));
}

Result<plist::Dictionary> decode_plist_reply(std::span<const std::uint8_t> body) {
  auto value = plist::parse_plist(body);
  if (!value) return std::unexpected(DeviceLibraryError::plist(std::move(value).error()));
  const plist::Dictionary* dict = value->as_dict();
  if (!dict) {
    return std::unexpected(DeviceLibraryError::plist(
        plist::PlistError{"the message is " + std::string(plist::type_name(*value)) + ", not a dictionary"}));
  }
  // dict points into value, so the reply is passed on as a copy that does not depend on it.
  return check_reply_error(*dict);
}

}  // namespace tethrix
