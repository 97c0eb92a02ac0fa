// preview_layout: the Home Screen as it is, or after planned changes, as a
// text grid and a picture.
#include <fmt/format.h>

#include <variant>

#include "app/mcp/agent_text.h"
#include "app/mcp/layout.h"
#include "app/mcp/preview_arguments.h"
#include "app/mcp/preview_icons.h"
#include "app/mcp/preview_render.h"
#include "app/mcp/preview_svg.h"
#include "app/mcp/tools_internal.h"
#include "app/mcp/tools_preview.h"
#include "base/async.h"
#include "base/result.h"
#include "base/text.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// The ids that a change names; page changes and reorders name none.
std::set<std::string, std::less<>> changed_ids(const std::vector<core::ContainerChange>& changes) {
  // A set, so an item named by several changes is marked once.
  std::set<std::string, std::less<>> ids;
  for (const core::ContainerChange& change : changes)
    std::visit(
        [&](const auto& c) {
          // Checked at compile time for each kind of change: one without an `id` member compiles
          // to nothing here, and a new kind that has one is picked up without an edit.
          if constexpr (requires { c.id; }) ids.insert(c.id);
        },
        change);
  return ids;
}

// What is drawn, and what the text says about it.
struct Subject {
  std::string udid;
  DeviceRequest request;
  std::string device_name;
  core::Grid grid;
  // The layout to draw: the phone's own, or the one after the ops.
  core::LayoutView layout;
  DisplayNames names;
  // Kept as the diff gave them; preview_layout_with cleans them when it writes them out.
  std::vector<std::string> change_lines;
  std::set<std::string, std::less<>> changed;
  // True whenever ops were given, even if they turn out to change nothing.
  bool planned = false;
};

// Settles which phone, read and ops are meant, then returns either the current layout or the
// planned one with its changes.
boost::asio::awaitable<ToolOutcome<Subject>> preview_subject(std::shared_ptr<McpServer> server,
                                                             PreviewArguments args) {
  if (args.plan && args.ops) co_return std::unexpected(invalid_arguments("Pass either plan or ops, not both."));
  std::optional<std::string> device = args.device;
  std::optional<std::string> fingerprint = args.fingerprint;
  // Left-out ops and an empty list mean the same: show the layout as it is now.
  std::vector<core::Op> ops = args.ops.value_or(std::vector<core::Op>{});
  if (args.plan) {
    // Naming the device beside a plan is allowed as long as both mean the same phone.
    if (device && *device != args.plan->udid)
      co_return std::unexpected(invalid_arguments("The plan is for another device."));
    device = args.plan->udid;
    // The plan's fingerprint replaces one given as an argument, because its ops were worked out on
    // that read.
    fingerprint = args.plan->fingerprint;
    ops = args.plan->ops;
  }
  CO_TRY(ToolDevice phone, co_await resolve_device_argument(server, std::move(device)));

  Subject subject;
  subject.udid = phone.udid;
  subject.request = phone.request;
  // Takes all but the layout from a read, since a planned preview draws a different layout. Names
  // are built from read.layout, so this has to run before that layout is moved away.
  auto take_read = [&](const ReadView& read) {
    std::vector<LibraryName> library;
    for (const LibraryApp& app : read.library) library.push_back({app.id, app.name});
    subject.names = display_names(read.layout, library);
    subject.device_name = read.device.name;
    subject.grid = read.grid;
  };
  // With nothing to apply, the phone is read afresh and any fingerprint passed in plays no part.
  if (ops.empty()) {
    CO_TRY(ReadView read, co_await read_and_remember(server, phone));
    take_read(read);
    subject.layout = std::move(read.layout);
    co_return subject;
  }

  subject.planned = true;
  if (!fingerprint) {
    CO_TRY(ReadView fresh, co_await read_and_remember(server, phone));
    fingerprint = fresh.fingerprint;
  }
  AppResult<PreviewView> planned = co_await plan_ops(server->app(), phone.request, *fingerprint, ops);
  if (!planned) co_return std::unexpected(next_step_for_error(planned.error()));
  // Only an op that cannot be applied stops the preview. Validation errors are not consulted, so a
  // layout that breaks Home Screen rules can still be looked at.
  if (planned->op_error)
    co_return std::unexpected(tool_error("invalid_changes", clean_text(planned->op_error->message), false,
                                         "Fix the ops (or call plan_changes) and try again."));
  // Names and grid come from the read with the fingerprint that the ops were planned on.
  CO_TRY(ReadView read, co_await read_for_fingerprint(server, phone, *fingerprint));
  take_read(read);
  subject.layout = std::move(planned->layout);
  subject.change_lines = planned->diff.lines;
  subject.changed = changed_ids(planned->diff.changes);
  co_return subject;
}

}  // namespace

boost::asio::awaitable<ToolOutcome<ToolAnswer>> preview_layout(std::shared_ptr<McpServer> server, json arguments) {
  // Built before the call below, which moves `server` away.
  IconSource icons = phone_icons(server->app());
  co_return co_await preview_layout_with(std::move(server), std::move(arguments), std::move(icons));
}

