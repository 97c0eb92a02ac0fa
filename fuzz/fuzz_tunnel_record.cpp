// Opens arbitrary bytes as a tunnel record under fixed keys (the first byte
// picks the suite), and checks that the same bytes, sealed, open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/tls_psk/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tethrix::TunnelSuite;
  if (size == 0) return 0;
  const TunnelSuite suite = data[0] & 1 ? TunnelSuite::psk_aes256_cbc_sha384 : TunnelSuite::psk_aes128_cbc_sha;
  std::vector<std::uint8_t> block(tethrix::suite_sizes(suite).key_block);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13 + 5);
  tethrix::TunnelKeys keys = tethrix::cut_key_block(suite, block);
  const std::vector<std::uint8_t> fragment(data + 1, data + size);
  auto opened = tethrix::decrypt_tunnel_record(keys, 1, 23, fragment);
  if (!opened) (void)opened.error().text();

  keys.server_mac = keys.client_mac;
  keys.server_key = keys.client_key;
  const std::span<const std::uint8_t> content(fragment.data(), std::min<std::size_t>(fragment.size(), 16384));
  auto sealed = tethrix::encrypt_tunnel_record(keys, 9, 23, content);
  if (!sealed) std::abort();
  auto back = tethrix::decrypt_tunnel_record(keys, 9, 23, *sealed);
  if (!back || !std::equal(back->begin(), back->end(), content.begin(), content.end())) std::abort();
  return 0;
}
