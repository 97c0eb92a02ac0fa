// Reads arbitrary bytes as a lockdown reply body and runs every reply reader
// of the lockdown client on it; any crash, leak or undefined behaviour is a
// bug, and a StartService port outside 1 to 65535 must never be accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/lockdown/requests.h"
#include "device-protocol/plist_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  auto reply = decode_plist_reply(std::span<const std::uint8_t>(data, size));
  if (!reply) return 0;
  (void)read_get_value_reply(*reply);
  (void)read_query_type_reply(*reply);
  (void)read_start_session_reply(*reply);
  (void)check_rsd_checkin_reply(*reply, "RSDCheckin");
  if (auto started = read_start_service_reply(*reply); started && started->port == 0) std::abort();
  if (const plist::Value* version = reply->find("ProductVersion"); version && version->as_string()) {
    (void)is_legacy_product_version(*version->as_string());
  }
  return 0;
}
