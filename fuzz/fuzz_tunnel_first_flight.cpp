// Feeds arbitrary bytes, cut into records by their 5-byte headers, to the
// reader of the phone's first TLS flight. It must never read past a record,
// never let the transcript pass its cap, and finish only with a ServerHello.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/tls_psk/first_flight.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::array<std::uint8_t, 32> random{};
  const std::vector<std::uint8_t> hello = tethrix::client_hello_record(random);
  tethrix::FirstFlightReader reader(std::span<const std::uint8_t>(hello).subspan(5));
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 5) {
    const std::size_t length = std::min<std::size_t>(std::size_t{rest[3]} << 8 | rest[4], rest.size() - 5);
    // A copy of exactly the record, so a read past it is caught.
    const std::vector<std::uint8_t> payload(rest.begin() + 5, rest.begin() + 5 + static_cast<std::ptrdiff_t>(length));
    auto taken = reader.take(rest[0], payload);
    if (!taken) {
      (void)taken.error().text();
      return 0;
    }
    if (reader.transcript().size() > 65536) std::abort();
    if (*taken) {
      if (!reader.hello()) std::abort();
      return 0;
    }
    rest = rest.subspan(5 + length);
  }
  return 0;
}
