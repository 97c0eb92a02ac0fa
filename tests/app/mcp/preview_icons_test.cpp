// The phone's icons in the preview: which are fetched and in what order,
// the time budget, the PNG checks, and their pixels inside the squircle.
#include "app/mcp/preview_icons.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <map>

#include "app/mcp/tools_preview.h"
#include "base/text.h"
#include "core/fake.h"
#include "tests/app/mcp/png_pixels.h"
#include "tests/app/mcp/session_fixture.h"

namespace {

using mcp_test::PngPixels;
using mcp_test::Rgba;
using nlohmann::json;
using namespace std::chrono_literals;

// A PNG of one colour, written with libpng's own writer.
std::string solid_png(std::uint32_t width, std::uint32_t height, Rgba colour) {
  // Returns an empty string if libpng reports an error.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = colour.r;
    pixels[i + 1] = colour.g;
    pixels[i + 2] = colour.b;
    pixels[i + 3] = colour.a;
  }
  png_alloc_size_t size = 0;
  // Without a buffer libpng only works out how many bytes the PNG needs and stores that in size.
  // The second call writes them.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  // The second call sets size to the bytes really written, so the string is cut to that.
  out.resize(size);
  return out;
}

core::ItemView item(std::string id, core::ItemKind kind, std::vector<std::vector<core::ItemView>> pages = {}) {
  core::ItemView view;
  view.id = std::move(id);
  view.kind = kind;
  view.pages = std::move(pages);
  return view;
}

TEST(PreviewIcons, AppsAreFetchedOnceInDrawingOrder) {
  using core::ItemKind;
  // The Dock comes before the pages, and a folder's apps come where the folder stands, so both
  // Work apps precede "after.folder". Folders, web clips and widgets have no icon to fetch
  // themselves. "dock.app" appears again on the second page and isn't repeated.
  core::LayoutView layout;
  layout.dock = {item("dock.app", ItemKind::app),
                 item("folder:Dock", ItemKind::folder, {{item("in.dock.folder", ItemKind::app)}})};
  layout.pages = {{item("page.app", ItemKind::app), item("web:clip", ItemKind::web_clip),
                   item("folder:Work", ItemKind::folder,
                        {{item("work.one", ItemKind::app)}, {item("work.two", ItemKind::app)}}),
                   item("widget:w", ItemKind::widget), item("after.folder", ItemKind::app)},
                  {item("dock.app", ItemKind::app)}};
  EXPECT_EQ(app::mcp::preview_icon_ids(layout),
            (std::vector<std::string>{"dock.app", "in.dock.folder", "page.app", "work.one", "work.two",
                                      "after.folder"}));
}

TEST(PreviewIcons, OnlyPngsOfASensibleSizeAreDecoded) {
  const std::string red = solid_png(3, 2, {255, 0, 0, 255});
  // The refused sizes are one pixel past 1024 on a single side and one pixel on the other, so it
  // is the side that is judged, not the area.
  const struct {
    const char* name;
    std::string png;
    bool decodes;
  } cases[] = {
      {"a small icon", red, true},
      {"the largest side allowed", solid_png(1024, 1, {0, 0, 0, 255}), true},
      {"one pixel too wide", solid_png(1025, 1, {0, 0, 0, 255}), false},
      {"one pixel too tall", solid_png(1, 1025, {0, 0, 0, 255}), false},
      {"cut short", red.substr(0, red.size() / 2), false},
      {"not a PNG", "GIF89a....", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::mcp::decode_icon_png(c.png).has_value(), c.decodes);
  }
  const std::optional<app::picture::Picture> icon = app::mcp::decode_icon_png(red);
  ASSERT_TRUE(icon);
  // Width and height differ, so swapped sides would show. Pixel (2, 1) is the last of the six.
  EXPECT_EQ(icon->width(), 3u);
  EXPECT_EQ(icon->height(), 2u);
  EXPECT_EQ(icon->pixel(2, 1), (app::picture::Rgba{255, 0, 0, 255}));
}

