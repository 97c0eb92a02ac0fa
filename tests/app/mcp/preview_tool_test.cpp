// preview_layout through an MCP session: its argument rules, its text, and
// the pixels of the picture it attaches.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/mcp/serve.h"
#include "base/text.h"
#include "core/fake.h"
#include "tests/app/mcp/png_pixels.h"
#include "tests/app/mcp/session_fixture.h"

namespace {

using mcp_test::PngPixels;
using mcp_test::Rgba;
using nlohmann::json;

// All bounds are strict: a ring colour such as (255, 204, 0) passes, while white fails on both
// green (255 is not below 240) and blue. Alpha is not looked at.
bool is_ring_yellow(Rgba p) { return p.r > 200 && p.g > 160 && p.g < 240 && p.b < 100; }
// Measures grey as the spread between the strongest and weakest channel, whatever the brightness:
// (24, 25, 28) has a spread of 4 and counts as grey.
bool is_greyish(Rgba p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) < 20; }

// Adds to the session fixture a tool call that can wait for work on another thread, and helpers
// that take the result apart. The pixel positions used here and in the tests are tied to the panel
// geometry, so a change to margins, cell size or icon size moves them all.
class PreviewToolTest : public mcp_test::SessionTest {
protected:
  // The picture is drawn on a thread of its own, so the wait blocks on the
  // test's context whenever nothing runs and no timer is due.
  json preview(json arguments) {
    // Taken before the request goes in, so that the answer can be told from lines earlier calls
    // left behind.
    const std::size_t before = lines.size();
    // The id comes from the counter that call() also uses, so requests made both ways in one test
    // never share an id.
    json message = {{"jsonrpc", "2.0"},
                    {"id", next_id++},
                    {"method", "tools/call"},
                    {"params", {{"name", "preview_layout"}, {"arguments", std::move(arguments)}}}};
    session->receive(app::mcp::Frame{.text = message.dump()});
    // Each round first drains the ready handlers, then checks for the end, then moves the virtual
    // clock to the next timer. Only when none of these helps does it block for one handler, which
    // is how a result posted from the drawing thread gets in.
    for (;;) {
      test_support::run_until_idle(io);
      if (session->running() == 0) break;
      if (clock.advance_to_next()) continue;
      // An io_context that ran out of work is stopped, and run_one() would then return at once
      // without waiting; restart() clears that state.
      io.restart();
      io.run_one();
    }
    // ADD_FAILURE with a return stands in for ASSERT_EQ, which needs a function returning void.
    // The same holds for the early returns in picture().
    if (lines.size() != before + 1) {
      ADD_FAILURE() << "one answer expected";
      return json::object();
    }
    return json::parse(lines.back())["result"];
  }

  static std::string text(const json& result) { return result["content"][0]["text"]; }

  // The attached picture, checked against the size the result states.
  static PngPixels picture(const json& result) {
    // The text block comes first and the picture last, so a result with a picture has exactly two
    // blocks and back() is the image.
    EXPECT_EQ(result["content"].size(), 2u);
    const json& block = result["content"].back();
    EXPECT_EQ(block["type"], "image");
    EXPECT_EQ(block["mimeType"], "image/png");
    const std::optional<base::Bytes> png = base::base64_decode(block["data"].get<std::string>());
    if (!png) {
      ADD_FAILURE() << "the image block is not base64";
      return {};
    }
    std::optional<PngPixels> pixels = mcp_test::decode_png(base::as_text(*png));
    if (!pixels) {
      ADD_FAILURE() << "the image block is not a PNG";
      return {};
    }
    const json& image = result["structuredContent"]["image"];
    EXPECT_EQ(image["mime_type"], "image/png");
    EXPECT_EQ(pixels->width, image["width"].get<std::uint32_t>());
    EXPECT_EQ(pixels->height, image["height"].get<std::uint32_t>());
    // The move is spelled out because *pixels is not a plain local variable, so returning it would
    // otherwise copy the whole pixel buffer.
    return std::move(*pixels);
  }

