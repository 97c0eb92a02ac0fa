/*
 * Connects the simulated remote-pairing service to a phone's lockdown, turns scenario words into
 * service scripts, and keeps phone identities in a JSON file. The file is loaded once on
 * construction; after that the map in memory is the authority and every save rewrites the file
 * from it. Phones are shared objects whose change callback triggers that save.
 */
#include "tests/sim/wifi_pairing_service.h"

#include <fstream>
#include <stdexcept>

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace phone_sim {
namespace {

using json = nlohmann::json;

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

}  // namespace

// The handler owns the phone pointer and the script. Connections therefore share one identity and
// host list, so a host paired on one is known to the next, while the script's settings are the
// same for each.
void add_pairing_service(LockdownSim& lockdown, std::shared_ptr<RemotePairingPhone> phone,
                         RemotePairingScript script) {
  SimService service;
  service.handler = [phone = std::move(phone), script = std::move(script)](SimStream& stream) {
    return serve_remote_pairing(stream, phone, script);
  };
  lockdown.add_service(std::string(pairing_service_name), std::move(service));
}

std::optional<RemotePairingScript> pairing_script_named(std::string_view word) {
  using V = RemotePairingScript::Verify;
  // Starts from the defaults, and each recognised word changes a single setting, so scenarios
  // cannot be combined.
  RemotePairingScript script;
  if (word == "normal") return script;
  const std::pair<std::string_view, V> verify[] = {
      {"m2_error", V::error_in_m2},           {"m2_does_not_open", V::m2_does_not_open},
      {"m2_bad_signature", V::m2_bad_signature}, {"m2_other_state", V::m2_other_state},
      {"m4_error", V::error_in_m4}};
  for (const auto& [name, value] : verify) {
    if (word == name) {
      script.verify = value;
      return script;
    }
  }
  if (word == "refuse_throwaway") {
    script.refuse_first_m1 = true;
  } else if (word == "no_handshake") {
    script.no_handshake = true;
  } else if (word == "consent_denied") {
    script.setup.rejection = PairSetupScript::Rejection::after_consent;
  } else if (word == "m6_does_not_open") {
    script.setup.m6_does_not_open = true;
  } else if (word == "bad_m6_signature") {
    script.setup.bad_m6_signature = true;
  } else if (word == "alt_irk_15") {
    script.setup.alt_irk_15 = true;
  } else {
    return std::nullopt;
  }
  return script;
}

PairingStateFile::PairingStateFile(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_);
  if (!in) return;
  // Parsing without exceptions gives a discarded value for bad JSON, which the next line reports
  // together with JSON that is no object.
  const json state = json::parse(in, nullptr, false);
  if (state.is_discarded() || !state.is_object()) throw std::runtime_error("the state file is no JSON object");
  for (const auto& [udid, entry] : state.items()) {
    auto phone = std::make_shared<RemotePairingPhone>();
    const auto seed = base::hex_decode(entry.value("seed", ""));
    // 32 bytes are 64 hex digits. A bad seed stops the load, as a replacement would silently give
    // the phone a new identity.
    if (!seed || seed->size() != 32) throw std::runtime_error("the state of " + udid + " has no 32-byte seed");
    phone->seed = *seed;
    phone->identifier = entry.value("identifier", "");
    if (entry.contains("hosts") && entry["hosts"].is_object()) {
      for (const auto& [host, key] : entry["hosts"].items()) {
        const auto bytes = base::hex_decode(key.is_string() ? key.get<std::string>() : "");
        if (bytes) phone->hosts[host] = *bytes;
      }
    }
    phones_[udid] = std::move(phone);
  }
}

std::shared_ptr<RemotePairingPhone> PairingStateFile::phone(const std::string& udid) {
  auto& phone = phones_[udid];
  if (!phone) {
    phone = std::make_shared<RemotePairingPhone>();
    phone->seed = random_bytes(32);
    phone->identifier = "SIM-" + base::hex_lower(random_bytes(8));
  }
  // Set on every call, because phones loaded from the file have no callback yet. It captures
  // `this`, so this object must outlive any change to the phones it handed out.
  phone->changed = [this] { save(); };
  save();
  return phone;
}

void PairingStateFile::save() const {
  json state = json::object();
  for (const auto& [udid, phone] : phones_) {
    json hosts = json::object();
    for (const auto& [host, key] : phone->hosts) hosts[host] = base::hex_lower(key);
    state[udid] = {{"seed", base::hex_lower(phone->seed)}, {"identifier", phone->identifier}, {"hosts", hosts}};
  }
  const std::filesystem::path temporary = path_.string() + ".tmp";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename. The rename then replaces the old state in one step, so a run that
  // stops midway leaves the earlier file whole.
  std::ofstream(temporary) << state.dump(2) << "\n";
  std::filesystem::rename(temporary, path_);
}

}  // namespace phone_sim
