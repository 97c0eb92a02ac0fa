#include "device/services/springboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock_within.h"
#include "plist/codec.h"
#include "tests/device/session_fixture.h"
#include "tests/support/matchers.h"

namespace device::services {
namespace {

using phone_sim::CommandAnswer;
using test_support::FailsWith;
using test_support::HasValue;
using testing::ElementsAre;
using testing::HasSubstr;
using Kind = SpringboardRequest::Kind;

const plist::Data png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 'w'};
const plist::Data jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 'j'};

std::vector<std::string> keys(const plist::Dictionary& dict) {
  std::vector<std::string> out;
  for (const auto& [key, value] : dict) out.push_back(key);
  return out;
}

TEST(SpringboardRequestDictionary, CommandFirstThenAtMostOneArgument) {
  EXPECT_THAT(keys(springboard_request_dictionary({Kind::GetIconState, "2"})), ElementsAre("command", "formatVersion"));
  EXPECT_THAT(keys(springboard_request_dictionary({Kind::GetIconState, std::nullopt})), ElementsAre("command"));
  EXPECT_THAT(keys(springboard_request_dictionary({Kind::GetHomeScreenIconMetrics, "x"})), ElementsAre("command"));
  EXPECT_THAT(keys(springboard_request_dictionary({Kind::GetIconPngData, "a.b"})), ElementsAre("command", "bundleId"));
  EXPECT_THAT(keys(springboard_request_dictionary({Kind::GetWallpaperPreviewImage, "homescreen"})),
              ElementsAre("command", "wallpaperName"));
  EXPECT_EQ(springboard_command_name(Kind::GetHomeScreenWallpaperPngData), "getHomeScreenWallpaperPNGData");
  EXPECT_EQ(springboard_command_name(Kind::GetIconPngData), "getIconPNGData");
}

