/*
 * Turns failures from the device, store and engine layers into one AppError: a fixed code for
 * programs, a sentence for people, a kind and sometimes a JSON detail. The kind selects the HTTP
 * status and the exit code, and for device errors the status also looks at the code. Engine errors
 * are unwrapped to the device or store error inside them, so a failure reads the same whichever
 * layer reported it. Many sentences promise that nothing was sent or changed, so their functions
 * fit only places where that still holds.
 */
#include "app/app_error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/engine.h"
#include "core/store.h"
#include "app/platform_words.h"
#include "device-protocol/usbmuxd/addr.h"
#include "device/wifi/key_store.h"

namespace app {

namespace {

using Kind = device::DeviceError::Kind;

// The same sentence serves an empty list and a named phone that is absent;
// app_error_no_device_named differs only in its detail.
constexpr std::string_view no_device_message =
    "No iPhone or iPad found. Connect it to this computer with a USB cable, unlock it, and try again. (For Wi-Fi: plug it "
    "in once and run `plinkora wifi setup`; after that it can be found over Wi-Fi when it is on the same network as "
    "this computer.)";

// Written as whole sentences because setup_unverified_message places it between two others. It is
// shown only when the phone already holds an unused key, since the reset also clears settings that
// have nothing to do with Wi-Fi.
constexpr std::string_view reset_advice =
    "On the iPhone: Settings > General > Transfer or Reset iPhone > Reset > Reset Location & Privacy. This makes it "
    "forget every computer it trusts, over USB too, so afterwards it asks “Trust This Computer?” again and Wi-Fi must "
    "be set up again; it also resets the location and privacy permissions of its apps. (This is Apple's reset for "
    "trusted computers; that it also removes Wi-Fi keys is expected but not yet confirmed.)";

std::string setup_unverified_message(const device::WifiSetupCheck& check) {
  // Built before the branch because both messages end with it. The text promises that the line
  // holds no keys, so whatever fills `diagnostic` must keep that true.
  const std::string report = fmt::format(
      "Please report this, with this line (it holds no keys): {}. The cable keeps working.", check.diagnostic);
  // Pairing is the point where the phone stores a key. After it, a retry would leave another key
  // behind, so the message advises waiting; before it, the phone is unchanged and there is nothing
  // to remove.
  if (check.paired)
    return fmt::format(
        "Wi-Fi is not set up. Your iPhone paired, but then did not prove its identity the way Plinkora checks it "
        "(failed check: {}), so nothing was saved on this computer. Your iPhone now holds one Wi-Fi key from this computer that "
        "nothing will use. To remove it: {} Running `plinkora wifi setup` again would leave one more such key, so "
        "wait for a fix. {}",
        check.check, reset_advice, report);
  return fmt::format(
      "Wi-Fi is not set up. Before pairing, your iPhone's reply did not have the form Plinkora checks (failed check: "
      "{}), so Plinkora stopped there: nothing changed on your iPhone and nothing was saved. {}",
      check.check, report);
}

// Code and sentence of a device error.
std::pair<std::string_view, std::string> describe(const device::DeviceError& error) {
  // There is no default case, so a compiler that warns about unhandled enum values can point out a
  // new kind. Until it has a sentence here, such a kind falls through to the general device_error
  // at the end.
  switch (error.kind()) {
    case Kind::no_device:
      return {"no_device", std::string(no_device_message)};
    case Kind::not_trusted:
      return {"not_trusted",
              "Your iPhone does not trust this computer yet. Run `plinkora pair` (or press Pair), unlock your iPhone and "
              "tap Trust."};
    // Unlike not_trusted, the question is already on the phone's screen, so the sentence asks for
    // a tap and not for the pair command.
    case Kind::trust_pending:
      return {"trust_pending",
              "Unlock your iPhone and tap Trust on the “Trust This Computer?” message, then try again."};
    case Kind::trust_declined:
      return {"trust_declined",
              "Your iPhone declined to trust this computer. Unplug it, plug it back in, pair again and tap Trust this "
              "time."};
    case Kind::locked:
      return {"locked", "Unlock your iPhone and try again."};
    case Kind::disconnected:
      // The route changes only the advice, Wi-Fi network or cable. The code stays the same, so
      // programs need not tell the routes apart.
      if (error.on_network())
        return {"disconnected",
                "Your iPhone dropped off the Wi-Fi connection. Check that it is on the same network as this computer "
                "and unlocked (or plug in the cable), and try again."};
      return {"disconnected", "Your iPhone disconnected. Check the cable, unlock it, and try again."};
    case Kind::timeout:
      // As with disconnected, both routes share one code, here device_timeout.
      if (error.on_network())
        return {"device_timeout",
                "Your iPhone took too long to answer over Wi-Fi. Check that it is on the same network as this "
                "computer, unlock it and stay on the Home Screen (or plug in the cable), and try again."};
      return {"device_timeout",
              "Your iPhone took too long to answer. Unlock it, stay on the Home Screen, and try again."};
    // These three share a code and a sentence because the person can do the same about each;
    // error.text() keeps the difference visible.
    case Kind::service_refused:
    case Kind::protocol:
    case Kind::io:
      return {"device_error", fmt::format("Your iPhone did not answer as expected ({}). Unplug it, plug it back in, "
                                          "unlock it and try again.",
                                          error.text())};
    // The Wi-Fi kinds carry what was observed; their display text would
    // repeat the sentence's own opening.
    case Kind::wifi_not_trusted:
      return {"wifi_not_trusted",
              fmt::format("Wi-Fi needs to be set up again for this iPhone: {}. Plug it into this computer with the USB "
                          "cable, unlock it, and run `plinkora wifi setup`. (`plinkora pair` does not fix this.) The "
                          "cable works meanwhile.",
                          error.detail())};
    // Where wifi_not_trusted asks for a new set-up, this one holds it back: an answer from some
    // other device says nothing about whether the saved key still works.
    case Kind::wifi_identity:
      return {"wifi_identity_failed",
              fmt::format(
                  "Something on the network answered for your iPhone but did not prove it is your iPhone ({}), so "
                  "this is unverified and nothing was sent to it. Use the USB cable. Set up Wi-Fi again only if you "
                  "erased or reset your iPhone; this message alone is no reason to (with the cable in, `plinkora wifi "
                  "setup` first checks the existing key with the phone itself and changes nothing if the phone still "
                  "accepts it). If this keeps happening on this network, something on it may be imitating your "
                  "phone.",
                  error.detail())};
    // The check result belongs to this kind, so setup_check() is read only here.
    case Kind::wifi_setup_unverified:
      return {"wifi_setup_unverified", setup_unverified_message(error.setup_check())};
  }
  return {"device_error", error.text()};
}

// Where usbmuxd was looked for, as a person reads it.
std::string usbmuxd_socket_text() {
  // Reads the environment again at the time of the error. If the address cannot be understood, the
  // reason takes the place of the socket in the message.
  const auto address = tethrix::usbmuxd_address_from_environment();
  if (!address) return address.error();
  // A local socket is shown as its bare path, which a person can look up; other addresses use the
  // library's own form.
  if (const auto* unix_socket = std::get_if<tethrix::UsbmuxdUnixSocket>(&*address)) return unix_socket->path;
  return tethrix::diagnostic(*address);
}

// The part of `text` after `prefix` and before `suffix`, or all of it.
std::string strip(std::string text, std::string_view prefix, std::string_view suffix) {
  // The size test keeps prefix and suffix from sharing characters. With text "aba", prefix "ab"
  // and suffix "ba" both ends match, but 3 is less than 4, so the text comes back whole; otherwise
  // the unsigned 3 - 2 - 2 would wrap around.
  if (text.starts_with(prefix) && text.ends_with(suffix) && text.size() >= prefix.size() + suffix.size())
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return text;
}

}  // namespace

// `code` is passed on as a view, so give it text that lasts for the whole run, such as the string
// literals used here. The detail starts as null, which to_json leaves out.
AppError AppError::make(ErrorKind kind, std::string_view code, std::string message) {
  return AppError{std::move(message), code, kind, nullptr};
}

AppError AppError::bad_request(std::string message) {
  return make(ErrorKind::bad_request, "bad_request", std::move(message));
}

// Replaces any earlier detail instead of merging with it. The value is const and shared, so copies
// of the error do not copy the JSON.
AppError AppError::with_detail(nlohmann::ordered_json value) && {
  detail = std::make_shared<const nlohmann::ordered_json>(std::move(value));
  return std::move(*this);
}

int http_status_for_error(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::bad_request:
      return 400;
    case ErrorKind::not_found:
      return 404;
    case ErrorKind::device:
      // Only the exact code no_device counts as not found. Other device codes, such as locked,
      // wrong_device or no_usb_device, give 503 because the request may work once the phone is
      // ready.
      return error.code == "no_device" ? 404 : 503;
    // Both are conflicts with the phone's present state: a plan made on an older layout, or
    // another write in progress.
    case ErrorKind::stale:
    case ErrorKind::busy:
      return 409;
    case ErrorKind::wifi_changes_off:
      return 403;
    case ErrorKind::key_store:
      return 503;
    case ErrorKind::internal:
      return 500;
  }
  // Reached only by a value outside the cases above, so the caller still gets a valid status.
  return 500;
}

