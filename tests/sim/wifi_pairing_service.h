#pragma once
// The simulated phone's USB pairing service (the remote-pairing service that
// StartService opens) and the file that keeps each phone's Wi-Fi identity
// and the hosts it paired with across runs.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/sim/lockdown_sim.h"
#include "tests/sim/remote_pairing_sim.h"

namespace phone_sim {

inline constexpr std::string_view pairing_service_name = "com.apple.dt.remotepairingdeviced.lockdown";

// Offers the service on the phone's lockdown; every connection shares
// `phone`.
void add_pairing_service(LockdownSim& lockdown, std::shared_ptr<RemotePairingPhone> phone, RemotePairingScript script);

// A scenario's word for the service's behaviour: "normal", "m2_error",
// "m2_does_not_open", "m2_bad_signature", "m2_other_state", "m4_error",
// "refuse_throwaway", "no_handshake", "consent_denied", "m6_does_not_open", "bad_m6_signature",
// "alt_irk_15". None for any other word.
std::optional<RemotePairingScript> pairing_script_named(std::string_view word);

// {udid: {"seed": hex, "identifier": text, "hosts": {identifier: hex}}},
// written whole after every change. A phone not in the file gets a new
// random identity, written at once.
class PairingStateFile {
public:
  // Throws std::runtime_error when the file exists but cannot be read.
  explicit PairingStateFile(std::filesystem::path path);
  std::shared_ptr<RemotePairingPhone> phone(const std::string& udid);

private:
  void save() const;

  std::filesystem::path path_;
  std::map<std::string, std::shared_ptr<RemotePairingPhone>> phones_;
};

}  // namespace phone_sim
