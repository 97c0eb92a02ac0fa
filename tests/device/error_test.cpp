/*
 * Pins the exact words, JSON and debug forms of device errors, the way system error codes turn
 * into them, and the words for lock states. Each table row holds one input with its expected
 * results, and a loop runs the row through the functions under test. The error table also fixes
 * the numeric order of the kinds, so its rows cannot be rearranged freely.
 */
#include "device/error.h"

#include "base/json_write.h"
#include "device/lock_state.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using device::DeviceError;

// Rows stand in the order of the enum, with one row for each kind. A kind without a detail has a
// fixed sentence; most others put a fixed prefix before the detail, while io shows the detail
// alone.
TEST(DeviceError, TextsCodesAndJsonOfEveryKind) {
  const struct {
    const char* name;
    DeviceError error;
    // The detail goes in as it is, with quotes and backslashes unescaped. For
    // wifi_setup_unverified the text names the failed check but leaves out the diagnostic, which
    // appears only in the JSON and debug forms.
    const char* text;
    // Compact JSON with "kind" first. A kind without a detail omits the "detail" key instead of
    // writing null, and wifi_setup_unverified has an object there instead of a string.
    const char* json;
    // The kind's name in camel case, followed by its detail in quotes with inner quotes and
    // backslashes escaped.
    const char* debug;
  } cases[] = {
      {"no_device", DeviceError::no_device(), "no device found", R"({"kind":"no_device"})", "NoDevice"},
      {"not_trusted", DeviceError::not_trusted(), "this device has not trusted this computer yet",
       R"({"kind":"not_trusted"})", "NotTrusted"},
      {"trust_pending", DeviceError::trust_pending(),
       "waiting for \"Trust This Computer\" to be answered on the device", R"({"kind":"trust_pending"})",
       "TrustPending"},
      {"trust_declined", DeviceError::trust_declined(), "the owner declined to trust this computer",
       R"({"kind":"trust_declined"})", "TrustDeclined"},
      {"locked", DeviceError::locked(), "the device is locked", R"({"kind":"locked"})", "Locked"},
      {"disconnected", DeviceError::disconnected(), "the device disconnected", R"({"kind":"disconnected"})",
       "Disconnected"},
      {"timeout", DeviceError::timeout("reading a lockdown value took longer than 5.0 s"),
       "timed out: reading a lockdown value took longer than 5.0 s",
       R"({"kind":"timeout","detail":"reading a lockdown value took longer than 5.0 s"})",
       R"(Timeout("reading a lockdown value took longer than 5.0 s"))"},
      {"service_refused", DeviceError::service_refused("service not found"),
       "the device refused the service: service not found",
       R"({"kind":"service_refused","detail":"service not found"})", R"(ServiceRefused("service not found"))"},
      {"protocol with quotes and a backslash", DeviceError::protocol(R"(bad "Status" \ here)"),
       R"(unexpected response from the device: bad "Status" \ here)",
       R"({"kind":"protocol","detail":"bad \"Status\" \\ here"})", R"(Protocol("bad \"Status\" \\ here"))"},
      {"io is the text alone", DeviceError::io("cannot reach usbmuxd: No such file or directory"),
       "cannot reach usbmuxd: No such file or directory",
       R"({"kind":"io","detail":"cannot reach usbmuxd: No such file or directory"})",
       R"(Io("cannot reach usbmuxd: No such file or directory"))"},
      {"wifi_not_trusted", DeviceError::wifi_not_trusted("the phone does not accept this computer's Wi-Fi key"),
       "Wi-Fi needs to be set up again over the cable: the phone does not accept this computer's Wi-Fi key",
       R"({"kind":"wifi_not_trusted","detail":"the phone does not accept this computer's Wi-Fi key"})",
       R"(WifiNotTrusted("the phone does not accept this computer's Wi-Fi key"))"},
      {"wifi_identity", DeviceError::wifi_identity("wrong key"),
       "the device on the network could not prove it is this iPhone or iPad: wrong key",
       R"({"kind":"wifi_identity","detail":"wrong key"})", R"(WifiIdentity("wrong key"))"},
      {"wifi_setup_unverified",
       DeviceError::wifi_setup_unverified({.paired = true, .check = "pair-verify", .diagnostic = "no \"reply\""}),
       "Wi-Fi setup could not confirm the phone's identity (failed check: pair-verify)",
       R"({"kind":"wifi_setup_unverified","detail":{"paired":true,"check":"pair-verify","diagnostic":"no \"reply\""}})",
       R"(WifiSetupUnverified { paired: true, check: "pair-verify", diagnostic: "no \"reply\"" })"},
  };
  std::size_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's position has to equal the kind's numeric value, starting from 0. A kind inserted
    // in the middle of the enum shifts the later values and fails at the first row that no longer
    // fits.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), number++) << "kinds keep their order";
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(base::compact_json(device::device_error_json(c.error)), c.json);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Joins the two forms, for example "the device is locked [Locked]".
    EXPECT_EQ(c.error.diagnostic_text(), std::string(c.text) + " [" + c.debug + "]");
  }
  // Thirteen rows cover the values 0 to 12. A new kind needs its own row and a new total here.
  EXPECT_EQ(number, 13u);
}

