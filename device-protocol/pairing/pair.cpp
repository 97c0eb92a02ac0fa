/*
 * Pairs this host with a phone over an open lockdown client. It reads the phone's public key and
 * Wi-Fi address, makes credentials for that key, sends them in a Pair request and builds a
 * PairingFile once the phone has answered. The same PEM texts go into the request and into the
 * file, so the two agree. The steps run one after another on the client's connection, and the
 * first failure ends the pairing. An error reply comes out of read_plist, so no file is made for a
 * refused pairing.
 */
#include "device-protocol/pairing/pair.h"

#include <utility>

namespace tethrix {
namespace {

namespace asio = boost::asio;

// Copies the PEM characters as they are; nothing is decoded, so the phone receives the text form
// as data.
plist::Data data_of(std::string_view text) { return plist::Data(text.begin(), text.end()); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A phone that answers without the value (no "Value" entry, or its
// "MissingValue" error) gives an absent value; other failures stay errors.
Result<std::optional<plist::Value>> value_if_present(Result<plist::Value> read) {
  if (read) return std::optional<plist::Value>(std::move(*read));
  const DeviceLibraryError& e = read.error();
  const std::string* detail = e.detail();
  // UnexpectedResponse is what read_get_value_reply returns without a "Value" entry. The phone's
  // own error name arrives as the text of UnknownErrorType, and matching only its start lets a
  // longer text count too.
  const bool missing =
      e.kind() == DeviceLibraryErrorKind::UnexpectedResponse ||
      (e.kind() == DeviceLibraryErrorKind::UnknownErrorType && detail && detail->starts_with("MissingValue"));
  if (missing) return std::optional<plist::Value>();
  return std::unexpected(std::move(read).error());
}

}  // namespace

// The private key must stay out of this record, since it is sent to the phone; only certificates
// and identifiers go in.
plist::Dictionary pair_record(const plist::Data& device_public_key, const PairingCredentials& credentials,
                              std::string_view host_id, std::string_view wifi_address, std::string_view system_buid) {
  plist::Dictionary record;
  record.set("DevicePublicKey", plist::Value(device_public_key));
  record.set("DeviceCertificate", plist::Value(data_of(credentials.device_certificate)));
  record.set("HostCertificate", plist::Value(data_of(credentials.host_certificate)));
  record.set("HostID", plist::Value(host_id));
  // The host certificate is self-signed and acts as its own root, so the same text appears under
  // both keys.
  record.set("RootCertificate", plist::Value(data_of(credentials.host_certificate)));
  record.set("WiFiMACAddress", plist::Value(wifi_address));
  record.set("SystemBUID", plist::Value(system_buid));
  return record;
}

plist::Dictionary pair_request(std::string_view label, const std::optional<std::string>& host_name,
                               plist::Dictionary record) {
  plist::Dictionary options;
  options.set("ExtendedPairingErrors", plist::Value(true));
  plist::Dictionary request;
  request.set("Label", plist::Value(label));
  request.set("Request", plist::Value("Pair"));
  // Without a host name the key is left out altogether, not sent empty.
  if (host_name) request.set("HostName", plist::Value(*host_name));
  request.set("PairRecord", plist::Value(std::move(record)));
  request.set("ProtocolVersion", plist::Value("2"));
  request.set("PairingOptions", plist::Value(std::move(options)));
  return request;
}

// The strings are taken by value so that they live in the coroutine across its suspensions. The
// client is only borrowed and must outlive the operation.
asio::awaitable<Result<PairingFile>> pair(LockdownClient& client, std::string host_id, std::string system_buid,
                                          std::optional<std::string> host_name) {
  std::optional<std::string> public_key_name("DevicePublicKey");
  CO_TRY(const std::optional<plist::Value> public_key_read,
         value_if_present(co_await client.get_value(std::move(public_key_name), std::nullopt)));
  // An absent value becomes a default one, which holds no data, so the check below covers both a
  // missing key and one of the wrong type.
  const plist::Value public_key = public_key_read.value_or(plist::Value());
  if (!public_key.as_data()) {
    co_return std::unexpected(DeviceLibraryError::unexpected_response("missing DevicePublicKey data in pair response"));
  }
  std::optional<std::string> wifi_name("WiFiAddress");
  CO_TRY(const std::optional<plist::Value> wifi_read,
         value_if_present(co_await client.get_value(std::move(wifi_name), std::nullopt)));
  // The same approach: false is not a string, so an absent address ends in the error below.
  const plist::Value wifi = wifi_read.value_or(plist::Value(false));
  if (!wifi.as_string()) {
    co_return std::unexpected(DeviceLibraryError::unexpected_response("missing WiFiAddress string in pair response"));
  }
  // Making an RSA key is the costly step, so it waits until both values from the phone are known
  // to be usable.
  CO_TRY(const PairingCredentials credentials, generate_pairing_credentials(*public_key.as_data()));

  // The identifiers are only read here; they are moved into the pairing file further down, so this
  // has to come first.
  plist::Dictionary record = pair_record(*public_key.as_data(), credentials, host_id, *wifi.as_string(), system_buid);
  plist::Dictionary request = pair_request(client.connection().label(), host_name, std::move(record));
  CO_TRY_VOID(co_await send_plist(client.connection(), std::move(request)));
  CO_TRY(const plist::Dictionary reply, co_await read_plist(client.connection()));

  // One key pair serves as both host and root, so the private key and the host certificate each
  // fill two fields. Nothing in this exchange reads the UDID, so it stays empty.
  RawPairingFile raw{
      .device_certificate = bytes_of(credentials.device_certificate),
      .host_private_key = bytes_of(credentials.private_key),
      .host_certificate = bytes_of(credentials.host_certificate),
      .root_private_key = bytes_of(credentials.private_key),
      .root_certificate = bytes_of(credentials.host_certificate),
      .system_buid = std::move(system_buid),
      .host_id = std::move(host_id),
      .escrow_bag = std::nullopt,
      .wifi_mac_address = *wifi.as_string(),
      .udid = std::nullopt,
  };
  // The escrow bag is optional: if it is missing or not data, pairing goes on without it.
  if (const plist::Value* escrow = reply.find("EscrowBag"); escrow && escrow->as_data()) {
    raw.escrow_bag = *escrow->as_data();
  }
  co_return pairing_file_from_raw(std::move(raw));
}

}  // namespace tethrix