ExitCode exit_code_for_error(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::bad_request:
    case ErrorKind::not_found:
      return ExitCode::usage;
    // Coarser than the HTTP status: a locked phone or an unreachable usbmuxd also exits with
    // no_device. A script that needs the difference has to read the code in the JSON.
    case ErrorKind::device:
      return ExitCode::no_device;
    case ErrorKind::stale:
      return ExitCode::stale_plan;
    case ErrorKind::wifi_changes_off:
      return ExitCode::wifi_changes_off;
    // Busy has its own HTTP status, 409, but on the command line it is a plain failure like the
    // other two.
    case ErrorKind::busy:
    case ErrorKind::key_store:
    case ErrorKind::internal:
      return ExitCode::failure;
  }
  return ExitCode::failure;
}

// The ordered JSON type keeps the keys as inserted: error, message, detail. Without a detail the
// key is absent, not null.
nlohmann::ordered_json to_json(const AppError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["error"] = std::string(error.code);
  out["message"] = error.message;
  if (error.detail) out["detail"] = *error.detail;
  return out;
}

AppError app_error_busy() {
  return AppError::make(ErrorKind::busy, "busy",
                        "Another change is being written to this iPhone. Wait for it to finish, then try again.");
}

AppError app_error_memory_busy() {
  // Shares kind and code with app_error_busy, so programs handle both by trying again; only the
  // sentence tells which of the two is in use.
  return AppError::make(ErrorKind::busy, "busy",
                        "Plinkora's memory of this iPhone is in use by another Plinkora process. Try again in a moment.");
}