// Offers two ways to test: a scripted icon source for the fetching alone, and a whole
// preview_layout call whose picture is decoded to pixels.
class PreviewIconSourceTest : public mcp_test::SessionTest {
protected:
  // Without changes this is an icon that arrives at once as a PNG.
  struct Scripted {
    core::Duration delay{};
    std::string content_type = "image/png";
    bool fails = false;
  };

  app::mcp::IconSource source() {
    return [this](app::DeviceRequest device,
                  std::string id) -> boost::asio::awaitable<app::AppResult<app::mcp::IconAnswer>> {
      // Noted before any delay or failure, so the list shows what was requested and not what
      // succeeded.
      asked.push_back(id);
      EXPECT_EQ(device.named(), "U1");
      // An id without a script gets the plain answer.
      const Scripted s = script.contains(id) ? script[id] : Scripted{};
      if (s.delay != core::Duration::zero()) co_await clock.sleep(s.delay);
      if (s.fails) co_return std::unexpected(app::app_error_not_available("icons"));
      co_return app::mcp::IconAnswer{s.content_type, solid_png(60, 60, {255, 0, 0, 255})};
    };
  }

  // A real phone at "U1" (the demo's data behind it).
  void start_phone() {
    start(listing({{"U1", core::Transport::usb}}));
    // The fake phone's own id must agree with the listed one.
    core::lock_fake_state(*phone)->device.udid = "U1";
  }

  // The tool's picture block; the picture is drawn on a thread of its own,
  // so the wait blocks whenever nothing runs and no timer is due.
  json preview_image() {
    // Compared afterwards, so that exactly one new line counts as the answer.
    const std::size_t before = lines.size();
    json message = {{"jsonrpc", "2.0"},
                    {"id", next_id++},
                    {"method", "tools/call"},
                    {"params", {{"name", "preview_layout"}, {"arguments", json::object()}}}};
    session->receive(app::mcp::Frame{.text = message.dump()});
    // Runs what is ready, then moves the fake clock to the next timer. If neither helps, the call
    // is waiting for the drawing thread, and run_one blocks until that thread posts its result.
    while (session->running() != 0) {
      test_support::run_until_idle(io);
      if (session->running() == 0 || clock.advance_to_next()) continue;
      // An io_context that ran out of work counts as stopped, and run_one would return at once
      // without this.
      io.restart();
      io.run_one();
    }
    if (lines.size() != before + 1) {
      ADD_FAILURE() << "one answer expected";
      return json::object();
    }
    const json result = json::parse(lines.back())["result"];
    EXPECT_EQ(result["isError"], false) << result.dump();
    // The picture is the second of two content blocks. Without it an empty object goes back, which
    // pixels_of reports as "no picture".
    return result["content"].size() == 2 ? result["content"][1] : json::object();
  }

  // A missing or unreadable picture adds a failure but doesn't end the test; the caller then gets
  // a picture of width 0, whose pixels must not be read.
  static PngPixels pixels_of(const json& image) {
    const std::optional<base::Bytes> png = base::base64_decode(image.value("data", ""));
    std::optional<PngPixels> pixels = png ? mcp_test::decode_png(base::as_text(*png)) : std::nullopt;
    if (!pixels) ADD_FAILURE() << "no picture";
    return pixels.value_or(PngPixels{});
  }

  std::map<std::string, Scripted> script;
  std::vector<std::string> asked;
};

TEST_F(PreviewIconSourceTest, OneBudgetBoundsEveryFetch) {
  start_phone();
  // a and d take 2 seconds each, b and c no time, so 4 seconds are gone when e starts. It would
  // need 2 more, is stopped after the one that is left, and f is never asked for.
  script["a"] = {.delay = 2s};
  script["b"] = {.content_type = "image/svg+xml"};
  script["c"] = {.fails = true};
  script["d"] = {.delay = 2s};
  script["e"] = {.delay = 2s};
  const core::Instant start = clock.now();
  const app::DeviceRequest phone(std::string("U1"));
  const auto icons = drive(app::mcp::fetch_icons_within(clock, source(), phone, {"a", "b", "c", "d", "e", "f"},
                                                        app::mcp::icon_budget));
  std::vector<std::string> ids;
  for (const auto& [id, png] : icons) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "d"})) << "not PNG, failed and late answers are skipped";
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c", "d", "e"})) << "nothing is asked once the budget is spent";
  // Had e been allowed to finish, the clock would stand a second later.
  EXPECT_EQ(clock.now() - start, app::mcp::icon_budget) << "the last fetch had only the second that was left";
}

