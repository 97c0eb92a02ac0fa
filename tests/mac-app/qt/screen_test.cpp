// The tray icon and its open menu on a virtual X screen with an XEmbed tray
// host, captured to a picture for a person to look at. Skipped (status 77)
// where Xvfb or trayer is missing.
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mac-app/qt/tray_front.h"
#include "tests/support/child_guard.h"
#include "tests/support/child_program.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int skipped = 77;

// Returns its argument, so checks can be chained with && and the first failure is the one
// reported.
bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "screen test: %s\n", what);
  return ok;
}

// Distinct colours inside `area` of `image`.
std::size_t colours_in(const QImage& image, const QRect& area) {
  std::set<QRgb> seen;
  // Clipping keeps pixel() inside the image. An empty area, such as an icon that was never placed,
  // gives a rectangle whose right is left of its left edge; the loops then do not run and the
  // result is 0.
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) seen.insert(image.pixel(x, y));
  return seen.size();
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/trayer"}) {
    if (access(program, X_OK) != 0) {
      std::fprintf(stderr, "screen test skipped: %s is not installed\n", program);
      return skipped;
    }
  }
  test_support::TempFolder home;
  // Set before Qt starts, so its settings and the app's stay out of the real home.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  // -displayfd 1 prints the display number it chose on its first line;
  // -noreset keeps the server from turning clients away while it resets
  // each time its last client has gone (trayer and the app connect apart).
  test_support::ChildProgram screen({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x400x24", "-nolisten",
                                     "tcp", "-noreset"},
                                    "Xvfb");
  // Xvfb writes the number once it accepts connections, so this read is also the wait for the
  // server. A line "99" becomes ":99".
  std::string display = ":" + screen.first_line();
  // Strips the line ending. The leading colon is always there to be found, so the search cannot
  // come back empty.
  display.erase(display.find_last_not_of("\r\n") + 1);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  std::vector<std::string> trayer_args = {"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype",
                                          "pixel", "--width", "64", "--height", "32", "--transparent", "false",
                                          "--tint", "0xdddddd", "--SetDockType", "true"};
  // The pointers lead into the strings of trayer_args, which must not change until the spawn. The
  // list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> trayer_argv;
  for (std::string& a : trayer_args) trayer_argv.push_back(a.data());
  trayer_argv.push_back(nullptr);
  pid_t trayer_pid = -1;
  if (posix_spawn(&trayer_pid, trayer_argv[0], nullptr, nullptr, trayer_argv.data(), environ) != 0) {
    std::fprintf(stderr, "screen test: trayer did not start\n");
    return 1;
  }
  test_support::ChildGuard trayer(trayer_pid);

  // Failure is the default. The inner block makes the front and the QApplication go before the
  // tray host and the X server they are connected to.
  int status = 1;
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    test_support::TempFolder folder;
    fs::create_directories(folder / "Helpers");
    fs::create_symlink(PLINKORA_FAKE_HELPER, folder / "Helpers" / "plinkora");
    // Names other than these two are reported as unset, so the surrounding environment cannot
    // steer the app.
    const auto environment = [](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "PLINKORA_APP_DEMO") return "1";
      if (std::string(name) == "PLINKORA_APP_DEMO_SCENARIO") return "start|pause";
      return std::nullopt;
    };
    // The opener does nothing, so the start line opens no browser. The end callback is empty
    // because no app.exec() runs here; the qWaitFor calls below drive the event loop.
    mac_app::qt::TrayFront front(
        mac_app::TrayConfig{.bundle = folder.path(), .home = home.path().string(), .environment = environment},
        {.make_opener = [](mac_app::Processes&) -> std::unique_ptr<mac_app::Opener> {
           struct Nothing final : mac_app::Opener {
             void open(const std::string&) override {}
           };
           return std::make_unique<Nothing>();
         },
         .end = [] {}});
    const bool host = QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
    front.launch();
    // Without a host the second wait is skipped, since the icon could not be embedded anyway. Its
    // geometry stays empty until it has been.
    const bool embedded = host && QTest::qWaitFor([&] { return !front.tray_icon().geometry().isEmpty(); }, 20000);
    const bool ready = QTest::qWaitFor([&] { return front.tray().state().started.has_value(); }, 20000);
    const QRect icon = front.tray_icon().geometry();
    // popup() returns at once, unlike exec(), so the test can go on to take the picture.
    front.menu().popup(icon.bottomLeft() + QPoint(0, 4));
    const bool shown = QTest::qWaitForWindowExposed(front.menu().windowHandle(), 20000);
    // The screen is read again until both places have been painted.
    QImage shot;
    // A place not yet painted is one flat colour; asking for more than two also rules out a plain
    // area with a border.
    const bool painted = QTest::qWaitFor(
        [&] {
          shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
          return colours_in(shot, icon) > 2 && colours_in(shot, front.menu().geometry()) > 2;
        },
        10000);
    // Saved before the verdict, so a failed run leaves its picture too.
    const bool saved = shot.save(PLINKORA_SCREENSHOT);
    std::fprintf(stderr, "screen test: picture in %s, icon at %d,%d %dx%d\n", PLINKORA_SCREENSHOT, icon.x(), icon.y(),
                 icon.width(), icon.height());
    // Ordered from cause to effect: without a host there is no embedded icon, and the message
    // names the earliest step that failed.
    const bool ok = check(host, "no tray host appeared") && check(embedded, "the icon was not embedded") &&
                    check(ready, "the server's start line did not come") && check(shown, "the menu did not show") &&
                    check(saved, "the picture was not saved") &&
                    check(painted, "the icon's or the menu's place stayed blank");
    // The server is stopped while the event loop can still be served. A failure to stop is printed
    // but does not change the status, which rests on `ok`.
    front.tray().quit();
    const bool stopped = QTest::qWaitFor([&] { return !front.tray().state().helper.has_value(); }, 20000);
    check(stopped, "the server did not stop");
    status = ok ? 0 : 1;
  }
  trayer.end();
  screen.stop();
  return status;
}
