#pragma once
// The library's whole way onto a phone's pairing channel with a host
// identity: the handshake, a pair-verify attempt with that identity and,
// when the phone does not know it, pair set-up.

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/client.h"
#include "device-protocol/remote_pairing/pair_setup.h"

namespace tethrix {

// Runs the handshake, then pair-verify with `identity` (M1 to M4, without
// checking the phone's proof: a new identity knows no phone key). When the
// phone refuses (an Error item in M2 or M4) it sends pairVerifyFailed and
// runs pair_setup with `settings`. A phone that accepts an identity it was
// never given is UnexpectedResponse: nothing here could vouch for it.
// Pass the settings as a named local (see pair_setup).
boost::asio::awaitable<Result<PhoneIdentityOutcome>> connect_remote_pairing(RemotePairingClient& client,
                                                                            PairingIdentity& identity,
                                                                            PairSetupSettings settings);

}  // namespace tethrix