// A lost connection becomes disconnected, a system timeout becomes timeout, and the remaining
// codes tried here become io. A refused connection is io because no connection existed that could
// be lost.
TEST(DeviceError, FromIoErrors) {
  namespace asio_error = boost::asio::error;
  // Connection reset appears twice, once as asio's code and once in the generic category. Codes
  // from different categories can mean the same and still not be equal, so both have to be
  // recognised. The end of data is no system error at all, yet it also counts as a disconnect.
  const struct {
    const char* name;
    boost::system::error_code error;
    DeviceError::Kind kind;
    bool disconnect;
  } cases[] = {
      {"reset", asio_error::connection_reset, DeviceError::Kind::disconnected, true},
      {"aborted", asio_error::connection_aborted, DeviceError::Kind::disconnected, true},
      {"not connected", asio_error::not_connected, DeviceError::Kind::disconnected, true},
      {"broken pipe", asio_error::broken_pipe, DeviceError::Kind::disconnected, true},
      {"end of data", asio_error::eof, DeviceError::Kind::disconnected, true},
      {"generic reset", make_error_code(boost::system::errc::connection_reset), DeviceError::Kind::disconnected,
       true},
      {"timed out", asio_error::timed_out, DeviceError::Kind::timeout, false},
      {"refused", asio_error::connection_refused, DeviceError::Kind::io, false},
      {"no such file", make_error_code(boost::system::errc::no_such_file_or_directory), DeviceError::Kind::io,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // is_disconnect is checked beside the mapping so that the two cannot drift apart: it is true
    // in exactly the rows whose kind is disconnected.
    EXPECT_EQ(device::is_disconnect(c.error), c.disconnect);
    const DeviceError mapped = device::device_error_from_io(c.error);
    EXPECT_EQ(mapped.kind(), c.kind);
    // A disconnected error has a fixed text, so the system's message is expected as the detail
    // only for timeout and io.
    if (c.kind != DeviceError::Kind::disconnected) {
      EXPECT_EQ(mapped.detail(), c.error.message());
    }
  }
}

TEST(LockState, Words) {
  EXPECT_EQ(device::to_string(device::LockState::unlocked), "unlocked");
  EXPECT_EQ(device::to_string(device::LockState::locked), "locked");
  EXPECT_EQ(device::to_string(device::LockState::unknown), "unknown");
  // The label is capitalised, unlike the word from to_string, so one cannot be used in place of
  // the other.
  EXPECT_EQ(device::lock_state_label(device::LockState::unknown), "Unknown");
}

}  // namespace
