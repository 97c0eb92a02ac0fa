#pragma once
// The simulated phone's side of remote-pairing pair set-up (M1 to M6) on one
// connection, scriptable to refuse or misbehave at each step. It checks what
// the host sends (origin, sequence numbers, the pairing-data members, the SRP
// proof, the M5 signature and host info) and reports what it found and the
// keys it holds at the end. The USB pairing service of the simulated phone
// runs it on its connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tests/sim/pair_setup_sim_crypto.h"
#include "tests/sim/sim_stream.h"

namespace phone_sim {

struct PairSetupScript {
  enum class Rejection { none, with_text, without_user_info, after_consent };
  enum class ProofFault { none, short_63, altered };

  // The code the phone runs SRP with: the one the field's clients pair real
  // phones with over the cable, unless the phone shows a PIN of its own.
  std::string setup_code = "000000";
  // Refuses an M5 whose info keys differ from the host's usual seven, in
  // their order. Phones do not (the field's clients send other keys and
  // pair); plinkora's own tests hold it to the exact form.
  bool exact_info_keys = false;
  bool ask_consent = true;  // awaitingUserConsent before M2, else M2 at once
  Rejection rejection = Rejection::none;
  std::string rejection_text = "The person declined to pair.";
  bool error_in_m2 = false;
  bool salt_without_key = false;
  bool unpadded_base64 = false;  // M2's data without its "=" padding
  bool error_in_m4 = false;      // an Error item in place of the proof, whatever the code
  ProofFault proof_fault = ProofFault::none;
  bool error_in_m6 = false;
  bool alt_irk_15 = false;
  bool no_model = false;
  bool info_as_array = false;
  bool m6_does_not_open = false;
  bool bad_m6_signature = false;
  std::string magic = "RPPairing";  // of every frame the phone sends
  // Where the numbering starts when pair set-up follows other messages on
  // the connection.
  std::uint64_t host_sequence = 0;
  std::uint64_t phone_sequence = 0;
  // The phone's identity; the built-in one when unset.
  std::optional<Bytes> phone_seed;
  std::optional<std::string> phone_identifier;
  std::optional<Bytes> phone_alt_irk;  // sim_phone_alt_irk() when none
};

// The phone's fixed identity.
inline constexpr std::string_view sim_phone_identifier = "00008110-00SIMPHONE0001E";
inline constexpr std::string_view sim_phone_model = "iPhone14,2";
inline constexpr std::string_view sim_phone_name = "Simulated iPhone";
Bytes sim_phone_alt_irk();
Bytes sim_phone_public_key();

struct PairSetupReport {
  std::vector<std::string> problems;  // what the phone found wrong, in order
  int last_host_message = 0;          // 1, 3 or 5: the last host message read
  // M4 refused the host's proof (another code), with the authentication
  // error.
  bool code_refused = false;
  // M6 refused the host's M5 (why, e.g. "signature"); the host is not kept.
  std::string m5_refused;
  bool finished = false;              // a good M6 was sent: the phone keeps the host
  Bytes session_key;
  Bytes client_to_phone;  // the stream keys the phone derived
  Bytes phone_to_client;
  std::string host_identifier;
  Bytes host_public_key;
  SimOpackEntries host_info;
};

// Runs the phone's side until M6 is sent, the script stops it, or the host
// goes away.
boost::asio::awaitable<PairSetupReport> serve_pair_setup(SimStream& stream, PairSetupScript script);

}  // namespace phone_sim
