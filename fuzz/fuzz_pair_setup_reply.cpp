// Checks arbitrary bytes as the phone's pair set-up reply: as the TLV8 data
// of a recorded pairing event and, when they parse, as a recorded message
// of their own. The check gives an identity or a failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/text.h"
#include "device-protocol/remote_pairing/frame.h"
#include "device/wifi/setup.h"

namespace {

plist::Value wrap(const char* key, plist::Value inner) {
  plist::Dictionary dict;
  dict.set(key, std::move(inner));
  return plist::Value(std::move(dict));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace device::wifi;
  const std::span<const std::uint8_t> input(data, size);
  const std::vector<std::uint8_t> session_key(64, 0x5a);
  std::vector<plist::Value> recorded;
  if (auto body = tethrix::decode_pairing_body(input)) recorded.push_back(std::move(*body));
  plist::Dictionary event_data;
  event_data.set("data", plist::Value(base::base64_encode(input)));
  recorded.push_back(wrap("event", wrap("_0", wrap("pairingData", wrap("_0", plist::Value(std::move(event_data)))))));
  const PairSetupReplyCheck check = check_pair_setup_reply(recorded, session_key);
  if (check.result && check.note.empty()) std::abort();
  if (!check.result) (void)unverified_setup_error(check.result.error(), "before pairing: fuzz");
  return 0;
}