// The icons are fetched from the phone the preview chose: no listing per
// icon, each connection on the listed route.
TEST_F(PreviewIconSourceTest, ThePreviewListsThePhonesOnceForAllItsIcons) {
  start_phone();
  {
    // The lock ends with this block, before the preview needs the phone's state.
    auto state = core::lock_fake_state(*phone);
    const std::string red = solid_png(60, 60, {255, 0, 0, 255});
    state->icons["com.apple.mobilemail"] = core::Bytes(red.begin(), red.end());
    state->icons["com.apple.mobilecal"] = core::Bytes(red.begin(), red.end());
  }
  // Set back after the start, so that the count covers the preview alone.
  access->lists = 0;
  preview_image();
  // At least two icons must have been requested, or a single listing would prove nothing.
  EXPECT_GT(core::lock_fake_state(*phone)->icon_requests, 1u);
  EXPECT_EQ(access->lists, 1);
  const core::ListedDevice listed{.udid = "U1", .transport = core::Transport::usb};
  for (const core::ListedDevice& opened : access->opened_devices) EXPECT_EQ(opened, listed);
}

TEST_F(PreviewIconSourceTest, PhoneIconsAreDrawnInsideTheSquircleAndNotDuringAWrite) {
  start_phone();
  {
    auto state = core::lock_fake_state(*phone);
    const std::string red = solid_png(60, 60, {255, 0, 0, 255});
    state->icons["com.apple.mobilemail"] = core::Bytes(red.begin(), red.end());
    // This answer arrives normally and fails later, when it is decoded.
    state->icons["com.apple.mobilecal"] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  }
  // Mail sits in the third column of the first page's third row, Calendar
  // beside it.
  const std::uint32_t left = 24 + 18 + 2 * 76 + 10, top = 78 + 44 + 2 * 86 + 6;
  // The Mail tile starts at x 204, y 300 and has sides of 56 pixels, so an offset of 28 is its
  // centre. Columns are 76 pixels apart and rows 86.
  const PngPixels drawn = pixels_of(preview_image());
  // Stops here if there is no picture, before a pixel is read.
  ASSERT_GT(drawn.width, 0u);
  EXPECT_EQ(drawn.at(left + 28, top + 28), (Rgba{255, 0, 0, 255})) << "the phone's icon fills the tile";
  EXPECT_NE(drawn.at(left + 1, top + 1), (Rgba{255, 0, 0, 255})) << "the squircle clips its corners";
  // One column to the right is Calendar. The point lies near the tile's upper edge, away from the
  // letter in the middle.
  EXPECT_EQ(drawn.at(left + 76 + 28, top + 10), (Rgba{0xe3, 0xe3, 0xe8, 255}))
      << "an icon that is not a PNG keeps its placeholder";
  EXPECT_GT(core::lock_fake_state(*phone)->icon_requests, 0u);

  // The first preview already made requests, and the next check must see only those made during
  // the write.
  core::lock_fake_state(*phone)->icon_requests = 0;
  // Nothing ends this write, so it is still running when the preview is drawn.
  server->write_tasks().start("U1", "apply", app::mcp::ConfirmedBy::agent, "2026-12-19T08:00:00Z");
  const PngPixels writing = pixels_of(preview_image());
  EXPECT_EQ(core::lock_fake_state(*phone)->icon_requests, 0u) << "the phone is left to the write";
  // The same Mail tile that was red before now shows the placeholder, although the phone still
  // holds its icon.
  EXPECT_EQ(writing.at(left + 28, top + 10), (Rgba{0xe3, 0xe3, 0xe8, 255})) << "the letter placeholder's fill";
}

}  // namespace
