// Plinkora's tray app: one copy per user, the tray icon and its menu, and the
// editor server it starts from its own folder.
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "mac-app/qt/single_instance.h"
#include "mac-app/qt/tray_front.h"

namespace {

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(stop_pipe[1], &byte, 1);
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  // Stop signals become a quit through the event loop, which lets the
  // editor server finish a write first.
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("Plinkora");

  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
  mac_app::TrayConfig config{
      // bin/Plinkora inside the app's folder.
      .bundle = QDir(QApplication::applicationDirPath() + "/..").canonicalPath().toStdString(),
      .home = QDir::homePath().toStdString(),
      .arguments = arguments,
      .environment = environment,
  };

  mac_app::qt::TrayFront* front_pointer = nullptr;
  mac_app::qt::SingleInstance instance(environment("XDG_RUNTIME_DIR").value_or(""));
  if (instance.take([&front_pointer] {
        if (front_pointer) front_pointer->tray().open_editor_action();
      }) == mac_app::qt::SingleInstance::Role::handed_over)
    return 0;

  mac_app::qt::TrayFront front(std::move(config));
  front_pointer = &front;
  QSocketNotifier stops(stop_pipe[0], QSocketNotifier::Read);
  QObject::connect(&stops, &QSocketNotifier::activated, &stops, [&front] {
    char bytes[64];
    while (read(stop_pipe[0], bytes, sizeof bytes) > 0) {
    }
    front.tray().quit();
  });
  front.launch();
  return QApplication::exec();
}
