#pragma once
// How the demo phone takes in what it is sent; shared by core/fake.cpp and
// core/fake_write.cpp. Every function here runs under the phone's mutex.

#include "core/fake.h"
#include "core/session.h"
#include "plist/value.h"

namespace core::fake_detail {

// Steps of a set_icon_state between the failure check and the reply delay:
// records P, installs the waiting apps, takes a behaviour and applies P (or
// not) by it. Gives the answer the phone sends.
SetIconStateReply receive_icon_state(FakePhoneState& state, const plist::Value& icon_state);

// Before every read of the icon state: a pending landing counts down and,
// at zero, replaces the icon state.
void count_down_landing(FakePhoneState& state);

// Puts every web clip of the icon state (folder contents included) into
// remembered_web_clips under its "displayIdentifier".
void remember_web_clips(FakePhoneState& state);

// How the phone keeps one entry it was sent: bare strings become app
// dictionaries, apps get their names, folders lose empty pages, widgets turn
// "uniqueIdentifier" into "userSelectedElementIdentifier".
plist::Value store_entry(const FakePhoneState& state, const plist::Value& entry);

}  // namespace core::fake_detail
