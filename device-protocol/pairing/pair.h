#pragma once
// Lockdown pairing: making a pairing record that the phone accepts. The
// person sees the phone's "Trust This Computer" dialog while the Pair
// request waits; asking again while it is open, time limits and saving the
// record through usbmuxd belong to the caller.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/lockdown/client.h"
#include "device-protocol/pairing/credentials.h"
#include "device-protocol/pairing_file.h"
#include "plist/value.h"

namespace tethrix {

// The "PairRecord" sent to the phone, keys in order: "DevicePublicKey",
// "DeviceCertificate", "HostCertificate", "HostID", "RootCertificate" (the
// host certificate again), "WiFiMACAddress", "SystemBUID". It carries
// certificates and identifiers only, never a private key.
plist::Dictionary pair_record(const plist::Data& device_public_key, const PairingCredentials& credentials,
                              std::string_view host_id, std::string_view wifi_address, std::string_view system_buid);

// The Pair request: "Label", "Request": "Pair", "HostName" (only when
// given), "PairRecord", "ProtocolVersion": "2", "PairingOptions" with
// "ExtendedPairingErrors" true.
plist::Dictionary pair_request(std::string_view label, const std::optional<std::string>& host_name,
                               plist::Dictionary record);

// On a client without a session: reads "DevicePublicKey" (data) and
// "WiFiAddress" (text); a value the phone does not have, or of another
// type, is UnexpectedResponse "missing DevicePublicKey data in pair
// response" or "missing WiFiAddress string in pair response", while other
// failures of those reads come back unchanged. Then it makes fresh credentials, sends Pair and, once the
// phone accepts, returns the record with the private key as host and root
// key and the reply's "EscrowBag" when it is data. The phone's refusals come
// back as their kinds: PairingDialogResponsePending while its trust dialog
// is open (ask again later), UserDeniedPairing, PasswordProtected. Nothing
// is sent when a value is missing or the credentials cannot be made. The
// caller keeps `client` alive and to itself until completion.
boost::asio::awaitable<Result<PairingFile>> pair(LockdownClient& client, std::string host_id, std::string system_buid,
                                                 std::optional<std::string> host_name);

}  // namespace tethrix
