/*
 * Plays the phone through M1 to M6 as one coroutine that reads a host message, checks it and
 * answers before it reads the next. Conversation turns TLV items into framed JSON and back, with a
 * sequence counter for each direction. A deviation in a message that can still be read goes into
 * the report's problems and the run carries on; a message that cannot be read ends it with the
 * report as it stands. The SRP session key from M3 feeds the key that opens M5 and seals M6 and
 * the input of both signatures, so the steps depend on their order.
 */
#include "tests/sim/pair_setup_sim.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace phone_sim {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;

// Item types of the exchange.
constexpr std::uint8_t t_method = 0, t_identifier = 1, t_salt = 2, t_public_key = 3, t_proof = 4, t_encrypted = 5,
                       t_state = 6, t_error = 7, t_signature = 10, t_info = 17;
// The Error item's value for a proof or a signature that does not verify
// (authentication), and for anything else the phone cannot use (unknown).
constexpr std::uint8_t error_authentication = 2, error_unknown = 1;

// Steps by 7 and wraps at 256, so each run gets the same bytes: from 0xA0 come 0xA0, 0xA7, 0xAE,
// and the sixteenth is 160 + 105 = 265, which wraps to 0x09.
Bytes seeded(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + 7 * i);
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const SimEd25519& phone_key() {
  static const SimEd25519 key = sim_ed25519(seeded(0x51, 32));
  return key;
}

// Holds references to the stream, script and report, so all three must outlive it;
// serve_pair_setup keeps the last two in its own coroutine frame.
class Conversation {
public:
  Conversation(SimStream& stream, const PairSetupScript& script, PairSetupReport& report)
      : stream_(stream), script_(script), report_(report), sent_(script.phone_sequence),
        expected_seq_(script.host_sequence) {}

  asio::awaitable<bool> send(json body) {
    // The sequence number is taken when the document is built, so a message whose write fails has
    // used one up too.
    json document = {{"message", {{"plain", {{"_0", std::move(body)}}}}},
                     {"originatedBy", "device"},
                     {"sequenceNumber", sent_++}};
    const std::string out = document.dump();
    Bytes frame(script_.magic.begin(), script_.magic.end());
    // The length counts the JSON bytes alone, high byte first: 300 bytes give 0x01 0x2C.
    frame.push_back(static_cast<std::uint8_t>(out.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(out.size()));
    frame.insert(frame.end(), out.begin(), out.end());
    co_return !co_await stream_.write_all(frame);
  }

  asio::awaitable<bool> send_data(const SimTlv& items, bool unpadded = false) {
    std::string data = base::base64_encode(sim_tlv_encode(items));
    if (unpadded) {
      while (!data.empty() && data.back() == '=') data.pop_back();
    }
    json body = {{"event", {{"_0", {{"pairingData", {{"_0", {{"data", data}, {"kind", "setupManualPairing"}}}}}}}}}};
    co_return co_await send(std::move(body));
  }

  // One host message: its pairing data's items, after checking the
  // envelope. Nothing when the host went away or sent something else.
  asio::awaitable<std::optional<SimTlv>> receive(int number, bool start_new_session) {
    std::array<std::uint8_t, 11> head{};
    if (co_await stream_.read_exact(head)) co_return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(head.data()), 9) != "RPPairing") {
      problem("M" + std::to_string(number) + ": frame magic");
    }
    Bytes body((std::size_t{head[9]} << 8) | head[10]);
    if (co_await stream_.read_exact(body)) co_return std::nullopt;
    // Set once the whole frame is in and before it is parsed, so a message that is not JSON still
    // counts as the last one read.
    report_.last_host_message = number;
    const json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded()) {
      problem("M" + std::to_string(number) + ": not JSON");
      co_return std::nullopt;
    }
    const std::string m = "M" + std::to_string(number) + ": ";
    if (document.value("originatedBy", "") != "host") problem(m + "originatedBy");
    const auto seq = document.find("sequenceNumber");
    if (seq == document.end() || !seq->is_number_unsigned() || seq->get<std::uint64_t>() != expected_seq_) {
      problem(m + "sequenceNumber");
    }
    // Moves on by one whatever number the host sent: a host that starts at 1 where 0 is expected
    // is reported again at M3, with 2 against 1.
    ++expected_seq_;
    const json* data = nullptr;
    try {
      data = &document.at("message").at("plain").at("_0").at("event").at("_0").at("pairingData").at("_0");
    } catch (const json::exception&) {
      problem(m + "not pairing data");
      co_return std::nullopt;
    }
    if (data->value("kind", "") != "setupManualPairing") problem(m + "kind");
    if (data->value("sendingHost", "") == "") problem(m + "sendingHost");
    const auto start = data->find("startNewSession");
    if (start == data->end() || !start->is_boolean() || start->get<bool>() != start_new_session) {
      problem(m + "startNewSession");
    }
    // The four are data, kind, sendingHost and startNewSession; the count catches extra members
    // that the checks by name pass over.
    if (data->size() != 4) problem(m + "members");
    const auto raw = base::base64_decode(data->value("data", ""));
    auto items = raw ? sim_tlv_decode(*raw) : std::nullopt;
    if (!items) problem(m + "data");
    co_return items;
  }

  void problem(std::string what) { report_.problems.push_back(std::move(what)); }

