// The Qt front-end on the offscreen platform: the menu, the state request to
// the real program in demo mode, Wi-Fi set-up through it, the stopping
// window, the hand-over of a second launch, and the app program itself.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mac-app/core/status_text.h"
#include "mac-app/qt/single_instance.h"
#include "mac-app/qt/tray_front.h"
#include "tests/support/child_guard.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using mac_app::qt::TrayFront;

const fs::path app_folder = PLINKORA_APP_FOLDER;

// Holds a reference to the test's list, because the front owns the opener and the test has to read
// the addresses from outside. The list must outlive the front.
class RecordingOpener final : public mac_app::Opener {
public:
  explicit RecordingOpener(std::vector<std::string>& opened) : opened_(opened) {}
  void open(const std::string& address_or_path) override { opened_.push_back(address_or_path); }

private:
  std::vector<std::string>& opened_;
};

struct SeenBox {
  QString message, text;
  QStringList buttons;
  // Tells "no box yet" from a box whose texts were empty.
  bool seen = false;
};

// Answers the next message box with the button titled `button`, keeping
// what it showed.
void answer_next_box(const QString& button, SeenBox* seen) {
  // Must be called before the box opens: a modal box blocks its caller in an event loop of its
  // own, and this timer fires inside that loop. `seen` has to live until the box has been
  // answered.
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, button, seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // No box yet, or another kind of modal window: the timer tries again 5 ms later.
    if (!box) return;
    seen->message = box->text();
    seen->text = box->informativeText();
    seen->seen = true;
    // Titles are collected in the order the box returns its buttons, which the order checks use.
    // If no title matches, nothing is clicked and the box stays open.
    for (QAbstractButton* b : box->buttons()) {
      seen->buttons << b->text();
      if (b->text() == button) b->click();
    }
    timer->stop();
    // The timer is deleted later because this code runs inside its own signal.
    timer->deleteLater();
  });
  timer->start();
}