  // A ring of 64 pixels around the icon at cell (col, 0) of the first page
  // passes through the squircle's leftmost point.
  static bool ringed_at(const PngPixels& pixels, std::uint32_t col) {
    // For column 0 this gives left = 48 and for column 1 it gives 124, since cells are 76 pixels
    // apart; middle is 156, half of a 64 pixel icon below its top edge.
    const std::uint32_t left = 24 + 18 + 10 - 4 + col * 76, middle = 78 + 44 + 6 - 4 + 32;
    // Five pixels are tried, 46 to 50 for column 0, so a ring edge softened or shifted by up to
    // two pixels is still found.
    for (std::uint32_t x = left - 2; x <= left + 2; ++x)
      if (is_ring_yellow(pixels.at(x, middle))) return true;
    return false;
  }

  // Safari starts in the demo's Dock, so this one op changes both the Dock and page 1, and the
  // tests can look for its effect in either place.
  static json move_safari_first() {
    return json::array({{{"op", "move"},
                         {"item", "com.apple.mobilesafari"},
                         {"to", {{"in", "page"}, {"page", 0}, {"index", 0}}}}});
  }
};

TEST_F(PreviewToolTest, TheDemoNowIsDrawnOverItsWallpaper) {
  start_demo();
  const json result = preview(json::object());
  ASSERT_EQ(result["isError"], false) << result.dump();
  const json& structured = result["structuredContent"];
  EXPECT_EQ(structured["showing"], "current");
  EXPECT_EQ(structured["changes"], json::array());
  EXPECT_EQ(structured["device"]["name"], "Demo iPhone");
  // Five pages make two rows of panels. The width fits a 24 pixel margin plus 364 for each of
  // three panels: 24 + 3 * 364 = 1116.
  EXPECT_EQ(structured["image"]["width"], 1116);
  EXPECT_EQ(structured["image"]["height"], 1488) << "five pages, three to a row";
  const std::string shown = text(result);
  EXPECT_NE(shown.find("\n\nThe Home Screen as it is now (positions are estimated from the stored order):\nPage 1 "
                       "(page 0 in ops):\n  row 1: "),
            std::string::npos);
  EXPECT_TRUE(shown.ends_with("\nAn image of the same layout is attached.")) << shown;
  // The text must carry the structured grid word for word, so a client that reads just one of them
  // sees the same layout.
  EXPECT_NE(shown.find(structured["grid_text"].get<std::string>()), std::string::npos);

  const PngPixels pixels = picture(result);
  EXPECT_EQ(pixels.at(2, 2), (Rgba{24, 25, 28, 255})) << "the dark fill around the panels";
  // Left of the grid, inside the first panel, only the backdrop shows.
  const Rgba backdrop = pixels.at(24 + 6, 78 + 295);
  EXPECT_FALSE(is_greyish(backdrop)) << "the demo wallpaper, not the grey gradient: " << int(backdrop.r) << ","
                                     << int(backdrop.g) << "," << int(backdrop.b);
  // With nothing planned there must be no ring; this also shows that the wallpaper and icons at
  // the sampled points are not mistaken for one.
  EXPECT_FALSE(ringed_at(pixels, 0));
  EXPECT_FALSE(ringed_at(pixels, 1));
}

TEST_F(PreviewToolTest, PlannedChangesAreListedAndRinged) {
  start_demo();
  const json result = preview({{"ops", move_safari_first()}});
  ASSERT_EQ(result["isError"], false) << result.dump();
  EXPECT_EQ(result["structuredContent"]["showing"], "planned");
  EXPECT_EQ(result["structuredContent"]["changes"], json::array({"Moved Safari from the Dock to page 1"}));
  const std::string shown = text(result);
  EXPECT_NE(shown.find("The Home Screen after the planned changes (positions"), std::string::npos);
  EXPECT_NE(shown.find("Dock: Phone | Messages | Music\n"), std::string::npos) << "the layout drawn is the plan's";
  EXPECT_NE(shown.find("Changes:\n  - Moved Safari from the Dock to page 1\nAn image"), std::string::npos) << shown;

  const PngPixels pixels = picture(result);
  EXPECT_TRUE(ringed_at(pixels, 0)) << "Safari, moved to the first cell";
  // The second cell guards against rings drawn around every icon, which the check on the first
  // cell alone would let through.
  EXPECT_FALSE(ringed_at(pixels, 1)) << "Mail did not change";
}

