// The About panel, the licence texts and the agents page, from the app
// folder's Info file and resources.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/mac-app/test_ports.h"
#include "tests/support/temp_folder.h"

namespace mac_app_test {
namespace {

// Gives each test an app folder of its own with the fake helper in it. A test first writes
// Info.json and the resource files it wants, then calls rig() for a tray on that folder.
class About : public ::testing::Test {
protected:
  About() { lay_out_app_folder(folder.path(), fake_helper()); }

  std::unique_ptr<TrayRig> rig() {
    return std::make_unique<TrayRig>(mac_app::TrayConfig{.bundle = folder.path(), .home = "/home/nobody"});
  }
  // The stream is a temporary, so the file is closed and complete when the statement ends. A
  // second call replaces the earlier text.
  void write_info(const std::string& json) { std::ofstream(folder / "Resources" / "Info.json") << json; }

  test_support::TempFolder folder;
};

TEST_F(About, ButtonsOpenTheResourcesOrSayTheyAreMissing) {
  write_info(R"({"CFBundleShortVersionString":"1.2.0","CFBundleVersion":"9","NSHumanReadableCopyright":"© Us",)"
             R"("PLLicenseFile":"LICENSE"})");
  // Only the licence exists. The notices file is left out so that its button has something to
  // miss.
  std::ofstream(folder / "Resources" / "LICENSE") << "licence";
  const struct {
    // Index into the panel's buttons: 0 closes it, 1 shows the notices, 2 the licence.
    int button;
    std::vector<std::string> opened;
    std::optional<std::string> missing_alert;
  } cases[] = {
      {0, {}, std::nullopt},
      {2, {(folder / "Resources" / "LICENSE").string()}, std::nullopt},
      {1, {}, "THIRD_PARTY_NOTICES is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    auto r = rig();
    // The answer must be in place before show_about(), which takes it while the panel is up.
    r->ui.answers["Plinkora"] = {c.button};
    r->tray->show_about();
    const mac_app::Alert& about = r->ui.alerts.at(0);
    EXPECT_EQ(about.text,
              "Version 1.2.0 (9)\n\nEdit your iPhone or iPad Home Screen from your computer.\n© Us\n\nNot affiliated with "
              "Apple Inc.");
    ASSERT_EQ(about.buttons.size(), 3u);
    EXPECT_EQ(about.buttons[1].title, "Third-Party Notices");
    EXPECT_EQ(about.buttons[2].title, "License");
    EXPECT_EQ(r->opener.opened, c.opened);
    // The panel itself is the first alert; a missing file adds a second one and opens nothing.
    EXPECT_EQ(r->ui.alerts.size(), c.missing_alert ? 2u : 1u);
    if (c.missing_alert) {
      EXPECT_EQ(r->ui.alerts[1].message, *c.missing_alert);
      EXPECT_EQ(r->ui.alerts[1].text, "Download Plinkora again from https://plinkora.app.");
    }
  }
}

// Without PLLicenseFile the button is left out. The notices button does not depend on the Info
// file: it is offered here too, and in the test above even with its file missing.
TEST_F(About, ABundleBuiltWithoutALicenceFileOffersNoLicenseButton) {
  write_info(R"({"CFBundleShortVersionString":"1.2.0"})");
  std::ofstream(folder / "Resources" / "THIRD_PARTY_NOTICES") << "notices";
  auto r = rig();
  r->ui.answers["Plinkora"] = {1};
  r->tray->show_about();
  ASSERT_EQ(r->ui.alerts.size(), 1u);
  const auto& buttons = r->ui.alerts[0].buttons;
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].title, "OK");
  EXPECT_EQ(buttons[1].title, "Third-Party Notices");
  EXPECT_EQ(r->opener.opened, std::vector<std::string>{(folder / "Resources" / "THIRD_PARTY_NOTICES").string()});
}

// Anything but an https string falls back to the default page: plain http, a number, or an Info
// file that cannot be parsed.
TEST_F(About, AgentsPageFromTheInfoFileWhenItIsHttps) {
  const struct {
    const char* info;
    const char* opened;
  } cases[] = {
      {R"({"PLAgentsSetupURL":"https://example.com/agents"})", "https://example.com/agents"},
      {R"({"PLAgentsSetupURL":"http://example.com/agents"})", mac_app::default_agents_url},
      {R"({"PLAgentsSetupURL":42})", mac_app::default_agents_url},
      {"not json", mac_app::default_agents_url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    write_info(c.info);
    // A new tray for each case, so `opened` holds just the one page of this case.
    auto r = rig();
    r->tray->open_agents_setup();
    EXPECT_EQ(r->opener.opened, std::vector<std::string>{c.opened});
  }
}

}  // namespace
}  // namespace mac_app_test
