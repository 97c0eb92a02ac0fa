/*
 * Checks how failures turn into DeviceError values. Lockdown's texts go through
 * lockdown_error_kind, library errors go through device_error_from_library together with the
 * context they arose in, and steps that overrun go through timed_step and step_timeout_text. Most
 * cases are table rows whose text or name is traced, so a failure points to its row. The timed
 * tests run coroutines on a virtual clock through drive, so a wait of an hour takes no real hour,
 * and each case has its own clock and io_context so that no time carries over.
 */
#include "device/library_error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/errc.hpp>

#include "device/timed_step.h"
#include "device/timeouts.h"
#include "tests/support/drive.h"
#include "tests/support/virtual_clock.h"

namespace device {
namespace {

namespace asio = boost::asio;
namespace errc = boost::system::errc;
using tethrix::DeviceLibraryError;
using LibKind = tethrix::DeviceLibraryErrorKind;
using Ctx = ErrorContext;

// The name ends at the first space or opening parenthesis and must then match exactly, case
// included. "PasswordProtected(details)" is cut to a known name, while "PasswordProtected:
// details" is cut at the space, keeps its colon and matches nothing. Unknown and empty texts give
// nullopt, which leaves the decision to the caller.
TEST(LockdownErrorKind, NamesUpToSpaceOrParenthesis) {
  const struct {
    const char* text;
    std::optional<DeviceError> kind;
  } cases[] = {
      {"PasswordProtected", DeviceError::locked()},
      {"PasswordProtected (the passcode is set)", DeviceError::locked()},
      {"PasswordProtected(details)", DeviceError::locked()},
      {"passwordprotected", std::nullopt},
      {"PasswordProtected: details", std::nullopt},
      {"EscrowLocked", DeviceError::locked()},
      {"InvalidPairRecord", DeviceError::not_trusted()},
      {"PairingDialogResponsePending", DeviceError::trust_pending()},
      {"UserDeniedPairing", DeviceError::trust_declined()},
      {"InvalidSessionID", DeviceError::disconnected()},
      {"InvalidService (no such service)", DeviceError::service_refused("InvalidService (no such service)")},
      {"FMiPProtected", DeviceError::service_refused("FMiPProtected")},
      {"SomethingElse", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The service rows expect the whole text in the error, parenthesis included, not only the name
    // that was matched.
    EXPECT_EQ(lockdown_error_kind(c.text), c.kind);
  }
}

// Lets the socket rows below differ only in their code and context.
DeviceLibraryError socket(boost::system::error_code code) { return DeviceLibraryError::socket(code); }

// The same error can mean different things in different contexts: a reset during StartSession
// means not trusted, elsewhere a disconnect. Order matters too. A refused socket while reading the
// pair record stays an io error, although other errors in that context, such as an unexpected
// response, end as not trusted, so the socket rule has to be tried before that general one.
TEST(DeviceErrorFromLibrary, FirstMatchingRowByContext) {
  const boost::system::error_code reset = make_error_code(errc::connection_reset);
  // This code belongs to Asio's SSL category, so it equals none of the errc codes. Its row must
  // still end as not trusted, just like a plain reset during StartSession.
  const boost::system::error_code tls_alert(336151576, asio::error::get_ssl_category());
  // Text the library could not classify is first looked up as a lockdown name and only then judged
  // by context: "DeviceLocked" gives locked under LockdownRequest, while "Nope" gives a protocol
  // error there and a refused service under StartService.
  const struct {
    const char* name;
    DeviceLibraryError error;
    Ctx context;
    DeviceError expected;
  } cases[] = {
      {"no usbmuxd socket while listing", socket(make_error_code(errc::no_such_file_or_directory)), Ctx::Usbmuxd,
       DeviceError::io("cannot reach usbmuxd: No such file or directory")},
      {"usbmuxd refusing while reading the record", socket(make_error_code(errc::connection_refused)), Ctx::PairRecord,
       DeviceError::io("cannot reach usbmuxd: Connection refused")},
      {"reset during StartSession", socket(reset), Ctx::StartSession, DeviceError::not_trusted()},
      {"TLS alert during StartSession", socket(tls_alert), Ctx::StartSession, DeviceError::not_trusted()},
      {"reset anywhere else", socket(reset), Ctx::LockdownRequest, DeviceError::disconnected()},
      {"refused socket outside usbmuxd", socket(make_error_code(errc::connection_refused)), Ctx::StartService,
       DeviceError::io("Connection refused")},
      {"socket timed out", socket(make_error_code(errc::timed_out)), Ctx::ServiceTls,
       DeviceError::timeout("Connection timed out")},
      {"PEM while reading the record", DeviceLibraryError::pem_parse_failed("no items found"), Ctx::PairRecord,
       DeviceError::not_trusted()},
      {"TLS outside the two contexts", DeviceLibraryError::tls("bad record mac"), Ctx::ServiceTls,
       DeviceError::protocol("TLS error: bad record mac")},
      {"library timeout", DeviceLibraryError(LibKind::Timeout), Ctx::Usbmuxd,
       DeviceError::timeout("the device library gave up waiting")},
      {"unknown text at StartService", DeviceLibraryError::unknown_error_type("Nope"), Ctx::StartService,
       DeviceError::service_refused("Nope")},
      {"unknown text at GetValue", DeviceLibraryError::unknown_error_type("Nope"), Ctx::LockdownRequest,
       DeviceError::protocol("Nope")},
      {"known text at GetValue", DeviceLibraryError::unknown_error_type("DeviceLocked"), Ctx::LockdownRequest,
       DeviceError::locked()},
      {"session inactive", DeviceLibraryError(LibKind::SessionInactive), Ctx::StartService,
       DeviceError::disconnected()},
      {"invalid host", DeviceLibraryError(LibKind::InvalidHostID), Ctx::StartSession, DeviceError::not_trusted()},
      {"service not found", DeviceLibraryError(LibKind::ServiceNotFound), Ctx::StartService,
       DeviceError::service_refused("service not found")},
      {"device not found", DeviceLibraryError(LibKind::DeviceNotFound), Ctx::Usbmuxd, DeviceError::no_device()},
      {"password protected", DeviceLibraryError(LibKind::PasswordProtected), Ctx::LockdownRequest,
       DeviceError::locked()},
      {"dialog pending", DeviceLibraryError(LibKind::PairingDialogResponsePending), Ctx::LockdownRequest,
       DeviceError::trust_pending()},
      {"user denied", DeviceLibraryError(LibKind::UserDeniedPairing), Ctx::LockdownRequest,
       DeviceError::trust_declined()},
      {"usbmuxd refuses the port", tethrix::UsbmuxdError{tethrix::UsbmuxdError::Kind::ConnectionRefused}, Ctx::Usbmuxd,
       DeviceError::service_refused("the device refused the connection")},
      {"usbmuxd bad device", tethrix::UsbmuxdError{tethrix::UsbmuxdError::Kind::BadDevice}, Ctx::Usbmuxd,
       DeviceError::disconnected()},
      {"pairing rejected with reason",
       tethrix::RemotePairingError{tethrix::RemotePairingError::Kind::PairingRejected, 0, "no"}, Ctx::WifiPairing,
       DeviceError::service_refused("the device refused Wi-Fi pairing: no")},
      {"pairing rejected without reason",
       tethrix::RemotePairingError{tethrix::RemotePairingError::Kind::PairingRejected, 0, ""}, Ctx::WifiPairing,
       DeviceError::service_refused("the device refused Wi-Fi pairing")},
      {"pair-verify failed", tethrix::RemotePairingError{tethrix::RemotePairingError::Kind::PairVerifyFailed},
       Ctx::WifiPairing, DeviceError::wifi_not_trusted("the phone does not accept this computer's Wi-Fi key")},
      {"other error while reading the record", DeviceLibraryError::unexpected_response("missing PairRecordData"),
       Ctx::PairRecord, DeviceError::not_trusted()},
      {"other error elsewhere, with its chain", DeviceLibraryError::plist(plist::PlistError{"bad tag"}),
       Ctx::LockdownRequest, DeviceError::protocol("io on plist: bad tag")},
      {"base64 inside remote pairing",
       tethrix::RemotePairingError{tethrix::RemotePairingError::Kind::Base64DecodeError, 0, "invalid byte 3"},
       Ctx::RemoteXpc, DeviceError::protocol("Base64 decode error: invalid byte 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the debug() texts, so a mismatch prints both errors in words.
    EXPECT_EQ(device_error_from_library(c.error, c.context).debug(), c.expected.debug());
  }
}

// Changing a default limit means changing it here as well. The comparison converts between units,
// so a field kept in milliseconds would still equal its value in seconds.
TEST(Timeouts, Defaults) {
  const Timeouts t;
  EXPECT_EQ(t.list_devices, std::chrono::seconds(3));
  EXPECT_EQ(t.connect, std::chrono::seconds(10));
  EXPECT_EQ(t.read_value, std::chrono::seconds(5));
  EXPECT_EQ(t.icon_state, std::chrono::seconds(20));
  EXPECT_EQ(t.icon_png, std::chrono::seconds(10));
  EXPECT_EQ(t.browse, std::chrono::seconds(30));
  EXPECT_EQ(t.wallpaper, std::chrono::seconds(4));
  EXPECT_EQ(t.wallpaper_preview, std::chrono::seconds(20));
  EXPECT_EQ(t.send_layout, std::chrono::seconds(15));
}

// The limit is written in seconds with one decimal, also when it is whole: 5 s reads "5.0 s" and
// 2500 ms reads "2.5 s".
TEST(TimedStep, TimeoutTextNamesStepAndLimit) {
  const struct {
    // Seconds and milliseconds both convert to nanoseconds without loss, so rows can use either
    // unit.
    std::chrono::nanoseconds limit;
    const char* text;
  } cases[] = {
      {std::chrono::seconds(5), "reading a lockdown value took longer than 5.0 s"},
      {std::chrono::seconds(10), "reading a lockdown value took longer than 10.0 s"},
      {std::chrono::milliseconds(2500), "reading a lockdown value took longer than 2.5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(step_timeout_text("reading a lockdown value", c.limit), c.text);
  }
}

// Waits on the given clock and not on a real timer, then yields the answer, which may be an error.
// The clock is held by reference across the wait and must outlive the coroutine; the wait and the
// answer are copies in its frame.
asio::awaitable<DeviceResult<int>> answer_after(core::Clock& clock, core::Duration wait, DeviceResult<int> answer) {
  co_await clock.sleep(wait);
  co_return answer;
}

// With a limit of 5 s, an operation of 4 s gives its own value, one that fails after 1 s passes
// its own error through unchanged, and one of 6 s is replaced by a timeout that names the step and
// the limit.
TEST(TimedStep, ResultOrTimeoutOnTheVirtualClock) {
  const struct {
    const char* name;
    core::Duration takes;
    DeviceResult<int> answer;
    DeviceResult<int> expected;
  } cases[] = {
      {"finishes in time", std::chrono::seconds(4), 3, 3},
      {"fails in time", std::chrono::seconds(1), std::unexpected(DeviceError::locked()),
       std::unexpected(DeviceError::locked())},
      {"runs past the limit", std::chrono::seconds(6), 3,
       std::unexpected(DeviceError::timeout("getIconState took longer than 5.0 s"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    test_support::VirtualClock clock;
    const auto start = clock.now();
    auto out = test_support::drive(io, clock,
                                   timed_step(clock, "getIconState", std::chrono::seconds(5),
                                              answer_after(clock, c.takes, c.answer)));
    EXPECT_EQ(out, c.expected);
    // For the 6 s row this shows that the step returns at its limit and does not sit out the
    // remaining second.
    EXPECT_LE(clock.now() - start, std::chrono::seconds(5));
  }
}

// Adding the largest duration to the current time can pass the last instant the clock can hold.
// Such a limit must count as none: a deadline that wrapped into the past would end the one-hour
// operation at once instead of yielding 4.
TEST(TimedStep, LimitPastTheClockIsNoLimit) {
  asio::io_context io;
  test_support::VirtualClock clock;
  auto out = test_support::drive(io, clock, timed_step(clock, "x", std::chrono::nanoseconds::max(),
                                                       answer_after(clock, std::chrono::hours(1), 4)));
  EXPECT_EQ(out, DeviceResult<int>(4));
}

// A tie goes to the operation. Both waits end at 5 s and the answer 9 must come back, so the timer
// having fired is not enough reason to report a timeout.
TEST(TimedStep, FinishingAtTheDeadlineKeepsTheResult) {
  asio::io_context io;
  test_support::VirtualClock clock;
  // The operation and the step's timer end at the same instant.
  auto out = test_support::drive(io, clock, timed_step(clock, "x", std::chrono::seconds(5),
                                                       answer_after(clock, std::chrono::seconds(5), 9)));
  EXPECT_EQ(out, DeviceResult<int>(9));
}

}  // namespace
}  // namespace device
