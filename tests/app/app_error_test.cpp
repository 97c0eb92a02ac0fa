/*
 * Checks how failures of the phone, the phone listing, the local store and the engine become one
 * app::AppError, and what an AppError then yields: a code, a message, an HTTP status, an exit code
 * and JSON. A table test runs the conversions and compares the first four; the later tests pin the
 * JSON text and longer messages that the table only samples. The tests share no state, so they can
 * run in any order, and the errors are built by hand without a phone.
 */
#include "app/app_error.h"
#include "app/platform_words.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "base/json_write.h"
#include "core/engine.h"
#include "core/payload.h"

namespace {

using device::DeviceError;

// One row: a converted error and what must come out of it. Status and exit code are separate
// columns, as neither follows from the other: 503 goes with no_device for a locked phone but with
// failure for the key store, and 404 goes with no_device or with usage.
struct Case {
  std::string name;
  // Filled while the table is built, so the conversion has run before the loop sets its trace. An
  // exception in a conversion ends the test without naming the row.
  app::AppError error;
  std::string code;
  std::string message;  // a part of it
  int http;
  app::ExitCode exit;
};

// The same source error can map differently by route: a timeout is device_timeout through
// app_error_from_device_error but usbmuxd_unavailable through app_error_from_listing_error, while
// no_device stays no_device on both. Different errors can also share a code: service_refused,
// protocol and io all give device_error. Nothing here notices a conversion that has no row, so a
// new one needs its row added by hand.
TEST(AppError, EveryConversionHasItsCodeMessageStatusAndExitCode) {
  const Case cases[] = {
      {"no_device", app::app_error_from_device_error(DeviceError::no_device()), "no_device",
       "No iPhone or iPad found. Connect it to this computer with a USB cable", 404, app::ExitCode::no_device},
      {"not_trusted", app::app_error_from_device_error(DeviceError::not_trusted()), "not_trusted",
       "Your iPhone does not trust this computer yet.", 503, app::ExitCode::no_device},
      {"trust_pending", app::app_error_from_device_error(DeviceError::trust_pending()), "trust_pending",
       "tap Trust on the “Trust This Computer?” message", 503, app::ExitCode::no_device},
      {"trust_declined", app::app_error_from_device_error(DeviceError::trust_declined()), "trust_declined",
       "Your iPhone declined to trust this computer.", 503, app::ExitCode::no_device},
      {"locked", app::app_error_from_device_error(DeviceError::locked()), "locked",
       "Unlock your iPhone and try again.", 503, app::ExitCode::no_device},
      {"disconnected", app::app_error_from_device_error(DeviceError::disconnected()), "disconnected",
       "Your iPhone disconnected.", 503, app::ExitCode::no_device},
      {"timeout", app::app_error_from_device_error(DeviceError::timeout("asking")), "device_timeout",
       "Your iPhone took too long to answer.", 503, app::ExitCode::no_device},
      {"service_refused", app::app_error_from_device_error(DeviceError::service_refused("no service")),
       "device_error", "Your iPhone did not answer as expected (", 503, app::ExitCode::no_device},
      {"protocol", app::app_error_from_device_error(DeviceError::protocol("bad frame")), "device_error",
       "Unplug it, plug it back in, unlock it and try again.", 503, app::ExitCode::no_device},
      {"io", app::app_error_from_device_error(DeviceError::io("broken")), "device_error",
       "did not answer as expected", 503, app::ExitCode::no_device},
      {"wifi_not_trusted", app::app_error_from_device_error(DeviceError::wifi_not_trusted("key refused")),
       "wifi_not_trusted", "Wi-Fi needs to be set up again for this iPhone: key refused.", 503,
       app::ExitCode::no_device},
      {"wifi_identity", app::app_error_from_device_error(DeviceError::wifi_identity("wrong key")),
       "wifi_identity_failed", "did not prove it is your iPhone (wrong key)", 503, app::ExitCode::no_device},
      {"setup unverified, paired",
       app::app_error_from_device_error(DeviceError::wifi_setup_unverified({true, "identity", "diag-1"})),
       "wifi_setup_unverified", "(failed check: identity), so nothing was saved on this computer.", 503,
       app::ExitCode::no_device},
      {"setup unverified, not paired",
       app::app_error_from_device_error(DeviceError::wifi_setup_unverified({false, "shape", "diag-2"})),
       "wifi_setup_unverified",
       "Before pairing, your iPhone's reply did not have the form Plinkora checks (failed check: shape)", 503,
       app::ExitCode::no_device},
      {"listing timeout", app::app_error_from_listing_error(DeviceError::timeout("listing")), "usbmuxd_unavailable",
       app::usbmuxd_unreachable_message("/var/run/usbmuxd"), 503, app::ExitCode::no_device},
      {"listing no_device", app::app_error_from_listing_error(DeviceError::no_device()), "no_device",
       "No iPhone or iPad found.", 404, app::ExitCode::no_device},
      {"store busy", app::app_error_from_store_error(core::StoreError::busy()), "busy",
       "Another change is being written to this iPhone. Wait for it to finish, then try again.", 409,
       app::ExitCode::failure},
      {"store memory busy", app::app_error_from_store_error(core::StoreError::memory_busy()), "busy",
       "Plinkora's memory of this iPhone is in use by another Plinkora process. Try again in a moment.", 409,
       app::ExitCode::failure},
      {"store pending", app::app_error_from_store_error(core::StoreError::pending_exists()), "storage",
       "Could not use Plinkora's folder on this computer (a pending write is already recorded for this device).", 500,
       app::ExitCode::failure},
      {"engine payload",
       app::app_error_from_engine_error(core::EngineError::payload(core::PayloadError::bad_root())),
       "unreadable_layout",
       "Your iPhone sent a Home Screen layout this version of Plinkora cannot read (the icon state is neither a "
       "list nor a dictionary). Nothing was changed.",
       500, app::ExitCode::failure},
      {"engine read timeout", app::app_error_from_engine_error(core::EngineError::read_timeout()), "device_timeout",
       "Your iPhone took too long to answer.", 503, app::ExitCode::no_device},
      {"engine wrong device", app::app_error_from_engine_error(core::EngineError::wrong_device("OTHER-1")),
       "wrong_device", "A different device answered (OTHER-1). Disconnect other devices and try again.", 503,
       app::ExitCode::no_device},
      {"engine store busy", app::app_error_from_engine_error(core::EngineError::store(core::StoreError::busy())),
       "busy", "Another change", 409, app::ExitCode::failure},
      {"no device named", app::app_error_no_device_named("abc"), "no_device", "No iPhone or iPad found.", 404,
       app::ExitCode::no_device},
      {"wifi changes off", app::app_error_wifi_changes_off(), "wifi_changes_off",
       "Plug in the cable to apply changes, or turn on changes over Wi-Fi", 403, app::ExitCode::wifi_changes_off},
      {"stale plan", app::app_error_stale_plan(), "stale_plan",
       "Your iPhone's Home Screen changed since these changes were planned. Read it again and redo them.", 409,
       app::ExitCode::stale_plan},
      // Not the phone's fault: exit 1, and 503 as for any service out of reach.
      {"key store", app::app_error_key_store("the keyring is locked"), "key_store_unavailable",
       "cannot be used now (the keyring is locked). Nothing was sent to your iPhone.", 503, app::ExitCode::failure},
      {"bad request", app::AppError::bad_request("Wrong."), "bad_request", "Wrong.", 400, app::ExitCode::usage},
      {"not found", app::AppError::make(app::ErrorKind::not_found, "backup_not_found", "None."), "backup_not_found",
       "None.", 404, app::ExitCode::usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.code, c.code);
    // A part is enough, so a row can pick the words that tell its case apart, such as the reason
    // in "(wrong key)" for wifi_identity. Text outside that part can change without failing here.
    EXPECT_THAT(c.error.message, ::testing::HasSubstr(c.message));
    // Status and exit code are computed from the finished AppError alone, whichever conversion
    // made it. A stale plan, for instance, gives 409 and its own exit code.
    EXPECT_EQ(app::http_status_for_error(c.error), c.http);
    EXPECT_EQ(app::exit_code_for_error(c.error), c.exit);
  }
}

// A read timeout passes through an engine error and still arrives as a device error: its detail
// gives the kind, timeout, and the step that was under way, reading the layout.
TEST(AppError, DeviceErrorsCarryTheirJsonAsDetail) {
  // The whole text is compared, so the order of the members counts too: error, message, detail.
  // That order is not alphabetical, so an object that sorts its keys, as the default
  // nlohmann::json does, would fail.
  EXPECT_EQ(base::compact_json(app::to_json(app::app_error_from_engine_error(core::EngineError::read_timeout()))),
            R"({"error":"device_timeout","message":"Your iPhone took too long to answer. Unlock it, stay on the )"
            R"(Home Screen, and try again.","detail":{"kind":"timeout","detail":"reading the layout"}})");
  // Here the detail is the udid that was asked for, not a device error. at() throws when the
  // member is missing, so a lost detail fails the test as well.
  EXPECT_EQ(base::compact_json(app::to_json(app::app_error_no_device_named("U-1")).at("detail")),
            R"({"udid":"U-1"})");
  // The three answers that are not understood differ only in the sentence.
  const auto refused = app::app_error_from_device_error(DeviceError::service_refused("no service"));
  // The expected words come from text() itself, so rewording the device error does not break this.
  // The table row for service_refused stops at the opening bracket and leaves this part to be
  // checked here.
  EXPECT_THAT(refused.message, ::testing::HasSubstr("(" + DeviceError::service_refused("no service").text() + ")"));
}

// The member must be absent, not null: comparing the full text would also catch a "detail":null at
// the end.
TEST(AppError, AnErrorWithoutDetailHasNoDetailMember) {
  EXPECT_EQ(base::compact_json(app::to_json(app::app_error_busy())),
            R"({"error":"busy","message":"Another change is being written to this iPhone. Wait for it to finish, )"
            R"(then try again."})");
}

TEST(AppError, SetUpUnverifiedAfterPairingGivesTheResetAdviceAndTheReportLine) {
  // The first value says the phone was already paired, the second names the failed check, and the
  // third is the line to report. With false in first place the table expects a message that starts
  // from "Before pairing" instead.
  const auto error = app::app_error_from_device_error(DeviceError::wifi_setup_unverified({true, "identity", "D"}));
  EXPECT_THAT(error.message, ::testing::HasSubstr("To remove it: On the iPhone: Settings > General"));
  // Anchored at the end so that the report line, here just D, must stand in its place between the
  // request to report and the closing sentence about the cable.
  EXPECT_THAT(error.message,
              ::testing::EndsWith("Please report this, with this line (it holds no keys): D. The cable keeps working."));
}

}  // namespace
