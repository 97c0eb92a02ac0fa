#pragma once
// What record.cpp and record_cipher.cpp share: OpenSSL's algorithms fetched
// once, and its failures as the library's error.

#include <openssl/evp.h>

#include <cstddef>
#include <string_view>

#include "device-protocol/tls_psk/record.h"

namespace tethrix::record_detail {

// An internal error with OpenSSL's first queued reason, which is cleared.
DeviceLibraryError openssl_failure(std::string_view what);

// Fetched once: fetching is a locked table look-up that would otherwise run
// for every record. Null when OpenSSL lacks them.
EVP_MAC* hmac();
EVP_CIPHER* aes_cbc(std::size_t key_length);
const char* mac_digest(TunnelSuite suite);

}  // namespace tethrix::record_detail