private:
  SimStream& stream_;
  const PairSetupScript& script_;
  PairSetupReport& report_;
  std::uint64_t sent_;
  std::uint64_t expected_seq_;
};

json rejection(const PairSetupScript& script) {
  json wrapped = {{"domain", "com.apple.CoreDevice.ControlChannelConnectionError"}, {"code", 7}};
  if (script.rejection != PairSetupScript::Rejection::without_user_info) {
    wrapped["userInfo"] = {{"NSLocalizedDescription", script.rejection_text}};
  }
  return {{"event", {{"_0", {{"pairingRejectedWithError", {{"wrappedError", wrapped}}}}}}}};
}

// Compared as a whole with the keys as written, so the order here matters as much as the names.
const std::vector<std::string> host_info_keys = {"altIRK", "btAddr", "mac", "remotepairing_serial_number",
                                                 "accountID", "model", "name"};

// Why the phone cannot keep the host of this M5 (empty: it can). A phone
// needs the identity and its signature; the info's form matters only with
// exact_info_keys.
std::string check_m5(const SimTlv& inner, const Bytes& session_key, bool exact_info_keys, PairSetupReport& report) {
  const Bytes identifier = sim_tlv_join(inner, t_identifier);
  const Bytes public_key = sim_tlv_join(inner, t_public_key);
  const Bytes signature = sim_tlv_join(inner, t_signature);
  // Recorded before the checks, so the report names the host even when its M5 is refused.
  report.host_identifier.assign(identifier.begin(), identifier.end());
  report.host_public_key = public_key;
  if (identifier.empty()) return "identifier";
  // Ties the signature to this SRP run: one made under another session key covers a different
  // prefix and does not verify.
  const Bytes input = sim_hkdf(session_key, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
  if (public_key.size() != 32 || !sim_verify(public_key, cat({input, identifier, public_key}), signature)) {
    return "signature";
  }
  const auto info = sim_opack_read_dict(sim_tlv_join(inner, t_info));
  if (!info) return "info";
  report.host_info = *info;
  if (!exact_info_keys) return {};
  std::vector<std::string> keys;
  for (const auto& [key, value] : *info) keys.push_back(key);
  if (keys != host_info_keys) return "info keys";
  for (const auto& [key, value] : *info) {
    const bool is_data = value.kind == SimOpackValue::Kind::data;
    // One test for two rules: altIRK and mac must be data, the other keys text. A btAddr sent as
    // data gives false != true and is refused.
    if ((key == "altIRK" || key == "mac") != is_data) return "info " + key + " type";
    if (key == "altIRK" && value.bytes.size() != 16) return "altIRK length";
    if (key == "accountID" && value.bytes != identifier) return "accountID";
  }
  return {};
}

}  // namespace

