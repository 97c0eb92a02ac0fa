// Opens arbitrary bytes as a tunnel record under fixed keys (the first byte
// picks the suite), and checks that the session's opener, on each of its
// paths, gives the same content or the same failure; then that the same
// bytes, sealed on each path, open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/tls_psk/record.h"
#include "device-protocol/tls_psk/record_cipher.h"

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
  for (auto path : {tethrix::RecordPath::fastest, tethrix::RecordPath::separate}) {
    auto opener = tethrix::RecordOpener::create(keys, path);
    if (!opener) std::abort();
    std::vector<std::uint8_t> plain;
    auto same = opener->open(1, 23, fragment, plain);
    if (same.has_value() != opened.has_value()) std::abort();
    if (opened ? plain != *opened : same.error().text() != opened.error().text()) std::abort();
  }

  keys.server_mac = keys.client_mac;
  keys.server_key = keys.client_key;
  const std::span<const std::uint8_t> content(fragment.data(), std::min<std::size_t>(fragment.size(), 16384));
  auto sealed = tethrix::encrypt_tunnel_record(keys, 9, 23, content);
  if (!sealed) std::abort();
  auto back = tethrix::decrypt_tunnel_record(keys, 9, 23, *sealed);
  if (!back || !std::equal(back->begin(), back->end(), content.begin(), content.end())) std::abort();
  auto sealer = tethrix::RecordSealer::create(keys);
  std::vector<std::uint8_t> record;
  if (!sealer || !sealer->seal_into(9, 23, content, record)) std::abort();
  back = tethrix::decrypt_tunnel_record(keys, 9, 23, record);
  if (!back || !std::equal(back->begin(), back->end(), content.begin(), content.end())) std::abort();
  return 0;
}