AppError app_error_from_store_error(const core::StoreError& error) {
  // The two busy kinds are picked out first because they pass with time. What remains is reported
  // as a storage failure with the store's own text.
  if (error.kind == core::StoreError::Kind::busy) return app_error_busy();
  if (error.kind == core::StoreError::Kind::memory_busy) return app_error_memory_busy();
  return app_error_storage(fmt::format("Could not use Plinkora's folder on this computer ({}).", error.text()));
}

AppError app_error_from_device_error(const device::DeviceError& error) {
  // `code` is a view of a literal inside describe, so it stays valid after this pair is gone,
  // while `message` is owned and can be moved.
  auto [code, message] = describe(error);
  return AppError::make(ErrorKind::device, code, std::move(message)).with_detail(device::device_error_json(error));
}

AppError app_error_from_engine_error(const core::EngineError& error) {
  switch (error.kind()) {
    // The pointer is followed without a test, so an engine error of this kind must carry its
    // device error; the store case below relies on the same rule.
    case core::EngineError::Kind::device:
      return app_error_from_device_error(*error.device_error());
    case core::EngineError::Kind::payload:
      // strip drops the opening that this sentence already says. If the engine's wording ever
      // changes, nothing matches and the full text appears in the brackets.
      return AppError::make(ErrorKind::internal, "unreadable_layout",
                            fmt::format("Your iPhone sent a Home Screen layout this version of Plinkora cannot read "
                                        "({}). Nothing was changed.",
                                        strip(error.text(), "could not understand the layout: ", "")));
    case core::EngineError::Kind::store:
      return app_error_from_store_error(*error.store_error());
    // The engine's own time limit is rebuilt as a device timeout, so it gets the same code, advice
    // and detail as a timeout reported by the phone's connection.
    case core::EngineError::Kind::read_timeout: {
      device::DeviceError timeout = device::DeviceError::timeout("reading the layout");
      // Has to come before the conversion, which chooses between Wi-Fi and cable advice by this
      // mark.
      if (error.timed_out_on_network()) timeout = std::move(timeout).over_network();
      return app_error_from_device_error(timeout);
    }
    case core::EngineError::Kind::wrong_device:
      // For "a different device answered (X)" strip leaves "X", so the sentence reads "A different
      // device answered (X)." and does not say it twice.
      return AppError::make(ErrorKind::device, "wrong_device",
                            fmt::format("A different device answered ({}). Disconnect other devices and try again.",
                                        strip(error.text(), "a different device answered (", ")")));
  }
  return AppError::make(ErrorKind::internal, "internal", error.text());
}