std::function<std::optional<std::string>(const char*)> variables(std::map<std::string, std::string> values) {
  // The map moves into the returned function, so the lookup does not depend on the caller's
  // variables. Names not in it count as unset, whatever the real environment holds.
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Child process numbers of `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  // The kernel lists here the children started by the process's main thread, separated by spaces.
  // If the process has gone the file cannot be opened and the result is empty.
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

// Whether `pid` ends within `limit` (for a process that is not our child).
bool ends_within(pid_t pid, int limit_ms) {
  // waitpid works for one's own children only, so a pidfd is used: it becomes readable when the
  // process ends, even before anyone has reaped it.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // 1 means the process ended and 0 that the limit passed. An error from poll counts as not ended.
  const bool ended = poll(&p, 1, limit_ms) == 1;
  close(fd);
  return ended;
}

// The child gets this process's environment, including the temporary home and runtime folder that
// main sets. The const_cast only meets posix_spawn's signature, and the strings outlive the call.
// -1 means it did not start.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Follows the shell's convention for signals: a process ended by SIGKILL, number 9, gives 137,
  // apart from a normal exit's own status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init before and cleanup
// after each. The helpers under plain "private:" are not run as tests. The order matters in
// places, because the tests share one home.
class TrayFrontTest : public QObject {
  Q_OBJECT

private:
  // The seams replace the two effects a test cannot allow: opening a browser and ending the
  // program. Both lambdas use this object's members, so a front must not outlive it.
  std::unique_ptr<TrayFront> front_for(const fs::path& bundle, std::map<std::string, std::string> env) {
    return std::make_unique<TrayFront>(
        mac_app::TrayConfig{.bundle = bundle, .home = std::getenv("HOME"), .environment = variables(std::move(env))},
        TrayFront::Seams{.make_opener = [this](mac_app::Processes&) { return std::make_unique<RecordingOpener>(opened_); },
                         .end = [this] { ++ended_; }});
  }

  // A bundle whose server is the scripted helper. The tests declare it before the front, so that
  // the front is destroyed first and the folder is still there while its helper may run.
  std::unique_ptr<test_support::TempFolder> fake_folder() {
    auto folder = std::make_unique<test_support::TempFolder>();
    fs::create_directories(folder->path() / "Helpers");
    fs::create_symlink(PLINKORA_FAKE_HELPER, folder->path() / "Helpers" / "plinkora");
    return folder;
  }

  std::vector<std::string> opened_;
  int ended_ = 0;
  // What a test started, the fronts' servers and the app programs among
  // them, goes with the test, also when a check returned early.
  std::optional<test_support::NewChildren> children_;

private slots:
  // Runs before each slot but not between the cases of a loop inside one, so a looping test resets
  // ended_ itself.
  void init() {
    opened_.clear();
    ended_ = 0;
    children_.emplace();
  }
  // Runs after the slot's local fronts are gone, so what is left for it to end are children those
  // did not stop.
  void cleanup() { children_.reset(); }

  void menuHasItsItemsInOrder() {
    auto folder = fake_folder();
    // The script pauses without printing a start line, which holds the menu in its starting state:
    // the first item stays disabled and the second reads "Starting…".
    auto front = front_for(folder->path(), {{"PLINKORA_APP_DEMO", "1"}, {"PLINKORA_APP_DEMO_SCENARIO", "pause"}});
    front->launch();
    QStringList titles;
    // Separators count as entries, so the status line is index 1 and Quit is index 8. Other tests
    // rely on these positions.
    for (QAction* action : front->menu().actions()) titles << (action->isSeparator() ? "-" : action->text());
    QCOMPARE(titles, (QStringList{"Open Plinkora", "Starting…", "-", "Set Up Wi-Fi…", "Install Command Line Tool…",
                                  "Set Up for AI Agents…", "-", "About Plinkora", "Quit Plinkora"}));
    const QList<QAction*> actions = front->menu().actions();
    QVERIFY(!actions[0]->isEnabled());  // no start line yet
    QVERIFY(!actions[1]->isEnabled());
    QCOMPARE(actions[0]->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(actions[8]->shortcut(), QKeySequence("Ctrl+Q"));
    QCOMPARE(front->tray_icon().toolTip(), QString("Plinkora"));
    QVERIFY(!front->tray_icon().icon().isNull());
  }

  void menuOpeningShowsTheDemoPhone() {
    auto front = front_for(app_folder, {{"PLINKORA_APP_DEMO", "1"}});
    front->launch();
    QTRY_VERIFY_WITH_TIMEOUT(front->tray().state().started.has_value(), 20000);
    QAction* status = front->menu().actions()[1];
    QCOMPARE(status->text(), QString("Demo: a pretend iPhone"));
    // First launch: the editor address was opened, and only it.
    QCOMPARE(opened_.size(), std::size_t{1});
    // The one slot before this gets no start line, so this is the first start the shared home
    // sees. A test placed earlier that reaches a start line could use up the first launch. Only
    // the beginning is compared because the real server chooses its port.
    QVERIFY(QString::fromStdString(opened_[0]).startsWith("http://127.0.0.1:"));
    // Sent by hand to trigger the state request without showing a menu. Until the answer arrives
    // the line keeps its text from the start line.
    emit front->menu().aboutToShow();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Demo iPhone: connected over USB"), 10000);
    front->tray().quit();
    QTRY_COMPARE_WITH_TIMEOUT(ended_, 1, 20000);
    QVERIFY(!front->tray().state().helper.has_value());
  }

  // The state request carries the token, is read whatever its status, and
  // fails over to the failure text when the body is not a state.
  void stateRequestReadsTheBodyOfAnyStatus() {
    // The 401 body is valid JSON but has no device list, so it counts as a failure; the 500 body
    // is a state and is used. The third case also shows that the "Demo:" prefix follows the body,
    // since the start line below says demo is false.
    const struct {
      const char* status;
      const char* body;
      const char* line;
    } cases[] = {
        {"200 OK", R"({"demo":false,"devices":[{"transport":"usb","status":"locked","info":{"name":"Office iPhone"}}]})",
         "Office iPhone: locked"},
        {"401 Unauthorized", R"({"error":"unauthorized","message":"no"})", "Could not check for an iPhone"},
        {"500 Internal Server Error", R"({"demo":true,"devices":[]})", "Demo: No iPhone or iPad connected"},
    };
    for (const auto& c : cases) {
      QTcpServer server;
      // Port 0 lets the system pick a free one, which is then written into the start line below.
      QVERIFY(server.listen(QHostAddress::LocalHost, 0));
      QByteArray request;
      QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
          request += socket->readAll();
          // A request may arrive in pieces, so nothing is answered until the blank line that ends
          // its headers.
          if (!request.contains("\r\n\r\n")) return;
          const QByteArray body(c.body);
          socket->write("HTTP/1.1 " + QByteArray(c.status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          // Closes once the pending bytes have been sent, so the reply is not cut short.
          socket->disconnectFromHost();
        });
      });
      const std::string port = std::to_string(server.serverPort());
      auto folder = fake_folder();
      // The helper prints a start line that points at this test's server, so the state request
      // comes here. The script is split at "|" and then at the first colon of a step, so the
      // colons in the JSON survive. The doubled backslash leaves a backslash and an n, which the
      // helper turns into the newline that ends the line.
      auto front = front_for(folder->path(),
                             {{"PLINKORA_APP_DEMO", "1"},
                              {"PLINKORA_APP_DEMO_SCENARIO", "out:{\"url\":\"http://127.0.0.1:" + port + "/#t=tok\",\"port\":" +
                                                                 port + ",\"token\":\"tok\",\"demo\":false}\\n|pause"}});
      front->launch();
      QTRY_VERIFY_WITH_TIMEOUT(front->tray().state().started.has_value(), 20000);
      emit front->menu().aboutToShow();
      QTRY_COMPARE_WITH_TIMEOUT(front->menu().actions()[1]->text(), QString(c.line), 10000);
      QVERIFY(request.startsWith("GET /api/state HTTP/1.1\r\n"));
      // Header names are case-insensitive and Qt may change their spelling, hence the
      // lower-casing. The line breaks on both sides make sure the whole value is "tok".
      QVERIFY(request.toLower().contains("\r\nx-plinkora-token: tok\r\n"));
      front->tray().quit();
      QTRY_COMPARE_WITH_TIMEOUT(ended_, 1, 20000);
      // The next case waits for a count of 1 again.
      ended_ = 0;
    }
  }

  // The phone's line arrives while the menu is open at the screen's corner:
  // the wider menu is placed again so all of it stays on the screen.
  void aMenuWidenedByTheStatusLineStaysOnTheScreen() {
    const QByteArray body(
        R"({"demo":false,"devices":[{"transport":"usb","status":"locked","info":{"name":"An iPhone whose name is )"
        R"(long enough to widen any menu by far"}}]})");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
      QTcpSocket* socket = server.nextPendingConnection();
      // One buffer for each connection, kept alive by the handler that uses it.
      auto request = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [&body, socket, request] {
        *request += socket->readAll();
        if (!request->contains("\r\n\r\n")) return;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
    });
    const std::string port = std::to_string(server.serverPort());
    auto folder = fake_folder();
    auto front = front_for(folder->path(),
                           {{"PLINKORA_APP_DEMO", "1"},
                            {"PLINKORA_APP_DEMO_SCENARIO", "out:{\"url\":\"http://127.0.0.1:" + port + "/#t=tok\",\"port\":" +
                                                               port + ",\"token\":\"tok\",\"demo\":false}\\n|pause"}});
    front->launch();
    QTRY_VERIFY_WITH_TIMEOUT(front->tray().state().started.has_value(), 20000);
    QMenu& menu = front->menu();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Opening the menu emits aboutToShow, so no signal is sent by hand here. At the corner Qt fits
    // the menu at its present width; growing to the right from there would push it off the screen.
    menu.popup(area.bottomRight());
    QTRY_VERIFY(menu.isVisible());
    const int narrow = menu.width();
    QTRY_VERIFY_WITH_TIMEOUT(menu.actions()[1]->text().startsWith("An iPhone whose name"), 10000);
    // Makes sure the menu really grew, since otherwise the position check below would prove
    // nothing.
    QVERIFY(menu.width() > narrow);
    QVERIFY2(area.contains(menu.geometry()), qPrintable(QString("menu at %1,%2 %3x%4")
                                                          .arg(menu.x())
                                                          .arg(menu.y())
                                                          .arg(menu.width())
                                                          .arg(menu.height())));
    menu.hide();
    front->tray().quit();
    QTRY_COMPARE_WITH_TIMEOUT(ended_, 1, 20000);
  }

  void wifiSetUpShowsTheCommandsMessage() {
    // What the command itself reports in demo mode.
    QProcess command;
    // With no input to read, the command cannot wait on the test's own terminal.
    command.setStandardInputFile(QProcess::nullDevice());
    command.start(QString::fromStdString((app_folder / "Helpers" / "plinkora").string()),
                  {"--json", "--demo", "wifi", "setup"});
    QVERIFY(command.waitForFinished(20000));
    // The last argument turns exceptions off: output that is not JSON gives a discarded value,
    // which the next line catches as not being an object.
    const nlohmann::json result = nlohmann::json::parse(command.readAllStandardOutput().toStdString(), nullptr, false);
    QVERIFY(result.is_object());

    auto front = front_for(app_folder, {{"PLINKORA_APP_DEMO", "1"}});
    front->launch();
    QTRY_VERIFY_WITH_TIMEOUT(front->tray().state().started.has_value(), 20000);
    SeenBox confirm, outcome;
    // Armed before the call because the confirmation blocks inside set_up_wifi(); by the time that
    // returns, the box has been seen and answered.
    answer_next_box("Set Up", &confirm);
    front->tray().set_up_wifi();
    QVERIFY(confirm.seen);
    QCOMPARE(confirm.buttons, (QStringList{"Set Up", "Cancel"}));
    // The result box opens later, from the event loop, so arming its timer after the call is early
    // enough.
    answer_next_box("OK", &outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.seen, 20000);
    // The expected text comes from the command run above, so the test holds whether demo mode
    // reports success or failure. On success the box begins with the device's name; on failure it
    // repeats the command's message.
    if (command.exitCode() == 0 && result.contains("name")) {
      QVERIFY(outcome.text.startsWith(QString::fromStdString(result["name"].get<std::string>())));
    } else {
      QCOMPARE(outcome.message, QString("Wi-Fi was not set up"));
      QCOMPARE(outcome.text, QString::fromStdString(result["message"].get<std::string>()));
    }
    QTRY_COMPARE(front->menu().actions()[1]->text(), QString("Ready"));
    front->tray().quit();
    QTRY_VERIFY_WITH_TIMEOUT(!front->tray().state().helper.has_value(), 20000);
  }

  void alertsKeepTheButtonOrder() {
    auto folder = fake_folder();
    // The helper writes one line to standard error and exits with 3 before any start line. The
    // alert's text joins both: the exit code, then the output "bad" without its newline.
    auto front = front_for(folder->path(), {{"PLINKORA_APP_DEMO", "1"}, {"PLINKORA_APP_DEMO_SCENARIO", "err:bad\\n|exit:3"}});
    SeenBox offer;
    // The helper can stop as soon as it is launched, so the answer is armed first.
    answer_next_box("Later", &offer);
    front->launch();
    QTRY_VERIFY_WITH_TIMEOUT(offer.seen, 20000);
    QCOMPARE(offer.message, QString("Plinkora stopped unexpectedly"));
    QCOMPARE(offer.buttons, (QStringList{"Restart", "Quit Plinkora", "Later"}));
    QCOMPARE(offer.text, QString("The part of Plinkora that talks to your iPhone stopped (exit code 3).\n\nbad"));
    // "Later" leaves the app running without a server, and the first menu item becomes the way to
    // start it again.
    QTRY_COMPARE(front->menu().actions()[0]->text(), QString("Restart Plinkora"));
  }

  void stoppingWindowShowsTheWriteAndClosesAtTheEnd() {
    auto folder = fake_folder();
    // The handler is installed before the start line goes out. The test quits as soon as it sees
    // that line, and a SIGTERM arriving earlier would end the helper without its notice.
    auto front = front_for(folder->path(),
                           {{"PLINKORA_APP_DEMO", "1"}, {"PLINKORA_APP_DEMO_SCENARIO", "term-notice|start|pause"}});
    front->launch();
    QTRY_VERIFY_WITH_TIMEOUT(front->tray().state().started.has_value(), 20000);
    front->tray().quit();
    // quit() does not open this window by itself; the helper's notice on standard error, read in
    // the event loop, does.
    QTRY_VERIFY_WITH_TIMEOUT(front->stopping_window() != nullptr, 20000);
    QWidget* window = front->stopping_window();
    QCOMPARE(window->windowTitle(), QString("Plinkora"));
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(window->isVisible());
    QLabel* label = window->findChild<QLabel*>();
    QVERIFY(label);
    QVERIFY(label->text().startsWith("Finishing a write to your iPhone…"));
    QPushButton* force = window->findChild<QPushButton*>();
    // The button to force the end exists from the start but is still hidden at this stage.
    QVERIFY(force && !force->isVisible());
    QCOMPARE(front->menu().actions()[8]->text(), QString("Quitting…"));
    // Stands for the end of the write: the helper's SIGUSR1 handler exits with 0 at once.
    front->processes().send_signal(*front->tray().state().helper, SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(front->stopping_window() == nullptr, 20000);
    // Checked without waiting, so the end callback has to have run by the time the window is gone.
    QCOMPARE(ended_, 1);
  }

  void secondLaunchHandsOver() {
    test_support::TempFolder runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    // Both instances live in this one process and meet through the same folder, so the second
    // finds the first's socket as a second program would.
    mac_app::qt::SingleInstance first(runtime.path().string());
    int reopened = 0;
    QCOMPARE(first.take([&] { ++reopened; }), mac_app::qt::SingleInstance::Role::first);
    QCOMPARE(QString::fromStdString(first.socket_path()),
             QString::fromStdString((runtime / mac_app::qt::reopen_name).string()));
    mac_app::qt::SingleInstance second(runtime.path().string());
    QCOMPARE(second.take([] {}), mac_app::qt::SingleInstance::Role::handed_over);
    // The request reaches the first instance through the event loop, so the count is waited for.
    QTRY_COMPARE(reopened, 1);
  }

  void socketFolderIsTheUsersOwn() {
    test_support::TempFolder runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    QCOMPARE(mac_app::qt::socket_folder(runtime.path().string()), runtime.path().string());
    // Open to others, relative, or missing: a private folder of our own instead.
    fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The values are the same folder, now at mode 0750, a relative name, and the empty string an
    // unset variable would give. Each must lead to a different path than the one asked for.
    for (const std::string& value : {runtime.path().string(), std::string("relative"), std::string()}) {
      const std::string chosen = mac_app::qt::socket_folder(value);
      QVERIFY(!chosen.empty() && chosen != value);
      struct stat info {};
      // lstat does not follow links, so the mode and owner checked are those of the entry itself.
      // The mask 0777 drops the file type bits and leaves the permissions to compare with 0700.
      QCOMPARE(lstat(chosen.c_str(), &info), 0);
      QCOMPARE(info.st_mode & 0777, 0700u);
      QCOMPARE(info.st_uid, geteuid());
    }
  }

  void trayPictureIsFourSquares() {
    const QImage image = mac_app::qt::menu_bar_image(2);
    QCOMPARE(image.size(), QSize(36, 36));
    // Points are given in the 18-unit drawing and doubled for this scale: 4.7 becomes 9.4 and
    // reads pixel 9. An alpha above 200 rather than exactly 255 allows for softened edges.
    const auto opaque = [&](double x, double y) { return qAlpha(image.pixel(int(x * 2), int(y * 2))) > 200; };
    QVERIFY(opaque(4.7, 4.7));    // top left
    QVERIFY(opaque(4.7, 13.3));   // bottom left
    QVERIFY(opaque(13.3, 13.3));  // bottom right
    QVERIFY(opaque(13.8, 4.1));   // tilted, top right
    QVERIFY(!opaque(9.0, 9.0));   // the gap between them
    QVERIFY(!opaque(0.5, 17.5));
  }

  // The app program as a person starts it: the server from its folder, a
  // second launch handed over, and a stop that ends both.
  void appProgramStopsItsServer() {
    const std::string program = (app_folder / "bin" / "Plinkora").string();
    const pid_t app = spawn({program});
    QVERIFY(app > 0);
    // Exactly one child means the app has started its server. The wait is needed because spawn
    // returns before the app has done anything.
    QTRY_VERIFY_WITH_TIMEOUT(children_of(app).size() == 1, 20000);
    const pid_t server = children_of(app)[0];
    // The kernel gives the running program's path with links resolved, so the expected path is
    // made canonical too.
    QVERIFY(fs::read_symlink("/proc/" + std::to_string(server) + "/exe") == fs::canonical(app_folder / "Helpers/plinkora"));
    const pid_t second = spawn({program});
    // The second program finds the first through the shared runtime folder and exits with 0 by
    // itself, before the first is told to stop.
    QCOMPARE(wait_exit(second), 0);
    kill(app, SIGTERM);
    // A status of 0 shows that the app handled SIGTERM and shut down in order; being ended by the
    // signal would give 128 + 15 = 143.
    QCOMPARE(wait_exit(app), 0);
    // The server was started by the app and not by this test, so it is watched through ends_within
    // instead of wait_exit.
    QVERIFY(ends_within(server, 20000));
  }

  void killedAppsServerStopsAtTheEndOfItsInput() {
    const pid_t app = spawn({(app_folder / "bin" / "Plinkora").string()});
    QVERIFY(app > 0);
    QTRY_VERIFY_WITH_TIMEOUT(children_of(app).size() == 1, 20000);
    const pid_t server = children_of(app)[0];
    // SIGKILL gives the app no chance to stop its server. What remains is that the app's end of
    // the input pipe closes, and the server has to take that as its signal to exit.
    kill(app, SIGKILL);
    QCOMPARE(wait_exit(app), 128 + SIGKILL);
    QVERIFY(ends_within(server, 20000));
  }
};

int main(int argc, char** argv) {
  // The servers of an app program that ends first become ours, so they are
  // ended and reaped with the test too.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Everything the app keeps goes to a home of its own.
  static test_support::TempFolder home;
  fs::create_directories(home / "config");
  fs::create_directories(home / "runtime");
  // socket_folder accepts a folder only when it is closed to others. With a wider mode the
  // programs would use a folder outside this home.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  // The variables are set before QApplication is made and before anything is spawned, because Qt
  // reads them at the start and child programs inherit them.
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  // The final 0 keeps a value that is already set, so the tests can be run on another platform
  // plugin by choosing it outside.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The app program opens the editor on its first launch; nothing is to open.
  setenv("BROWSER", "true", 1);
  QApplication app(argc, argv);
  // Boxes and the stopping window close during the tests, and that must not ask the application to
  // quit.
  QApplication::setQuitOnLastWindowClosed(false);
  TrayFrontTest test;
  // The result is the number of failed tests, so 0 means success.
  return QTest::qExec(&test, argc, argv);
}

#include "tray_front_test.moc"
