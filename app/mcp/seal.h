#pragma once
// Sealed request states: a payload that the server hands to the client and
// takes back later (a plan's digest, a confirmation in flight), carried as
//   "rs1." base64url(expiry ‖ payload) "." base64url(tag)
// where expiry is the last valid millisecond since 1970 (8 bytes big-endian)
// and tag is HMAC-SHA256 under the process's key over a fixed label, the
// length of `bound` (8 bytes big-endian), `bound` and the body. `bound` (a
// plan's signed bytes, a confirmation's key) is not carried: the state opens
// only when the same bytes are presented again. The key lives only in this
// process: states from an earlier run do not open.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace app::mcp {

using SealKey = std::array<std::uint8_t, 32>;

// 32 bytes from the system's random source, or the reason it failed.
std::expected<SealKey, std::string> make_seal_key();

enum class SealError { malformed, forged, expired };

class RequestSeal {
public:
  explicit RequestSeal(const SealKey& key) : key_(key) {}

  // The state for `payload` bound to `bound`, valid up to and including
  // `expires_at_ms`.
  std::string seal_bound(std::string_view bound, std::string_view payload, std::int64_t expires_at_ms) const;
  // The payload, once the tag over the presented `bound` has matched (in
  // constant time) and the expiry has not passed.
  std::expected<std::string, SealError> open_bound(std::string_view bound, std::string_view state,
                                                   std::int64_t now_ms) const;

private:
  SealKey key_;
};

}  // namespace app::mcp
