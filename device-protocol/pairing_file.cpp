/*
 * Converts pairing records between property-list bytes and PairingFile. On the way in,
 * parse_raw_pairing_file parses the bytes, read_raw checks and copies the entries, and
 * pairing_file_from_raw turns the certificates into DER while the keys stay as they were stored.
 * On the way out, serialize_pairing_file puts certificates and keys into PEM form again. Both
 * directions rely on ensure_pem_armor, which brings text, bare base64 and raw DER to one form.
 */
#include "device-protocol/pairing_file.h"

#include <memory>
#include <new>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "base/text.h"
#include "device-protocol/tls/openssl_internal.h"
#include "plist/codec.h"

namespace tethrix {
namespace {

// Shared by the failures that come before certificate reading: bytes that do not parse, a top
// value that is no dictionary, and entries that read_raw refuses. The caller cannot tell them
// apart.
DeviceLibraryError parse_failure() {
  return DeviceLibraryError::unexpected_response("failed to parse raw pairing file from bytes");
}

// A certificate or key entry: data, or a string taken as its UTF-8 bytes.
std::optional<Bytes> blob(const plist::Dictionary& dict, std::string_view key) {
  const plist::Value* value = dict.find(key);
  if (!value) return std::nullopt;
  // An entry of another type gives the same empty result as a missing one, so read_raw refuses the
  // record in both cases.
  if (const plist::Data* data = value->as_data()) return *data;
  if (const std::string* text = value->as_string()) return Bytes(text->begin(), text->end());
  return std::nullopt;
}

// All or nothing: one missing or mistyped required entry gives nullopt, and the partly filled
// record is dropped.
std::optional<RawPairingFile> read_raw(const plist::Dictionary& dict) {
  RawPairingFile raw;
  auto need_blob = [&](std::string_view key, Bytes& out) {
    auto b = blob(dict, key);
    if (!b) return false;
    out = std::move(*b);
    return true;
  };
  auto need_text = [&](std::string_view key, std::string& out) {
    const std::string* s = dict.find_string(key);
    if (!s) return false;
    out = *s;
    return true;
  };
  if (!need_blob("DeviceCertificate", raw.device_certificate) || !need_blob("HostPrivateKey", raw.host_private_key) ||
      !need_blob("HostCertificate", raw.host_certificate) || !need_blob("RootPrivateKey", raw.root_private_key) ||
      !need_blob("RootCertificate", raw.root_certificate) || !need_text("SystemBUID", raw.system_buid) ||
      !need_text("HostID", raw.host_id) || !need_text("WiFiMACAddress", raw.wifi_mac_address)) {
    return std::nullopt;
  }
  // An absent optional entry is fine and leaves the member empty, but one of the wrong type
  // refuses the whole record instead of being silently lost. UDID below follows the same rule.
  if (const plist::Value* escrow = dict.find("EscrowBag")) {
    const plist::Data* data = escrow->as_data();
    if (!data) return std::nullopt;
    raw.escrow_bag = *data;
  }
  if (const plist::Value* udid = dict.find("UDID")) {
    const std::string* text = udid->as_string();
    if (!text) return std::nullopt;
    raw.udid = *text;
  }
  return raw;
}

// The DER bytes of the first CERTIFICATE section of a PEM text.
Result<Bytes> read_certificate(std::span<const std::uint8_t> bytes) {
  // Armouring first means one PEM reader serves all the stored forms; raw DER simply becomes a
  // block with a single section.
  const std::string pem = ensure_pem_armor(bytes, "CERTIFICATE");
  // The BIO reads straight from pem's buffer without copying it, so pem must stay alive and
  // unchanged until the loop is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) throw std::bad_alloc();
  // Empties the thread's OpenSSL error queue, so that an error left by an earlier call is not
  // mistaken for a failure of this read.
  ERR_clear_error();
  // Each pass takes the next section and skips those with another name: a text with a PRIVATE KEY
  // followed by a CERTIFICATE takes two passes. The loop ends at the first match or when no
  // further section can be read.
  for (;;) {
    const auto section = openssl::read_pem_section(bio.get());
    if (!section) {
      return std::unexpected(DeviceLibraryError::pem_parse_failed(openssl::error_reason("no CERTIFICATE section")));
    }
    if (section->name() == "CERTIFICATE") return Bytes(section->body().begin(), section->body().end());
  }
}

// Looks at the characters only, not at length or padding. Empty text passes.
bool is_base64_text(std::string_view text) {
  for (unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (!ok) return false;
  }
  return true;
}

// Stores PEM text as a data entry rather than a string; blob reads either kind back.
plist::Value data_value(std::string_view text) { return plist::Value(plist::Data(text.begin(), text.end())); }

}  // namespace

std::string ensure_pem_armor(std::span<const std::uint8_t> bytes, std::string_view label) {
  const std::string_view text = base::as_text(bytes);
  const bool utf8 = base::is_valid_utf8(text);
  // Both markers are needed for the text to pass through. The label is not compared, so a key that
  // already says "RSA PRIVATE KEY" keeps that heading whatever the caller asked for.
  if (utf8 && text.find("-----BEGIN") != std::string_view::npos && text.find("-----END") != std::string_view::npos) {
    return std::string(text);
  }
  std::string body;
  if (utf8 && is_base64_text(text)) {
    for (char c : text) {
      if (c != '\n' && c != '\r' && c != ' ') body += c;
    }
  } else {
    // Raw DER normally ends up here: a certificate with 256 to 65535 content bytes starts with 30
    // 82, and 82 cannot follow 30 in valid UTF-8.
    body = base::base64_encode(bytes);
  }
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // PEM bodies are cut into lines of 64 characters.
  constexpr std::size_t line = 64;
  // The line feed goes before each line except the first, and the END line brings its own, so no
  // blank line appears after a body. A body of 100 characters gives lines of 64 and 36; append
  // stops at the end of the body by itself.
  for (std::size_t at = 0; at < body.size(); at += line) {
    if (at > 0) out += '\n';
    out.append(body, at, line);
  }
  out += "\n-----END " + std::string(label) + "-----";
  return out;
}

Result<PairingFile> pairing_file_from_raw(RawPairingFile raw) {
  PairingFile file;
  // Each TRY returns at once with the certificate's own error, so the first unreadable one decides
  // the result.
  file.device_certificate = TRY(read_certificate(raw.device_certificate));
  file.host_certificate = TRY(read_certificate(raw.host_certificate));
  file.root_certificate = TRY(read_certificate(raw.root_certificate));
  // Keys are moved over without being parsed, so success here says nothing about whether they can
  // be used.
  file.host_private_key = std::move(raw.host_private_key);
  file.root_private_key = std::move(raw.root_private_key);
  file.system_buid = std::move(raw.system_buid);
  file.host_id = std::move(raw.host_id);
  file.escrow_bag = std::move(raw.escrow_bag);
  file.wifi_mac_address = std::move(raw.wifi_mac_address);
  file.udid = std::move(raw.udid);
  return file;
}

Result<PairingFile> parse_raw_pairing_file(std::span<const std::uint8_t> bytes) {
  auto value = plist::parse_plist(bytes);
  if (!value) return std::unexpected(parse_failure());
  // dict points into value, which has to live until read_raw has copied the entries out.
  const plist::Dictionary* dict = value->as_dict();
  if (!dict) return std::unexpected(parse_failure());
  auto raw = read_raw(*dict);
  if (!raw) return std::unexpected(parse_failure());
  auto file = pairing_file_from_raw(std::move(*raw));
  // The PEM error is replaced by a general one here. A caller who needs the reason has to use
  // pairing_file_from_raw directly.
  if (!file) {
    return std::unexpected(
        DeviceLibraryError::unexpected_response("failed to convert raw pairing file into pairing file"));
  }
  return file;
}

// DER certificates survive a write and a read unchanged. A key held as PEM text does too, but one
// held as bare DER comes back as PEM text, so the record read back then compares unequal to the
// one written.
Result<Bytes> serialize_pairing_file(const PairingFile& file) {
  plist::Dictionary dict;
  dict.set("DeviceCertificate", data_value(ensure_pem_armor(file.device_certificate, "CERTIFICATE")));
  dict.set("HostPrivateKey", data_value(ensure_pem_armor(file.host_private_key, "PRIVATE KEY")));
  dict.set("HostCertificate", data_value(ensure_pem_armor(file.host_certificate, "CERTIFICATE")));
  dict.set("RootPrivateKey", data_value(ensure_pem_armor(file.root_private_key, "PRIVATE KEY")));
  dict.set("RootCertificate", data_value(ensure_pem_armor(file.root_certificate, "CERTIFICATE")));
  dict.set("SystemBUID", plist::Value(file.system_buid));
  dict.set("HostID", plist::Value(file.host_id));
  if (file.escrow_bag) dict.set("EscrowBag", plist::Value(*file.escrow_bag));
  dict.set("WiFiMACAddress", plist::Value(file.wifi_mac_address));
  if (file.udid) dict.set("UDID", plist::Value(*file.udid));
  // The checked writer refuses strings that XML cannot carry, so a bad identifier fails here
  // instead of yielding a record that cannot be read again.
  auto xml = plist::write_xml_checked(plist::Value(std::move(dict)));
  if (!xml) return std::unexpected(DeviceLibraryError::plist(std::move(xml).error()));
  return Bytes(xml->begin(), xml->end());
}

}  // namespace tethrix
