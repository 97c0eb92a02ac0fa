// The demo editor's pictures and pairing through independent clients: curl
// for the routes, rsvg-convert to draw the icons, libpng to read them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/app/png_files.h"
#include "tests/app/server/editor_process.h"
#include "tests/support/temp_folder.h"

namespace {

using server_test::curl;
using server_test::EditorProcess;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// GoogleTest makes a new fixture for each test, so each has an editor process of its own and a
// phone paired in one test does not show in another.
class EditorPicturesTest : public ::testing::Test {
protected:
  // The token header goes in front and the rest follows unchanged, so a caller can add options of
  // its own or several addresses in one run.
  server_test::ToolRun api(std::vector<std::string> args) {
    std::vector<std::string> all{"-H", "X-Plinkora-Token: " + editor.token()};
    all.insert(all.end(), args.begin(), args.end());
    return curl(all);
  }
  // A reply that is not JSON makes the parser throw, which fails the test at this point.
  Json get_json(const std::string& path) { return Json::parse(api({editor.base() + path}).out); }
  // Takes the first device listed, so the demo has to show at least one.
  std::string udid() { return get_json("/api/state")["devices"][0]["udid"]; }

  // Folders are entered through their `pages`, each an array of items like the dock, so the
  // function calls itself for any depth. Only items of kind "app" are collected.
  static void collect_apps(const Json& items, std::set<std::string>& out) {
    for (const Json& item : items) {
      if (item["kind"] == "app") out.insert(item["id"].get<std::string>());
      if (item.contains("pages"))
        for (const Json& page : item["pages"]) collect_apps(page, out);
    }
  }

  EditorProcess editor;
  test_support::TempFolder folder;
};

TEST_F(EditorPicturesTest, EveryAppOfTheReadHasADrawnIcon) {
  const std::string phone = udid();
  const Json read = get_json("/api/devices/" + phone + "/layout");
  // A set, because an app may stand in the layout and in the library and its icon should be
  // fetched once.
  std::set<std::string> apps;
  collect_apps(read["layout"]["dock"], apps);
  for (const Json& page : read["layout"]["pages"]) collect_apps(page, apps);
  for (const Json& app : read["library"]) apps.insert(app["id"].get<std::string>());
  // Without this an empty read would pass: no addresses, no output, and an empty expected text.
  ASSERT_GT(apps.size(), 20u);

  // One curl for all of them: a status and content type line per icon.
  std::vector<std::string> args{"-w", "%{http_code} %{content_type}\\n"};
  // curl applies one -o to one address, so it is repeated for each icon. An icon without it would
  // put its body among the status lines.
  for (const std::string& app : apps) args.insert(args.end(), {"-o", "/dev/null", editor.base() + "/api/devices/" + phone + "/icons/" + app});
  const std::string lines = api(args).out;
  // The lines carry no id. curl fetches in the order given, so the position of a wrong line leads
  // to the app at that place in the sorted set.
  std::string expected;
  for (std::size_t i = 0; i < apps.size(); ++i) expected += "200 image/svg+xml\n";
  EXPECT_EQ(lines, expected);

  // -i puts the headers before the body. The 604800 seconds are seven days.
  const server_test::ToolRun head = api({"-i", editor.base() + "/api/devices/" + phone + "/icons/com.apple.MobileSMS"});
  EXPECT_THAT(head.out, HasSubstr("cache-control: private, max-age=604800"));
}

TEST_F(EditorPicturesTest, AnIconDrawsAsANonBlankSquareOf180Pixels) {
  const std::string phone = udid();
  const std::filesystem::path svg = folder / "icon.svg", png = folder / "icon.png";
  // curl ends with 0 for an HTTP error too, so this proves only that a reply came. An error body
  // in the file would be caught by rsvg-convert in the next step.
  ASSERT_EQ(api({"-o", svg.string(), editor.base() + "/api/devices/" + phone + "/icons/com.apple.MobileSMS"}).exit_code, 0);
  ASSERT_EQ(server_test::run_tool({"rsvg-convert", "-o", png.string(), svg.string()}).exit_code, 0);
  const std::string bytes = test_support::read_file(png);
  auto image = app_test::decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 180u);
  EXPECT_EQ(image->height, 180u);
  // Distinct pixels, alpha included. One shape in a single colour on a transparent ground gives
  // two, so more than two asks for an actual drawing.
  std::set<std::vector<std::uint8_t>> colours;
  for (std::size_t i = 0; i + 4 <= image->pixels.size(); i += 4)
    colours.insert(std::vector<std::uint8_t>(image->pixels.begin() + i, image->pixels.begin() + i + 4));
  EXPECT_GT(colours.size(), 2u) << "a blank or flat icon";
}

TEST_F(EditorPicturesTest, IconsThatDoNotExistAreNotFound) {
  const std::string phone = udid();
  // An unknown id, a further path segment and an escaped slash must all get the same answer: a
  // slash in the id still ends at the icon route's own error.
  for (const std::string id : {"com.example.none", "com.apple.MobileSMS/extra", "a%2Fb"}) {
    SCOPED_TRACE(id);
    const server_test::ToolRun run = api({editor.base() + "/api/devices/" + phone + "/icons/" + id});
    EXPECT_EQ(run.out, R"({"error":"icon_unavailable","message":"There is no icon for this item."})");
  }
  // The icon exists for the demo phone, so the error here has to come from the unknown device.
  EXPECT_THAT(api({editor.base() + "/api/devices/NOPE/icons/com.apple.MobileSMS"}).out, HasSubstr("\"no_device\""));
}

// Cached for 300 seconds, five minutes, where an icon is kept for a week.
TEST_F(EditorPicturesTest, TheWallpaperIsTheDemoPicture) {
  const std::string phone = udid();
  const server_test::ToolRun run = api({"-i", editor.base() + "/api/devices/" + phone + "/wallpaper"});
  EXPECT_THAT(run.out, HasSubstr("HTTP/1.1 200"));
  EXPECT_THAT(run.out, HasSubstr("content-type: image/svg+xml"));
  EXPECT_THAT(run.out, HasSubstr("cache-control: private, max-age=300"));
  EXPECT_THAT(run.out, HasSubstr("<svg"));
  EXPECT_THAT(run.out, HasSubstr("1179"));
}

TEST_F(EditorPicturesTest, PairingIsAcceptedAndThePhoneListedAsPaired) {
  const std::string phone = udid();
  const std::string url = editor.base() + "/api/devices/" + phone + "/pair";
  // The second press shows that pairing a phone again is accepted just like the first time.
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    // Prints the status and the size of the body, so "202 0" also proves that the reply is empty.
    const server_test::ToolRun run = api({"-X", "POST", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", url});
    EXPECT_EQ(run.out, "202 0");
  }
  EXPECT_EQ(get_json("/api/state")["devices"][0]["status"], "ready");
  // Without -X this is a GET, which the route must refuse.
  EXPECT_EQ(api({"-o", "/dev/null", "-w", "%{http_code}", editor.base() + "/api/devices/" + phone + "/pair"}).out, "405");
}

}  // namespace