boost::asio::awaitable<ToolOutcome<ToolAnswer>> preview_layout_with(std::shared_ptr<McpServer> server, json arguments,
                                                                    IconSource icon_source) {
  CO_TRY(PreviewArguments args, read_preview_arguments(arguments));
  // Copied out first, because `args` is moved into preview_subject on the next line.
  const std::optional<std::uint64_t> page = args.page;
  CO_TRY(Subject subject, co_await preview_subject(server, std::move(args)));
  const std::size_t pages = subject.layout.pages.size();
  // Checked against the layout being drawn, so ops that add or remove pages count. With 3 pages, 0
  // to 2 are accepted and 3 is refused.
  if (page && *page >= pages)
    co_return std::unexpected(
        invalid_arguments(fmt::format("page {} does not exist; there are {} pages, counted from 0.", *page, pages)));
  std::optional<std::size_t> shown;
  if (page) shown = static_cast<std::size_t>(*page);

  // Made before any drawing, so the text answer is complete even when the picture fails.
  const std::string grid_text = preview_grid_text(subject.layout, subject.grid, subject.names, shown);
  std::vector<std::pair<std::string, std::string>> pngs =
      co_await fetch_preview_icons(server, subject.udid, subject.request, subject.layout, std::move(icon_source));

  PreviewScene scene;
  // This pointer and the one for names lead into `subject` only for now; the job below points them
  // at its own copies.
  scene.layout = &subject.layout;
  scene.grid = subject.grid;
  scene.names = &subject.names;
  scene.page = shown;
  scene.device_name = subject.device_name;
  scene.planned = subject.planned;
  scene.demo = server->demo();
  scene.changed = subject.changed;
  // The job carries its own layout and names, so what it draws does not hang on this coroutine's
  // locals while it runs on another thread.
  auto draw = [scene = std::move(scene), pngs = std::move(pngs), layout = subject.layout,
               names = subject.names]() mutable -> std::pair<PreviewGeometry, PictureResult> {
    // Done when the job runs, not when it is built: the captured copies move along with the
    // lambda, so addresses taken earlier would be stale.
    scene.layout = &layout;
    scene.names = &names;
    scene.picture_backdrops = scene.demo && demo_backdrop_available();
    // An icon that does not decode keeps its placeholder.
    std::vector<std::pair<std::string, picture::Picture>> icons;
    // scene.icons must be complete before preview_svg sees the scene. A picture that fails to
    // decode goes into neither collection.
    for (auto& [id, png] : pngs)
      if (std::optional<picture::Picture> icon = decode_icon_png(png)) {
        scene.icons.insert(id);
        icons.emplace_back(id, std::move(*icon));
      }
    PreviewSvg svg = preview_svg(scene);
    // Each icon goes where the SVG placed its tile; one id may have several.
    std::vector<PlacedIcon> placed;
    for (const IconSpot& spot : svg.icons)
      for (const auto& [id, icon] : icons)
        if (id == spot.id) {
          // Points into `icons`, which no longer grows at this stage; adding to it now could move
          // its elements and leave these pointers dangling.
          placed.push_back({spot, &icon});
          break;
        }
    PictureResult png = render_preview_png(svg, placed);
    // The geometry is returned with the picture so that the answer can state its width and height.
    return {svg.geometry, std::move(png)};
  };
  // Off the workers, on the context's blocking pool.
  auto [geometry, png] = co_await base::run_blocking(server->app().blocking(), std::move(draw));

  const std::string_view state = subject.planned ? "after the planned changes" : "as it is now";
  std::string text =
      fmt::format("The Home Screen {} (positions are estimated from the stored order):\n{}", state, grid_text);
  // Stays an empty array, not a missing member, when the current layout is shown.
  json changes = json::array();
  if (!subject.change_lines.empty()) {
    text += "Changes:\n";
    for (const std::string& line : subject.change_lines) {
      text += "  - " + clean_text(line) + "\n";
      changes.push_back(clean_text(line));
    }
  }
  if (png)
    text += "An image of the same layout is attached.";
  else
    text += fmt::format("(The image could not be drawn: {}. The text above is complete.)", png.error());

  json structured = {{"changes", std::move(changes)},
                     {"device", {{"udid", subject.udid}, {"name", clean_name(subject.device_name)}}},
                     {"grid_text", grid_text},
                     {"showing", subject.planned ? "planned" : "current"}};
  ToolAnswer answer{std::move(text), std::move(structured)};
  // A failed picture does not fail the call: the text and structure go out without an image. When
  // there is one, the structure gets just its size and type, and the base64 data goes into the
  // separate content block.
  if (png) {
    answer.structured["image"] = {{"width", geometry.width}, {"height", geometry.height}, {"mime_type", "image/png"}};
    answer.image = json{{"type", "image"}, {"data", base::base64_encode(base::as_bytes(*png))}, {"mimeType", "image/png"}};
  }
  co_return answer;
}

}  // namespace app::mcp
