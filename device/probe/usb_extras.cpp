// The SpringBoard requests the product does not make: icon states in every
// format version, the wallpaper pictures and their information. Each runs
// on a connection of its own, so one that upsets the phone spoils no other.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "device/probe/files.h"
#include "device/probe/texts.h"
#include "device/probe/usb_probe_internal.h"
#include "device/services/frame.h"
#include "device/services/springboard.h"

namespace device::probe::usb_detail {

using services::decode_reply;
using services::FrameForm;
using services::png_from_reply;
using services::springboard_exchange;
using services::SpringboardRequest;

namespace {

namespace asio = boost::asio;

// getWallpaperInfo is a small dictionary; five seconds is ample.
constexpr std::chrono::seconds wallpaper_info_limit(5);

// One request of the series. The name goes into the report label and the saved file names, so two
// variants with the same name would write to the same files.
struct Variant {
  const char* name;
  const char* format_version;  // none: the request carries no formatVersion
  // Encoding of the request frame. The last variant asks for version 2 again with an XML request,
  // which separates the effect of the encoding from that of the version.
  FrameForm form;
};

// Connects, sends the request, saves the reply, then writes its key inventory. Each way out
// reports one line first, and a failure ends only this variant because the caller's loop does not
// look at an outcome.
asio::awaitable<void> variant_step(UsbProbe& probe, const Variant& variant) {
  StepTimer timer(probe.connector->clock());
  const std::string label = fmt::format("getIconState formatVersion={}", variant.name);
  auto session = co_await probe.connector->connect_device(probe.entry);
  if (!session) {
    report_step(*probe.report, timer, false, label, session.error().diagnostic_text());
    co_return;
  }
  SpringboardRequest request{.kind = SpringboardRequest::Kind::GetIconState, .argument = std::nullopt};
  // For "none" the pointer is null and the argument stays nullopt. The test must stay, since a
  // null pointer is not a valid source for a string.
  if (variant.format_version) request.argument = variant.format_version;
  auto bytes = co_await springboard_exchange(**session, probe.connector->timeouts().icon_state, std::move(request),
                                             variant.form);
  if (!bytes) {
    report_step(*probe.report, timer, false, label, bytes.error().diagnostic_text());
    co_return;
  }
  // The name, not the version, builds the file name: "2" gives icon-state-fv-2 and "2-xml-request"
  // gives icon-state-fv-2-xml-request, though both ask for version 2.
  const std::string base = fmt::format("icon-state-fv-{}", variant.name);
  auto value = save_reply(probe.folder, base, *bytes);
  if (!value) {
    report_step(*probe.report, timer, false, label, value.error());
    co_return;
  }
  // A failed write here marks the step as failed but does not return, so a decoded tree can still
  // be kept below.
  auto keys = write_probe_file(probe.folder, base + ".keys.txt", inspect_icon_state(*value));
  report_step(*probe.report, timer, keys.has_value(), label,
              keys ? fmt::format("{} bytes, {}", bytes->size(), describe_shape(*value)) : keys.error());
  // The string_view makes this a comparison of characters, not of pointers, and "2-xml-request"
  // does not match. The move has to come last because the inventory and the shape text above read
  // the value. Without a decoded reply to "2" the reference stays empty, and icon_steps then asks
  // for fewer icons.
  if (std::string_view(variant.name) == "2") probe.reference_icon_state = std::move(*value);
}

// A picture request on a fresh session: the reply decoded, its "pngData"
// written to `file`.
asio::awaitable<void> picture_step(UsbProbe& probe, std::string label, SpringboardRequest request,
                                   std::chrono::nanoseconds limit, std::string file) {
  // Started before the connection is made, so the reported time covers connecting as well as the
  // exchange.
  StepTimer timer(probe.connector->clock());
  auto session = co_await probe.connector->connect_device(probe.entry);
  if (!session) {
    report_step(*probe.report, timer, false, label, session.error().diagnostic_text());
    co_return;
  }
  auto bytes = co_await springboard_exchange(**session, limit, std::move(request), FrameForm::binary);
  // An expected needs a starting state. If the exchange failed this is already its error;
  // otherwise no_device is a filler that the next block replaces in both of its outcomes.
  DeviceResult<core::Bytes> png = std::unexpected(bytes ? DeviceError::no_device() : bytes.error());
  if (bytes) {
    auto value = decode_reply(*bytes);
    // Errors from the exchange, the decoding and the picture extraction all end up in png, so a
    // single check below reports whichever came first.
    png = value ? png_from_reply(std::move(*value)) : DeviceResult<core::Bytes>(std::unexpected(value.error()));
  }
  if (!png) {
    report_step(*probe.report, timer, false, label, png.error().diagnostic_text());
    co_return;
  }
  auto written = write_probe_file(probe.folder, file, *png);
  report_step(*probe.report, timer, written.has_value(), label,
              written ? fmt::format("{} bytes", png->size()) : written.error());
}

// Calls the session's own wallpaper_png instead of building a request, so its line can be compared
// with the direct request made just before it. It stores no picture, only a line of detail.
asio::awaitable<void> product_wallpaper_step(UsbProbe& probe) {
  StepTimer timer(probe.connector->clock());
  const std::string label = "Session::wallpaper_png (the product's path)";
  auto session = co_await probe.connector->connect_device(probe.entry);
  if (!session) {
    report_step(*probe.report, timer, false, label, session.error().diagnostic_text());
    co_return;
  }
  auto picture = co_await (*session)->wallpaper_png();
  report_step(*probe.report, timer, picture.has_value(), label,
              picture ? wallpaper_detail(*picture) : picture.error().diagnostic_text());
}

// The name is taken by value, so the coroutine frame owns it across every suspension; the caller
// passes a plain character pointer that is converted at the call.
asio::awaitable<void> wallpaper_info_step(UsbProbe& probe, std::string name) {
  StepTimer timer(probe.connector->clock());
  const std::string label = "getWallpaperInfo " + name;
  auto session = co_await probe.connector->connect_device(probe.entry);
  if (!session) {
    report_step(*probe.report, timer, false, label, session.error().diagnostic_text());
    co_return;
  }
  // The name is copied here, not moved, because the file name below is built from it once more.
  SpringboardRequest request{.kind = SpringboardRequest::Kind::GetWallpaperInfo, .argument = name};
  auto bytes = co_await springboard_exchange(**session, wallpaper_info_limit, std::move(request), FrameForm::binary);
  if (!bytes) {
    report_step(*probe.report, timer, false, label, bytes.error().diagnostic_text());
    co_return;
  }
  auto value = save_reply(probe.folder, "wallpaper-info-" + name, *bytes);
  report_step(*probe.report, timer, value.has_value(), label, value ? value_text(*value) : value.error());
}

}  // namespace

// Awaits the variants one after another, so no two of them overlap. It has to run before
// icon_steps, which reads the icon tree kept from variant "2".
asio::awaitable<void> run_icon_state_variants(UsbProbe& probe) {
  static constexpr Variant variants[] = {
      {"none", nullptr, FrameForm::binary},   {"1", "1", FrameForm::binary}, {"2", "2", FrameForm::binary},
      {"3", "3", FrameForm::binary},          {"4", "4", FrameForm::binary}, {"5", "5", FrameForm::binary},
      {"2-xml-request", "2", FrameForm::xml},
  };
  for (const Variant& variant : variants) co_await variant_step(probe, variant);
}

// Asks for the stored home screen picture, the session's own wallpaper, the two previews and then
// the two information dictionaries. The steps return nothing, so a failed one does not hold back
// the next.
asio::awaitable<void> run_wallpaper_requests(UsbProbe& probe) {
  const Timeouts& timeouts = probe.connector->timeouts();
  SpringboardRequest stored{.kind = SpringboardRequest::Kind::GetHomeScreenWallpaperPngData, .argument = std::nullopt};
  co_await picture_step(probe, "getHomeScreenWallpaperPNGData (own connection)", std::move(stored), timeouts.wallpaper,
                        "wallpaper-homescreen.png");
  co_await product_wallpaper_step(probe);
  // Each name serves three purposes: request argument, part of the label and part of the file
  // name. "lockscreen", for example, leads to wallpaper-preview-lockscreen.png.
  static constexpr const char* names[] = {"homescreen", "lockscreen"};
  for (const char* name : names) {
    SpringboardRequest preview{.kind = SpringboardRequest::Kind::GetWallpaperPreviewImage, .argument = name};
    co_await picture_step(probe, fmt::format("getWallpaperPreviewImage {}", name), std::move(preview),
                          timeouts.icon_png, fmt::format("wallpaper-preview-{}.png", name));
  }
  for (const char* name : names) co_await wallpaper_info_step(probe, name);
}

}  // namespace device::probe::usb_detail
