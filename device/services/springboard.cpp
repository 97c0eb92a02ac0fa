/*
 * Builds SpringBoard requests, sends them over the link's kept connection and interprets the
 * replies. Reads go through springboard_exchange, which opens the connection if needed, runs the
 * write and the read under one limit, and keeps the connection only after a whole reply body.
 * Decoding and the check for a device error follow on that body. The layout write takes a separate
 * path: it sends its frame without reading, and the wait for an answer or a close comes afterwards
 * on the same stream.
 */
#include "device/services/springboard.h"

#include <algorithm>
#include <array>

#include "device/drop_guard.h"
#include "device/library_error.h"
#include "device/timed_step.h"
#include "device/value_debug.h"

namespace device::services {
namespace {

namespace asio = boost::asio;
using Kind = SpringboardRequest::Kind;

// An empty key means the command takes no argument; springboard_request_dictionary then leaves out
// the entry even if the request carries one.
std::string_view argument_key(Kind kind) {
  switch (kind) {
    case Kind::GetIconState: return "formatVersion";
    case Kind::GetIconPngData: return "bundleId";
    case Kind::GetWallpaperPreviewImage:
    case Kind::GetWallpaperInfo: return "wallpaperName";
    default: return {};
  }
}

// The exchange on the kept connection; the caller drops it on failure.
asio::awaitable<DeviceResult<Bytes>> write_then_read(tethrix::ByteStream& stream, Bytes frame) {
  CO_TRY_VOID(co_await write_frame(stream, std::move(frame)));
  co_return co_await read_frame(stream);
}

// Failures to connect, exchange, decode or find the image data all come back as one error here.
// Success says nothing yet about the format: fetch_wallpaper checks the signature.
asio::awaitable<DeviceResult<core::Bytes>> wallpaper_try(ServiceLink& link, std::chrono::nanoseconds limit,
                                                         SpringboardRequest request) {
  CO_TRY(Bytes body, co_await springboard_exchange(link, limit, std::move(request), FrameForm::binary));
  CO_TRY(plist::Value reply, decode_reply(body));
  co_return png_from_reply(std::move(reply));
}

}  // namespace

std::string_view springboard_command_name(Kind kind) {
  switch (kind) {
    case Kind::GetIconState: return "getIconState";
    case Kind::GetHomeScreenIconMetrics: return "getHomeScreenIconMetrics";
    case Kind::GetIconPngData: return "getIconPNGData";
    case Kind::GetInterfaceOrientation: return "getInterfaceOrientation";
    case Kind::GetHomeScreenWallpaperPngData: return "getHomeScreenWallpaperPNGData";
    case Kind::GetWallpaperPreviewImage: return "getWallpaperPreviewImage";
    case Kind::GetWallpaperInfo: return "getWallpaperInfo";
  }
  return {};
}

plist::Dictionary springboard_request_dictionary(const SpringboardRequest& request) {
  plist::Dictionary out;
  out.set("command", plist::Value(springboard_command_name(request.kind)));
  const std::string_view key = argument_key(request.kind);
  if (!key.empty() && request.argument) out.set(std::string(key), plist::Value(*request.argument));
  return out;
}

// The pointer is borrowed: the link owns the stream, so it must not be used after the kept
// connection is reset. A failed open leaves the slot as it was.
asio::awaitable<DeviceResult<tethrix::ByteStream*>> springboard_connection(ServiceLink& link) {
  if (!link.springboard()) {
    CO_TRY(tethrix::ByteStreamPtr stream, co_await link.open_service(std::string(springboard_service)));
    link.springboard() = std::move(stream);
  }
  co_return link.springboard().get();
}

asio::awaitable<DeviceResult<Bytes>> springboard_exchange(ServiceLink& link, std::chrono::nanoseconds limit,
                                                          SpringboardRequest request, FrameForm form) {
  CO_TRY(tethrix::ByteStream * stream, co_await springboard_connection(link));
  // Leaving before keep() drops the kept connection, also when encoding fails or the step times
  // out. Otherwise a late reply to an abandoned request could be read as the answer to the next
  // one.
  DropUnlessKept guard(link.springboard());
  const plist::Value message(springboard_request_dictionary(request));
  CO_TRY(Bytes frame, encode_frame(message, form));
  std::string step(springboard_command_name(request.kind));
  CO_TRY(Bytes body,
         co_await timed_step(link.clock(), std::move(step), limit, write_then_read(*stream, std::move(frame))));
  // A whole body has arrived, so the stream stands at a frame boundary and can be reused. An
  // undecodable body or an error reported inside it is found only later and does not drop the
  // connection.
  guard.keep();
  co_return body;
}

asio::awaitable<DeviceResult<plist::Value>> springboard_reply(ServiceLink& link, std::chrono::nanoseconds limit,
                                                              SpringboardRequest request) {
  CO_TRY(Bytes body, co_await springboard_exchange(link, limit, std::move(request), FrameForm::binary));
  CO_TRY(plist::Value reply, decode_reply(body));
  co_return reply_error(std::move(reply));
}

DeviceResult<plist::Value> reply_error(plist::Value reply) {
  const std::optional<std::string> text = reply_error_text(reply);
  if (!text) return reply;
  // Known names are tried first because callers such as fetch_wallpaper branch on the error's
  // kind; the general Protocol error would hide it.
  if (auto known = lockdown_error_kind(*text)) return std::unexpected(std::move(*known));
  return std::unexpected(DeviceError::protocol("device error: " + *text));
}

DeviceResult<core::Bytes> png_from_reply(plist::Value reply) {
  // The device's own error goes first; otherwise a refusal would be reported as a missing pngData.
  plist::Value checked = TRY(reply_error(std::move(reply)));
  const plist::Dictionary* dict = checked.as_dict();
  if (!dict) return std::unexpected(DeviceError::protocol("reply is not a dictionary"));
  const plist::Value* png = dict->find("pngData");
  if (!png || !png->as_data()) return std::unexpected(DeviceError::protocol("reply has no pngData"));
  return *png->as_data();
}

bool is_png(const core::Bytes& bytes) {
  static constexpr std::array<std::uint8_t, 8> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The length test must come first: std::equal reads 8 bytes from the buffer, so a 5-byte one has
  // to be turned away before it.
  return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

asio::awaitable<DeviceResult<plist::Value>> read_icon_state(ServiceLink& link) {
  // Format version 2 is the list form with folders' pages as lists.
  SpringboardRequest request{.kind = Kind::GetIconState, .argument = "2"};
  co_return co_await springboard_reply(link, link.timeouts().icon_state, std::move(request));
}

asio::awaitable<DeviceResult<plist::Value>> read_icon_metrics(ServiceLink& link) {
  SpringboardRequest request{.kind = Kind::GetHomeScreenIconMetrics, .argument = std::nullopt};
  // The metrics share the icon-state limit; changing that timeout affects both reads.
  co_return co_await springboard_reply(link, link.timeouts().icon_state, std::move(request));
}

asio::awaitable<DeviceResult<core::Bytes>> read_icon_png(ServiceLink& link, std::string bundle_id) {
  SpringboardRequest request{.kind = Kind::GetIconPngData, .argument = std::move(bundle_id)};
  CO_TRY(Bytes body,
         co_await springboard_exchange(link, link.timeouts().icon_png, std::move(request), FrameForm::binary));
  CO_TRY(plist::Value reply, decode_reply(body));
  co_return png_from_reply(std::move(reply));
}

asio::awaitable<DeviceResult<core::WallpaperPicture>> fetch_wallpaper(ServiceLink& link) {
  SpringboardRequest first{.kind = Kind::GetHomeScreenWallpaperPngData, .argument = std::nullopt};
  auto stored = co_await wallpaper_try(link, link.timeouts().wallpaper, std::move(first));
  // Bytes without the PNG signature count as no picture, and the preview is tried just as after an
  // error.
  if (stored && is_png(*stored)) co_return core::WallpaperPicture::stored(std::move(*stored));
  if (!stored) {
    const auto kind = stored.error().kind();
    // These two go straight to the caller, without a second try. Other failures, such as a
    // time-out or a reply without pngData, lead on to the preview.
    if (kind == DeviceError::Kind::not_trusted || kind == DeviceError::Kind::locked) {
      co_return std::unexpected(std::move(stored).error());
    }
  }
  // A phone that failed the first try may have left either connection in an
  // unknown state; the preview starts on fresh ones.
  link.reset_connections();
  SpringboardRequest fallback{.kind = Kind::GetWallpaperPreviewImage, .argument = "homescreen"};
  auto preview = co_await wallpaper_try(link, link.timeouts().wallpaper_preview, std::move(fallback));
  if (preview && is_png(*preview)) co_return core::WallpaperPicture::preview(std::move(*preview));
  // Reached whenever the preview gave no PNG, so later requests also start on new connections.
  link.reset_connections();
  // The phone answered, but not with a PNG: that is no wallpaper, not a failure.
  if (preview) co_return core::WallpaperPicture::none();
  const auto kind = preview.error().kind();
  // A lost connection or a time-out on the preview also means no picture. Other errors are passed
  // on, for example the Protocol error for a reply without pngData.
  if (kind == DeviceError::Kind::disconnected || kind == DeviceError::Kind::timeout) {
    co_return core::WallpaperPicture::none();
  }
  co_return std::unexpected(std::move(preview).error());
}

asio::awaitable<DeviceResult<tethrix::ByteStream*>> send_layout(ServiceLink& link, plist::Value layout) {
  CO_TRY(tethrix::ByteStream * stream, co_await springboard_connection(link));
  plist::Dictionary message;
  message.set("command", plist::Value("setIconState"));
  message.set("iconState", std::move(layout));
  // Encoding comes before the timed step, so a layout that cannot be encoded fails with nothing of
  // it sent.
  CO_TRY(Bytes frame, encode_frame(plist::Value(std::move(message)), FrameForm::binary));
  // The one frame of the write; nothing is read here.
  std::string step = "sending the layout";
  CO_TRY_VOID(co_await timed_step(link.clock(), std::move(step), link.timeouts().send_layout,
                                  write_frame(*stream, std::move(frame))));
  // The link still owns this stream; it has to stay open, since the phone's answer or its closing
  // shows up on it.
  co_return stream;
}

asio::awaitable<DeviceResult<SendReply>> send_and_wait(ServiceLink& link, plist::Value layout, core::Duration wait) {
  CO_TRY(tethrix::ByteStream * stream, co_await send_layout(link, std::move(layout)));
  // The wait starts only once the frame is flushed and has its own duration, so a slow send takes
  // nothing from it.
  co_return co_await wait_for_close(link.clock(), *stream, wait);
}

}  // namespace device::services