AppError app_error_from_listing_error(const device::DeviceError& error) {
  switch (error.kind()) {
    // While listing, these failures come from usbmuxd and not from a phone, so advice to unlock or
    // replug the phone would mislead. The message names the socket that was tried instead.
    case Kind::timeout:
    case Kind::service_refused:
    case Kind::io:
      return AppError::make(ErrorKind::device, "usbmuxd_unavailable", usbmuxd_unreachable_message(usbmuxd_socket_text()))
          .with_detail(device::device_error_json(error));
    default:
      return app_error_from_device_error(error);
  }
}

AppError app_error_no_device_named(std::string_view udid) {
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  detail["udid"] = std::string(udid);
  // The second detail replaces the one describing the device error, so the JSON carries only the
  // udid that was asked for.
  return app_error_from_device_error(device::DeviceError::no_device()).with_detail(std::move(detail));
}

AppError app_error_wifi_changes_off() {
  return AppError::make(ErrorKind::wifi_changes_off, "wifi_changes_off",
                        "Plug in the cable to apply changes, or turn on changes over Wi-Fi (`plinkora wifi changes "
                        "on`). Reading works over Wi-Fi; changes over Wi-Fi are new, and the cable is the tested "
                        "route. Nothing was sent to the phone.");
}

AppError app_error_stale_plan() {
  // The kind gives this error its own exit code and a 409, so a caller can read the layout again
  // and plan anew instead of giving up.
  return AppError::make(ErrorKind::stale, "stale_plan",
                        "Your iPhone's Home Screen changed since these changes were planned. Read it again and redo "
                        "them.");
}

AppError app_error_storage(std::string message) {
  return AppError::make(ErrorKind::internal, "storage", std::move(message));
}

AppError app_error_backup_not_found(std::string message) {
  return AppError::make(ErrorKind::not_found, "backup_not_found", std::move(message));
}

AppError app_error_unreadable_backup(std::string_view reason) {
  // The backup was found but its content failed, so this is internal (500), unlike
  // backup_not_found (404).
  return AppError::make(ErrorKind::internal, "unreadable_backup",
                        fmt::format("That backup cannot be read ({}).", reason));
}

AppError app_error_not_available(std::string_view what) {
  // `what` opens the sentence, so pass it with a capital letter.
  return AppError::make(ErrorKind::internal, "not_available",
                        fmt::format("{} is not available in this build yet.", what));
}

AppError app_error_skill_install(const std::filesystem::path& folder, std::string_view reason) {
  return AppError::make(ErrorKind::internal, "skill_install",
                        fmt::format("Could not write the skill to {} ({}).", folder.string(), reason));
}

AppError app_error_skill_no_home() {
  return AppError::bad_request("HOME is not set, so there is no default place for the skill. Use --dir.");
}

