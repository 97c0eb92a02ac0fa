#pragma once
// The one error value of the application layer. Every handler returns its
// result or an AppError; the front-ends turn it into an HTTP status and
// body, an exit code, or an MCP error. Errors of the layers below become an
// AppError only through the conversions here, each with a fixed code and a
// fixed sentence for the person.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <memory>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/exit_codes.h"
#include "core/engine_fwd.h"
#include "core/store_fwd.h"
#include "device/error.h"

namespace app {

// Decides the HTTP status and the exit code.
// key_store: the system's key store (Keychain, Secret Service) cannot be
// used; not the phone's fault, so not the device kind.
enum class ErrorKind { bad_request, not_found, device, stale, busy, wifi_changes_off, key_store, internal };

struct AppError {
  // A complete English sentence (or several) for the person.
  std::string message;
  // The snake_case identifier, stable for scripts and agents; always a
  // string literal.
  std::string_view code;
  ErrorKind kind = ErrorKind::internal;
  // Machine-readable context; null unless a conversion sets it. Never
  // changed once set, so copies of an error share it.
  std::shared_ptr<const nlohmann::ordered_json> detail;

  // An error without detail.
  static AppError make(ErrorKind kind, std::string_view code, std::string message);
  static AppError bad_request(std::string message);
  // Replaces the detail.
  AppError with_detail(nlohmann::ordered_json value) &&;
};

template <class T>
using AppResult = std::expected<T, AppError>;
template <class T>
using AppTask = boost::asio::awaitable<AppResult<T>>;

// 400, 404, 503 (404 for the code "no_device"), 409, 409, 403, 503, 500 by kind.
int http_status_for_error(const AppError& error);
// 2, 2, 5, 4, 1, 10, 1, 1 by kind.
ExitCode exit_code_for_error(const AppError& error);

// Members "error" (the code), "message" and, only when present, "detail".
nlohmann::ordered_json to_json(const AppError& error);

// Another write to the same phone is running (here, or in another process
// that holds the phone's lock file).
AppError app_error_busy();
// A read gave up waiting for the phone's memory (memory.lock), held by
// another process; no write need be running.
AppError app_error_memory_busy();
// The phone's lock held by another process is busy, its memory's lock the
// memory refusal; every other store error is
// "storage": "Could not use Plinkora's folder on this Mac ({})." with the
// store error's text.
AppError app_error_from_store_error(const core::StoreError& error);
// Kind device with the device error's JSON as detail; code and sentence by
// the device error's kind.
AppError app_error_from_device_error(const device::DeviceError& error);
AppError app_error_from_engine_error(const core::EngineError& error);
// The list of phones could not be had: timeouts, refusals and I/O failures
// mean usbmuxd is out of reach.
AppError app_error_from_listing_error(const device::DeviceError& error);

// The fixed errors that handlers make directly.
AppError app_error_no_device_named(std::string_view udid);
AppError app_error_wifi_changes_off();
AppError app_error_stale_plan();
// "storage": Plinkora's own folder could not be had or used.
AppError app_error_storage(std::string message);
// "backup_not_found", with the sentence for the way it was asked for.
AppError app_error_backup_not_found(std::string message);
// "unreadable_backup": "That backup cannot be read ({})." with the reason.
AppError app_error_unreadable_backup(std::string_view reason);
// "not_available": "{} is not available in this build yet."
AppError app_error_not_available(std::string_view what);
// "needs_confirmation": nothing was written without the person's yes.
AppError app_error_needs_confirmation(std::string message);
// "skill_install": "Could not write the skill to {folder} ({reason})."
AppError app_error_skill_install(const std::filesystem::path& folder, std::string_view reason);
// Bad request: no HOME and no --dir, so the skill has nowhere to go.
AppError app_error_skill_no_home();
// "pairing_needs_cable": this Mac pairs only with a phone on the cable.
AppError app_error_pairing_needs_cable();
// The MCP server could not start: code "mcp", kind internal.
AppError app_error_mcp(std::string message);

// The editor server's start and serving failures: code "server", exit 1.
AppError app_error_server(std::string message);
// The listener could not be opened on the port asked for (0: any).
AppError app_error_port_unavailable(unsigned port, std::string_view reason);
AppError app_error_no_randomness(std::error_code reason);

// Wi-Fi set-up.
AppError app_error_no_usb_device();
AppError app_error_wifi_setup_refused(std::string_view reason);
AppError app_error_wifi_setup_demo();
// "key_store_unavailable": the key store cannot keep the Wi-Fi key (the
// reason in the parentheses); nothing was sent to the phone.
AppError app_error_key_store(std::string_view reason);
// Icons, the wallpaper picture, pairing and the Wi-Fi change setting.
// "storage": "Could not save the Wi-Fi setting ({})." with the reason.
AppError app_error_wifi_setting_storage(std::string_view reason);
// The udid of a `wifi` command cannot name a file: "Not a device identifier: {}."
AppError app_error_not_device_identifier(std::string_view udid);
// Several phones have Wi-Fi records and none was named.
AppError app_error_several_wifi_phones(std::string_view udids);
// Not found: "icon_unavailable", "There is no icon for this item."
AppError app_error_icon_unavailable();
// Not found: "wallpaper_unavailable", "This iPhone did not share its wallpaper."
AppError app_error_wallpaper_unavailable();
// Exit 1, code "licenses".
AppError app_error_licenses(std::string message);

// wifi forget: "storage": "Could not delete the Wi-Fi key ({})." with the reason.
AppError app_error_wifi_key_delete(std::string_view reason);

}  // namespace app