TEST(ReplyError, PhoneErrorsByName) {
  const struct {
    const char* name;
    plist::Dictionary reply;
    std::optional<DeviceError> error;
  } cases[] = {
      {"locked", {{"Error", plist::Value("DeviceLocked")}}, DeviceError::locked()},
      {"only error, unknown", {{"error", plist::Value("Busy now")}}, DeviceError::protocol("device error: Busy now")},
      {"number", {{"Error", plist::Value(5)}}, DeviceError::protocol("device error: Integer(5)")},
      {"no error", {{"pngData", plist::Value(png)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = reply_error(plist::Value(c.reply));
    if (c.error) {
      EXPECT_EQ(out, DeviceResult<plist::Value>(std::unexpected(*c.error)));
    } else {
      EXPECT_THAT(out, HasValue());
    }
  }
  EXPECT_THAT(png_from_reply(plist::Value(plist::Array{})), FailsWith(HasSubstr("reply is not a dictionary")));
  EXPECT_THAT(png_from_reply(plist::Value(plist::Dictionary{{"pngData", plist::Value("text")}})),
              FailsWith(HasSubstr("reply has no pngData")));
  EXPECT_EQ(png_from_reply(plist::Value(plist::Dictionary{{"pngData", plist::Value(jpeg)}})),
            DeviceResult<core::Bytes>(jpeg));
}

class SpringboardTest : public test_support::SessionTest {};

TEST_F(SpringboardTest, ReadsShareOneConnection) {
  auto session = open();
  ASSERT_TRUE(session);
  auto state = run(session->icon_state());
  ASSERT_THAT(state, HasValue());
  EXPECT_EQ(*state, home.home().icon_state);
  auto metrics = run(session->icon_metrics());
  ASSERT_THAT(metrics, HasValue());
  EXPECT_EQ(*metrics, home.home().metrics);
  home.set_icon("com.apple.Maps", jpeg);
  EXPECT_EQ(run(session->icon_png("com.apple.Maps")), DeviceResult<core::Bytes>(jpeg));
  EXPECT_EQ(home.springboard_connections(), 1u);
  const auto& first = home.springboard_requests().front();
  EXPECT_THAT(keys(first), ElementsAre("command", "formatVersion"));
  EXPECT_EQ(*first.find_string("formatVersion"), "2");
}

TEST_F(SpringboardTest, PlainOrTlsAsTheServiceAsks) {
  for (const bool ssl : {true, false}) {
    SCOPED_TRACE(ssl ? "TLS" : "plain");
    phone_sim::HomeScreenSetup setup = phone_sim::builtin_home_screen();
    setup.ssl = ssl;
    phone_sim::HomeScreenSim served(phone, std::move(setup));
    std::size_t tls_sessions = 0;
    phone.set_log([&](const std::string& event) { tls_sessions += event.starts_with("tls TLS"); });
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_THAT(run(session->icon_state()), HasValue());
    // Lockdown's, then SpringBoard's and the installation proxy's, opened
    // side by side for the read.
    EXPECT_EQ(tls_sessions, ssl ? 3u : 1u);
    phone.set_log(nullptr);
  }
}

TEST_F(SpringboardTest, FailedExchangeDropsTheConnection) {
  auto session = open();
  ASSERT_TRUE(session);
  home.set_answer("getIconState", {.kind = CommandAnswer::Kind::silence, .reply = {}});
  EXPECT_THAT(run(session->icon_state()), FailsWith("timed out: getIconState took longer than 20.0 s"));
  EXPECT_FALSE(session->holds_springboard());
  home.set_answer("getIconPNGData", {.kind = CommandAnswer::Kind::reply, .reply = {{"Error", plist::Value("Nope")}}});
  EXPECT_THAT(run(session->icon_png("x")), FailsWith("unexpected response from the device: device error: Nope"));
  EXPECT_THAT(run(session->icon_metrics()), HasValue());
  EXPECT_EQ(home.springboard_connections(), 2u);
}

TEST_F(SpringboardTest, CancelledRequestLeavesNoHalfUsedConnection) {
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_THAT(run(session->icon_metrics()), HasValue());
  home.set_answer("getIconState", {.kind = CommandAnswer::Kind::silence, .reply = {}});
  // The engine races its calls against limits of its own.
  DeviceResult<plist::Value> late = std::unexpected(DeviceError::timeout("the engine's limit"));
  EXPECT_EQ(run(core::within(clock, std::chrono::seconds(1), session->icon_state(), late)), late);
  EXPECT_FALSE(session->holds_springboard());
  home.clear_answers();
  EXPECT_THAT(run(session->icon_state()), HasValue());
  EXPECT_EQ(home.springboard_connections(), 2u);
}

TEST_F(SpringboardTest, WallpaperMatrix) {
  using Picture = core::WallpaperPicture;
  const CommandAnswer silent{.kind = CommandAnswer::Kind::silence, .reply = {}};
  const CommandAnswer locked{.kind = CommandAnswer::Kind::reply, .reply = {{"Error", plist::Value("DeviceLocked")}}};
  const CommandAnswer refused{.kind = CommandAnswer::Kind::reply, .reply = {{"Error", plist::Value("Odd")}}};
  const struct {
    const char* name;
    std::optional<plist::Data> stored;
    std::optional<plist::Data> preview;
    std::optional<CommandAnswer> first;
    std::optional<CommandAnswer> fallback;
    DeviceResult<Picture> expected;
    bool fell_back;
  } cases[] = {
      {"stored picture", png, std::nullopt, {}, {}, Picture::stored(png), false},
      {"jpeg falls back to the preview", jpeg, png, {}, {}, Picture::preview(png), true},
      {"no pngData falls back", std::nullopt, png, {}, {}, Picture::preview(png), true},
      {"locked, no fallback", png, png, locked, {}, std::unexpected(DeviceError::locked()), false},
      {"preview not a png", std::nullopt, jpeg, {}, {}, Picture::none(), true},
      {"both time out", std::nullopt, std::nullopt, silent, silent, Picture::none(), true},
      {"fallback refused", std::nullopt, std::nullopt, {}, refused,
       std::unexpected(DeviceError::protocol("device error: Odd")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.set_wallpaper(c.stored);
    home.set_preview(c.preview);
    home.clear_answers();
    if (c.first) home.set_answer("getHomeScreenWallpaperPNGData", *c.first);
    const std::size_t sessions_before = count_requests("StartSession");
    auto session = open();
    ASSERT_TRUE(session);
    if (c.fallback) home.set_answer("getWallpaperPreviewImage", *c.fallback);
    const auto start = clock.now();
    auto picture = run(session->wallpaper_png());
    EXPECT_EQ(picture, c.expected) << (picture ? "a picture of kind " + std::to_string(static_cast<int>(picture->kind))
                                               : picture.error().text());
    EXPECT_LE(clock.now() - start, std::chrono::seconds(24));
    // A fallback starts on a fresh lockdown session.
    EXPECT_EQ(count_requests("StartSession") - sessions_before, c.fell_back ? 2u : 1u);
    // Every ending of a fallback but a preview leaves no kept connection.
    if (c.fell_back && !(picture && picture->kind == Picture::Kind::preview)) {
      EXPECT_FALSE(session->holds_springboard());
      EXPECT_FALSE(session->holds_lockdown());
    }
  }
}

}  // namespace
}  // namespace device::services