AppError app_error_needs_confirmation(std::string message) {
  return AppError::make(ErrorKind::bad_request, "needs_confirmation", std::move(message));
}

AppError app_error_pairing_needs_cable() {
  return AppError::make(ErrorKind::bad_request, "pairing_needs_cable",
                        "Pairing works only over the USB cable. Connect your iPhone to this computer with the cable and "
                        "pair again.");
}

AppError app_error_mcp(std::string message) {
  return AppError::make(ErrorKind::internal, "mcp", std::move(message));
}

AppError app_error_server(std::string message) {
  return AppError::make(ErrorKind::internal, "server", std::move(message));
}

AppError app_error_port_unavailable(unsigned port, std::string_view reason) {
  // Goes through app_error_server, so its code is "server". Port 8080 with the reason "in use"
  // gives "Could not open port 8080 on this computer (in use)."
  return app_error_server(
      fmt::format("Could not open port {} on this computer ({}). Try another with --port, or leave it out.", port, reason));
}

AppError app_error_no_randomness(std::error_code reason) {
  return app_error_server(fmt::format("no randomness for the session token: {}", reason.message()));
}

// Wi-Fi set-up.
AppError app_error_no_usb_device() {
  // Has its own code because a phone may well be present over Wi-Fi; as the code is not no_device,
  // the HTTP status is 503.
  return AppError::make(ErrorKind::device, "no_usb_device",
                        "Wi-Fi setup needs the iPhone or iPad on a USB cable this once. Plug it in, unlock it, and try "
                        "again.");
}

AppError app_error_wifi_setup_refused(std::string_view reason) {
  return AppError::make(ErrorKind::device, "wifi_setup_refused",
                        fmt::format("Your iPhone did not allow Wi-Fi setup ({}).", reason));
}

AppError app_error_wifi_setup_demo() {
  return AppError::bad_request("Wi-Fi setup needs a real iPhone or iPad; the demo has nothing to set up.");
}

AppError app_error_key_store(std::string_view reason) {
  // The advice comes last, after a full stop, so it has to be a whole sentence. The kind gives 503
  // over HTTP but the ordinary failure exit code.
  return AppError::make(ErrorKind::key_store, "key_store_unavailable",
                        fmt::format("Wi-Fi setup keeps this computer's Wi-Fi key in {}, but it cannot be used now ({}). "
                                    "Nothing was sent to your iPhone. {}",
                                    device::wifi::key_store_name(), reason, device::wifi::key_store_advice()));
}

// Icons, the wallpaper picture, pairing and the Wi-Fi change setting.
AppError app_error_wifi_setting_storage(std::string_view reason) {
  // Uses the same "storage" code as app_error_storage, with a sentence that names the setting;
  // app_error_wifi_key_delete does likewise for the key.
  return AppError::make(ErrorKind::internal, "storage", fmt::format("Could not save the Wi-Fi setting ({}).", reason));
}
AppError app_error_not_device_identifier(std::string_view udid) {
  return AppError::bad_request(fmt::format("Not a device identifier: {}.", udid));
}
AppError app_error_several_wifi_phones(std::string_view udids) {
  // `udids` is the list already joined into one text, and it is shown as given.
  return AppError::bad_request(
      fmt::format("Several phones are set up for Wi-Fi. Choose one with --device <udid>: {}.", udids));
}
AppError app_error_icon_unavailable() {
  // A missing picture is an ordinary answer, so this and the wallpaper error below are not_found
  // (404) and not internal failures.
  return AppError::make(ErrorKind::not_found, "icon_unavailable", "There is no icon for this item.");
}
AppError app_error_wallpaper_unavailable() {
  return AppError::make(ErrorKind::not_found, "wallpaper_unavailable", "This iPhone did not share its wallpaper.");
}
AppError app_error_licenses(std::string message) {
  return AppError::make(ErrorKind::internal, "licenses", std::move(message));
}

// wifi forget.
AppError app_error_wifi_key_delete(std::string_view reason) {
  return AppError::make(ErrorKind::internal, "storage", fmt::format("Could not delete the Wi-Fi key ({}).", reason));
}

}  // namespace app
