/*
 * Asks the phone for its installed-app records and turns them into InstalledApp values. A listing
 * opens its own connection, sends one request, then hands each decoded reply to a collector until
 * that reports completion. The collector keeps the records, the announced total and the bytes
 * counted so far, and checks the total once at the end. An error at any point ends the listing
 * with that error, while a record that lacks an identifier is merely skipped in the conversion.
 */
#include "device/services/installed_apps.h"

#include <fmt/format.h>

#include "device/services/frame.h"
#include "device/timed_step.h"

namespace device::services {
namespace {

namespace asio = boost::asio;

asio::awaitable<DeviceResult<plist::Array>> browse_replies(tethrix::ByteStream& stream, Bytes frame) {
  CO_TRY_VOID(co_await write_frame(stream, std::move(frame)));
  BrowseCollector collector;
  for (;;) {
    CO_TRY(Bytes body, co_await read_frame(stream));
    CO_TRY(plist::Value reply, decode_reply(body));
    // The size is that of the body alone, without its 4-byte length prefix.
    CO_TRY(bool complete, collector.take(std::move(reply), body.size()));
    if (complete) break;
  }
  co_return std::move(collector).finish();
}

}  // namespace

plist::Dictionary browse_request(bool show_placeholders) {
  plist::Array attributes;
  // These are the keys installed_app_from_record reads; a field added there has to be requested
  // here as well.
  for (const char* name : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "ApplicationType", "SBAppTags",
                           "IsPlaceholder", "IsDemotedApp"}) {
    attributes.emplace_back(name);
  }
  plist::Dictionary options;
  options.set("ApplicationType", plist::Value("Any"));
  options.set("ShowPlaceholders", plist::Value(show_placeholders));
  options.set("ReturnAttributes", plist::Value(std::move(attributes)));
  plist::Dictionary request;
  request.set("Command", plist::Value("Browse"));
  request.set("ClientOptions", plist::Value(std::move(options)));
  return request;
}

DeviceResult<bool> BrowseCollector::take(plist::Value reply, std::size_t size) {
  plist::Dictionary* dict = reply.as_dict_mut();
  if (!dict) {
    return std::unexpected(DeviceError::protocol("installation_proxy replied with something other than a dictionary"));
  }
  // Checked before the list and the status, so a refusal reaches the caller with the phone's own
  // words: error "X" with description "Y" gives "listing installed apps failed (X: Y)", and
  // without a description "(X)".
  if (const std::string* error = dict->find_string("Error")) {
    const std::string* description = dict->find_string("ErrorDescription");
    return std::unexpected(DeviceError::service_refused(
        fmt::format("listing installed apps failed ({}{})", *error, description ? ": " + *description : "")));
  }
  if (const plist::Value* total = dict->find("Total")) {
    // A later reply's total replaces an earlier one; a value that is no unsigned number leaves the
    // last total standing.
    if (auto count = total->as_u64()) total_ = *count;
  }
  const std::string* status_text = dict->find_string("Status");
  const std::string status = status_text ? *status_text : std::string();
  const bool complete = status_text && status == "Complete";
  // A reply with a list is accepted under any status, and only "Complete" ends the loop. A reply
  // without a list is accepted only when it is the completing one; otherwise waiting for more
  // could go on without progress.
  if (plist::Value* list = dict->find("CurrentList")) {
    plist::Array* records = list->as_array_mut();
    if (!records) return std::unexpected(DeviceError::protocol("CurrentList is not a list"));
    bytes_ += size;
    // The count runs over all replies that carry a list and is checked before their records are
    // kept. Exactly 67108864 bytes still pass; one more fails.
    if (bytes_ > max_browse_bytes) {
      return std::unexpected(
          DeviceError::protocol(fmt::format("the installed-app list is larger than {} bytes", max_browse_bytes)));
    }
    for (plist::Value& record : *records) records_.push_back(std::move(record));
  } else if (!complete) {
    return std::unexpected(DeviceError::protocol(fmt::format(
        "the installed-app list stopped before it was complete (status {})", status_text ? status : "none")));
  }
  return complete;
}

DeviceResult<plist::Array> BrowseCollector::finish() && {
  // Only a shortfall fails: with 120 announced, 118 records are an error and 121 are accepted.
  // Without an announced total there is nothing to compare.
  if (total_ && records_.size() < *total_) {
    return std::unexpected(DeviceError::protocol(
        fmt::format("the device listed {} of the {} installed apps it announced", records_.size(), *total_)));
  }
  return std::move(records_);
}

asio::awaitable<DeviceResult<plist::Array>> browse_apps(ServiceLink& link, bool show_placeholders) {
  CO_TRY(tethrix::ByteStreamPtr stream, co_await link.open_service(std::string(installation_proxy_service)));
  CO_TRY(Bytes frame, encode_frame(plist::Value(browse_request(show_placeholders)), FrameForm::xml));
  // One limit covers the write and all replies together, not each reply; opening the connection
  // above is outside it.
  std::string step = "listing installed apps";
  // The stream lives in this frame until the call ends, whatever the outcome.
  co_return co_await timed_step(link.clock(), std::move(step), link.timeouts().browse,
                                browse_replies(*stream, std::move(frame)));
}

asio::awaitable<DeviceResult<std::vector<core::InstalledApp>>> list_installed_apps(ServiceLink& link) {
  CO_TRY(plist::Array records, co_await browse_apps(link, true));
  std::vector<core::InstalledApp> apps;
  apps.reserve(records.size());
  for (const plist::Value& record : records) {
    if (auto app = installed_app_from_record(record)) apps.push_back(std::move(*app));
  }
  co_return apps;
}

std::optional<core::InstalledApp> installed_app_from_record(const plist::Value& record) {
  const plist::Dictionary* dict = record.as_dict();
  if (!dict) return std::nullopt;
  const std::string* bundle_id = dict->find_string("CFBundleIdentifier");
  if (!bundle_id || bundle_id->empty()) return std::nullopt;
  core::InstalledApp app;
  app.bundle_id = *bundle_id;
  const std::string* type = dict->find_string("ApplicationType");
  if (!type) {
    // A missing type still yields a kind, with empty text, so the app stays in the list.
    app.kind = core::AppKind::other("");
  } else if (*type == "User") {
    app.kind = core::AppKind::user();
  } else if (*type == "System") {
    app.kind = core::AppKind::system();
  } else {
    app.kind = core::AppKind::other(*type);
  }
  if (const plist::Array* tags = dict->find_array("SBAppTags")) {
    for (const plist::Value& tag : *tags) {
      if (const std::string* text = tag.as_string(); text && *text == "hidden") app.hidden = true;
    }
  }
  if (const std::string* name = dict->find_string("CFBundleDisplayName")) {
    app.name = *name;
  } else if (const std::string* bundle_name = dict->find_string("CFBundleName")) {
    app.name = *bundle_name;
  }
  // A missing key counts as false, so a record need not carry either flag.
  auto is_true = [&](const char* key) {
    const plist::Value* value = dict->find(key);
    return value && value->as_bool() == true;
  };
  app.placeholder = is_true("IsPlaceholder") || is_true("IsDemotedApp");
  return app;
}

}  // namespace device::services