TEST_F(PreviewToolTest, APlanIsPreviewedLikeItsOps) {
  start_demo();
  const json read = call("read_layout")["result"]["structuredContent"];
  const std::string udid = read["device"]["udid"];
  // The udid and fingerprint are taken from a fresh read, so the plan matches the phone and its
  // present layout. The digest is arbitrary text, and the call still succeeds: a preview does not
  // depend on it.
  const json plan = {{"plinkora_plan", 1},     {"udid", udid},
                     {"fingerprint", read["fingerprint"]}, {"demo", true},
                     {"ops", move_safari_first()}, {"created_at", "2026-11-13T10:00:00Z"},
                     {"digest", "not opened by a preview"}};
  const json result = preview({{"plan", plan}, {"device", udid}, {"page", 0}});
  ASSERT_EQ(result["isError"], false) << result.dump();
  EXPECT_EQ(result["structuredContent"]["showing"], "planned");
  // A single panel is 24 + 364 = 388 pixels wide, and the text is cut down to the same page.
  EXPECT_EQ(result["structuredContent"]["image"]["width"], 388) << "one page asked for";
  EXPECT_EQ(text(result).find("Page 2"), std::string::npos);

  // The same plan as a list: the seven values stand without names and must keep the order of the
  // members above, from plinkora_plan to digest.
  const json as_list = preview({{"plan", json::array({1, udid, read["fingerprint"], true, move_safari_first(),
                                                      "2026-11-13T10:00:00Z", "d"})}});
  EXPECT_EQ(as_list["isError"], false) << as_list.dump();
}

TEST_F(PreviewToolTest, ArgumentsAndPlanningFailuresAreToolErrors) {
  start_demo();
  const json read = call("read_layout")["result"]["structuredContent"];
  const std::string udid = read["device"]["udid"];
  json plan = {{"plinkora_plan", 1}, {"udid", "another-phone"}, {"fingerprint", read["fingerprint"]}, {"demo", true},
               {"ops", move_safari_first()}, {"created_at", "2026-11-13T10:00:00Z"}, {"digest", "d"}};
  // A copy, so that plan itself stays well formed for the cases that must fail for another reason.
  json plan_with_extra = plan;
  plan_with_extra["note"] = "x";
  // An empty message means that only the code is compared. In the first case the plan also names
  // another phone, yet the complaint expected is about passing both arguments. Page 5 is the first
  // index out of range, as five pages are numbered 0 to 4.
  const struct {
    const char* name;
    json arguments;
    std::string code;
    std::string message;
  } cases[] = {
      {"plan and ops", {{"plan", plan}, {"ops", move_safari_first()}}, "invalid_arguments",
       "Pass either plan or ops, not both."},
      {"a plan for another phone", {{"plan", plan}, {"device", udid}}, "invalid_arguments",
       "The plan is for another device."},
      {"a page past the last", {{"page", 5}}, "invalid_arguments",
       "page 5 does not exist; there are 5 pages, counted from 0."},
      {"a negative page", {{"page", -1}}, "invalid_arguments",
       "The arguments are not valid: invalid value: integer `-1`, expected usize."},
      {"an unknown member", {{"pages", 1}}, "invalid_arguments", ""},
      {"a plan with a member of its own", {{"plan", plan_with_extra}}, "invalid_arguments", ""},
      {"an op on an item the phone lacks",
       {{"ops", json::array({{{"op", "move"}, {"item", "no.such.app"}, {"to", {{"in", "dock"}}}}})}},
       "invalid_changes", ""},
      {"a fingerprint of another layout", {{"ops", move_safari_first()}, {"fingerprint", std::string(64, 'a')}},
       "stale_plan", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json result = preview(c.arguments);
    EXPECT_EQ(result["isError"], true);
    const json& error = result["structuredContent"]["error"];
    EXPECT_EQ(error["code"], c.code) << result.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message);
    }
    EXPECT_EQ(result["content"].size(), 1u) << "no picture with an error";
  }
  // A plan is read as apply_plan reads it, with the same texts.
  const struct {
    const char* name;
    json plan;
    std::string message_start;
  } refused_plans[] = {
      {"an extra member", plan_with_extra, "The arguments are not valid: unknown field `note`"},
      {"text", "plan", "The arguments are not valid: invalid type: string \"plan\", expected struct Plan"},
      {"a short list", json::array({1, udid}),
       "The arguments are not valid: invalid length 2, expected struct Plan with 7 elements"},
  };
  for (const auto& c : refused_plans) {
    SCOPED_TRACE(c.name);
    const std::string message = preview({{"plan", c.plan}})["structuredContent"]["error"]["message"];
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
  }
}