Bytes sim_phone_alt_irk() { return seeded(0xA0, 16); }
Bytes sim_phone_public_key() { return phone_key().public_key; }

// The script is taken by value so that it lives in the coroutine frame across suspensions, where
// Conversation refers to it; the stream is the caller's and must last until the coroutine ends.
asio::awaitable<PairSetupReport> serve_pair_setup(SimStream& stream, PairSetupScript script) {
  using Rejection = PairSetupScript::Rejection;
  PairSetupReport report;
  Conversation conv(stream, script, report);

  // M1
  auto m1 = co_await conv.receive(1, true);
  if (!m1) co_return report;
  if (sim_tlv_join(*m1, t_method) != Bytes{0} || sim_tlv_join(*m1, t_state) != Bytes{1}) conv.problem("M1: items");

  // Consent, then M2 (or the refusal).
  if (script.rejection == Rejection::with_text || script.rejection == Rejection::without_user_info) {
    json body = rejection(script);
    if (script.ask_consent) body["event"]["_0"]["awaitingUserConsent"] = json::object();
    co_await conv.send(std::move(body));
    co_return report;
  }
  // Consent is a message of its own: with phone_sequence 0 it takes number 0 and M2 takes 1.
  if (script.ask_consent) {
    json consent = {{"event", {{"_0", {{"awaitingUserConsent", {{"_0", json::object()}}}}}}}};
    if (!co_await conv.send(std::move(consent))) co_return report;
  }
  // Reached with ask_consent off as well; the refusal is then the first message the phone sends.
  if (script.rejection == Rejection::after_consent) {
    json refusal = rejection(script);
    co_await conv.send(std::move(refusal));
    co_return report;
  }
  SrpServer srp(seeded(0x21, 16), script.setup_code, seeded(0x33, 32));
  SimTlv m2{{t_state, {2}}};
  m2.emplace_back(t_salt, srp.salt());
  // A public key of 384 bytes does not fit one item and goes as 255 and 129.
  if (!script.salt_without_key) sim_tlv_split(m2, t_public_key, srp.public_b(), 255);
  if (script.error_in_m2) m2.emplace_back(t_error, Bytes{2});
  if (!co_await conv.send_data(m2, script.unpadded_base64)) co_return report;

  // M3
  auto m3 = co_await conv.receive(3, false);
  if (!m3) co_return report;
  if (sim_tlv_join(*m3, t_state) != Bytes{3}) conv.problem("M3: state");
  // Must run before session_key is read: verify computes the key, for a wrong proof too.
  const auto phone_proof = srp.verify(sim_tlv_join(*m3, t_public_key), sim_tlv_join(*m3, t_proof));
  report.session_key = srp.session_key();

  // M4: a proof that does not verify (another code) is refused with the
  // authentication error and nothing after it.
  SimTlv m4{{t_state, {4}}};
  if (!phone_proof || script.error_in_m4) {
    // Stays false when the script forces the error on a host whose proof was right.
    report.code_refused = !phone_proof;
    m4.emplace_back(t_error, Bytes{error_authentication});
    co_await conv.send_data(m4);
    co_return report;
  }
  Bytes proof = *phone_proof;
  if (script.proof_fault == PairSetupScript::ProofFault::short_63) proof.pop_back();
  if (script.proof_fault == PairSetupScript::ProofFault::altered) proof[40] ^= 0x01;
  m4.emplace_back(t_proof, proof);
  if (!co_await conv.send_data(m4)) co_return report;

  // M5
  auto m5 = co_await conv.receive(5, false);
  if (!m5) co_return report;
  // An M5 with no items is not noted here; the decryption below refuses it as one that does not
  // open.
  if (!m5->empty() && (m5->back().first != t_state || m5->back().second != Bytes{5})) conv.problem("M5: state last");
  // The same key opens M5 and seals M6; the different labels keep their nonces apart.
  const Bytes key = sim_hkdf(srp.session_key(), "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
  const auto opened = sim_open(key, "PS-Msg05", sim_tlv_join(*m5, t_encrypted));
  const auto inner = opened ? sim_tlv_decode(*opened) : std::nullopt;
  report.m5_refused = inner ? check_m5(*inner, srp.session_key(), script.exact_info_keys, report) : "does not open";
  // Derived before the verdict on M5 is acted on, so the report of a refusal holds them as well.
  report.client_to_phone = sim_hkdf(srp.session_key(), "", "ClientEncrypt-main");
  report.phone_to_client = sim_hkdf(srp.session_key(), "", "ServerEncrypt-main");
  if (!report.m5_refused.empty()) {
    // A host the phone cannot keep gets no M6 identity: state 6 and the
    // error, so the host is never told it paired.
    const std::uint8_t error = report.m5_refused == "signature" ? error_authentication : error_unknown;
    const SimTlv refusal{{t_state, {6}}, {t_error, {error}}};
    co_await conv.send_data(refusal);
    co_return report;
  }

  // M6
  Bytes alt_irk = script.phone_alt_irk.value_or(sim_phone_alt_irk());
  if (script.alt_irk_15) alt_irk.pop_back();
  const Bytes identifier_text = text(script.phone_identifier.value_or(std::string(sim_phone_identifier)));
  const auto t = SimOpackValue::Kind::text;
  const auto d = SimOpackValue::Kind::data;
  SimOpackEntries info{{"accountID", {t, identifier_text}},
                       {"altIRK", {d, alt_irk}},
                       {"model", {t, text(sim_phone_model)}},
                       {"name", {t, text(sim_phone_name)}},
                       {"remotepairing_udid", {t, identifier_text}}};
  // Index 2 is the model entry of the list above, so this depends on that order.
  if (script.no_model) info.erase(info.begin() + 2);
  const Bytes info_bytes =
      script.info_as_array ? sim_opack_array({{t, text("accountID")}, {d, alt_irk}}) : sim_opack_dict(info);
  const SimEd25519 own_key = script.phone_seed ? sim_ed25519(*script.phone_seed) : phone_key();
  const Bytes identifier = text(script.phone_identifier.value_or(std::string(sim_phone_identifier)));
  const Bytes input = sim_hkdf(srp.session_key(), "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info");
  Bytes signature = sim_sign(own_key, cat({input, identifier, own_key.public_key}));
  // Altered after signing and before sealing, so M6 still opens and the fault shows only when the
  // signature is checked.
  if (script.bad_m6_signature) signature[10] ^= 0x01;
  SimTlv sub{{t_identifier, identifier}, {t_public_key, own_key.public_key}, {t_signature, signature}};
  sim_tlv_split(sub, t_info, info_bytes, 255);
  Bytes sealed = sim_seal(key, "PS-Msg06", sim_tlv_encode(sub));
  if (script.m6_does_not_open) sealed.back() ^= 0x01;
  SimTlv m6;
  // With the built-in identity and no faults the inner items take 271 bytes and the tag 16; the
  // 287 go as 254 and 33.
  sim_tlv_split(m6, t_encrypted, sealed, 254);
  m6.emplace_back(t_state, Bytes{6});
  if (script.error_in_m6) m6.emplace_back(t_error, Bytes{2});
  // True when the write succeeded and no Error item was added, also for scripts that spoil the
  // signature, the info or the sealing.
  report.finished = co_await conv.send_data(m6) && !script.error_in_m6;
  co_return report;
}

}  // namespace phone_sim
