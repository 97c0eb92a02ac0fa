#pragma once
// The property-list message frame of lockdown and most of the phone's
// services, without any I/O: a body length of 4 bytes, unsigned big-endian,
// then the body, a property list whose top value is a dictionary. Bodies are
// written as XML; replies may be XML or binary ("bplist00").

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device-protocol/error.h"
#include "plist/value.h"

namespace tethrix {

inline constexpr std::size_t plist_frame_header_size = 4;
// The frame allows bodies up to 4 GiB - 1 and a body is read into one buffer,
// so a peer could make us allocate that much; no reply of any service comes
// near this cap.
inline constexpr std::uint32_t max_plist_frame_body = 64u << 20;

// The whole frame: length, then the XML text. Fails with Utf8 when the
// written text is not valid UTF-8 (a string value holding other bytes), with
// Plist for other values XML cannot carry (control characters, dates out of
// range) and with IntegerOverflow when the text does not fit the 32-bit
// length.
Result<std::vector<std::uint8_t>> encode_plist_frame(const plist::Dictionary& message);

// The frame of an encoded body of either form: its length, then the body.
// IntegerOverflow when the body does not fit the 32-bit length.
Result<std::vector<std::uint8_t>> frame_body(std::span<const std::uint8_t> body);

// The body length from the 4 header bytes; a length over
// max_plist_frame_body is refused before anything is allocated.
Result<std::uint32_t> decode_plist_frame_length(std::span<const std::uint8_t, plist_frame_header_size> header);

// The body as a reply: parsed (Plist on failure or when the top value is not
// a dictionary), then an "Error" entry turned into its DeviceLibraryError.
Result<plist::Dictionary> decode_plist_reply(std::span<const std::uint8_t> body);

// Only the "Error" mapping of decode_plist_reply, for a reply dictionary
// already parsed.
Result<plist::Dictionary> check_reply_error(plist::Dictionary reply);

}  // namespace tethrix