TEST_F(PreviewToolTest, APictureTooLargeLeavesTheTextWhole) {
  // A real phone that reports a wide, tall grid: five pages of 64 rows,
  // one panel to a row, stack far past the side limit; one of them does not.
  start(listing({{"U1", core::Transport::usb}}));
  {
    // The lock is held until the block closes, so it is released before the preview reads the
    // phone. The metrics dictionary is copied, changed and stored back whole, which keeps its
    // other entries.
    auto state = core::lock_fake_state(*phone);
    state->device.udid = "U1";
    plist::Dictionary metrics = *state->metrics.as_dict();
    metrics.set("homeScreenIconColumns", plist::Value(20));
    metrics.set("homeScreenIconRows", plist::Value(64));
    state->metrics = plist::Value(std::move(metrics));
  }
  // A picture that cannot be drawn is not a tool error: the call succeeds, and the image is
  // missing from both the content and the structured result.
  const json all = preview(json::object());
  ASSERT_EQ(all["isError"], false) << all.dump();
  EXPECT_TRUE(text(all).ends_with(
      "(The image could not be drawn: the picture would be too large. The text above is complete.)"))
      << text(all);
  EXPECT_FALSE(all["structuredContent"].contains("image"));
  EXPECT_EQ(all["content"].size(), 1u);

  const json one = preview({{"page", 0}});
  const PngPixels pixels = picture(one);
  // The sum is 5836 pixels, of which 64 rows of 86 make up 5504. Five such panels stacked would
  // come to about 29,000.
  EXPECT_EQ(pixels.height, 64u * 86 + 74 + 50 + 52 + 26 + 106 + 24);
  EXPECT_EQ(text(one).find("DEMO"), std::string::npos);
  EXPECT_TRUE(is_greyish(pixels.at(24 + 6, 78 + 300))) << "a real phone's panels are the grey gradient";
}

TEST_F(PreviewToolTest, TheServerIconIsAlsoA64PixelPng) {
  start_demo();
  const json& icons = server->server_info()["icons"];
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[1]["mimeType"], "image/png");
  EXPECT_EQ(icons[1]["sizes"], json::array({"64x64"}));
  const std::string src = icons[1]["src"];
  // This has to be an ASSERT: it guarantees the comma that the substr below searches for, after
  // which the base64 data begins.
  ASSERT_TRUE(src.starts_with("data:image/png;base64,"));
  const std::optional<base::Bytes> png = base::base64_decode(src.substr(src.find(',') + 1));
  ASSERT_TRUE(png);
  const std::optional<PngPixels> pixels = mcp_test::decode_png(base::as_text(*png));
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 64u);
  EXPECT_EQ(pixels->height, 64u);
  // Only alpha is compared here, since the colour of a fully transparent pixel cannot be seen.
  EXPECT_EQ(pixels->at(0, 0).a, 0) << "transparent outside the rounded square";
  EXPECT_EQ(pixels->at(32, 32), (Rgba{0x3a, 0x5b, 0xd9, 255})) << "the blue between the tiles";
  EXPECT_EQ(pixels->at(20, 20), (Rgba{255, 255, 255, 255})) << "a white tile";
}

}  // namespace
