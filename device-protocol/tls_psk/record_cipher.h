#pragma once
// The record protection of one tunnel session with its OpenSSL state set up
// once: the AES key schedules and the keyed HMACs are made when the session
// starts, not for every record. With 0x008C both directions run OpenSSL's
// stitched AES-128-CBC-HMAC-SHA1 cipher, which MACs and encrypts (or
// decrypts and checks) in one pass, where this CPU has it (it needs AES-NI);
// elsewhere, and for 0x00AF, AES-CBC and the HMAC run apart. The records
// are the same bytes either way: the stitched cipher encrypts a random block
// in front of the content, and that block's ciphertext is the record's
// explicit IV; opening gives the same content and the same verdicts.
// The stitched cipher also seals four or eight records in one pass (its
// multi-block interface), each with its own random explicit IV, for a
// large write.
// Pure; no I/O. One user at a time.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "device-protocol/tls_psk/record.h"

namespace tethrix {

// The content of each record a multi-block pass seals: 512 bytes short of
// the most, as OpenSSL's own record layer does, so that the interleaved
// lanes' buffers do not sit a multiple of 4 KiB apart, where their loads
// would alias in the CPU's caches.
inline constexpr std::size_t batch_record_plaintext = max_record_plaintext - 512;

// What one multi-block pass sealed.
struct SealedBatch {
  std::size_t records = 0;  // 0: no pass ran and nothing was appended
  std::size_t taken = 0;    // bytes of content, records x batch_record_plaintext
};

enum class RecordPath {
  fastest,   // stitched where the suite and the CPU allow, else separate
  separate,  // AES-CBC and HMAC apart, always
};

class RecordSealer {
public:
  // Seals with the client keys, as this computer sends. Fails only when
  // OpenSSL does.
  static Result<RecordSealer> create(const TunnelKeys& keys, RecordPath path = RecordPath::fastest);
  RecordSealer(RecordSealer&&) noexcept;
  RecordSealer& operator=(RecordSealer&&) noexcept;
  ~RecordSealer();

  // As encrypt_tunnel_record_into: appends the fragment to `out`; on failure
  // `out` is as it was.
  Result<void> seal_into(std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> content,
                         std::vector<std::uint8_t>& out);
  // The same with the given explicit IV, on the separate path only: what the
  // stitched path's records are compared with.
  Result<void> seal_into_with_iv(std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> content,
                                 std::span<const std::uint8_t, cbc_block> iv, std::vector<std::uint8_t>& out);

  // Seals the front of `content` in one multi-block pass as 8 records of
  // batch_record_plaintext bytes each (4 when it holds fewer than 8 such),
  // with sequence numbers from `sequence` on, and appends them, each with
  // its 5-byte header, to `out`. Seals nothing (records 0) where there is
  // no multi-block pass or `content` holds fewer than 4 such records. On
  // failure `out` is as it was.
  Result<SealedBatch> seal_batch_into(std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> content,
                                      std::vector<std::uint8_t>& out);

  bool stitched() const;
  // seal_batch_into has a pass: the stitched cipher offers multi-block.
  bool multi_block() const;

private:
  struct State;
  explicit RecordSealer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class RecordOpener {
public:
  // Opens with the server keys, as the phone sends. Fails only when OpenSSL
  // does.
  static Result<RecordOpener> create(const TunnelKeys& keys, RecordPath path = RecordPath::fastest);
  RecordOpener(RecordOpener&&) noexcept;
  RecordOpener& operator=(RecordOpener&&) noexcept;
  ~RecordOpener();

  // As decrypt_tunnel_record, the content replacing what `plain` held (its
  // room is reused). On failure `plain` is empty.
  Result<void> open(std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> fragment,
                    std::vector<std::uint8_t>& plain);
  // The same, but the content ends `plain` from the returned offset on
  // (what is before it is scratch), which spares moving each record's
  // content to the front.
  Result<std::size_t> open_with_offset(std::uint64_t sequence, std::uint8_t type,
                                       std::span<const std::uint8_t> fragment, std::vector<std::uint8_t>& plain);

  bool stitched() const;

private:
  struct State;
  explicit RecordOpener(std::unique_ptr<State> state);
  Result<std::size_t> open_stitched(std::uint64_t sequence, std::uint8_t type,
                                    std::span<const std::uint8_t> fragment, std::vector<std::uint8_t>& plain);
  std::unique_ptr<State> state_;
};

}  // namespace tethrix
