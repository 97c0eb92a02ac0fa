#pragma once
// The Qt 6 front-end of the tray app: a QSystemTrayIcon with its QMenu,
// QMessageBox alerts, the stopping window, and the event-loop ports (timers,
// pipes, HTTP, settings) the core runs on. Made after the QApplication. With
// no tray host (as on the offscreen platform) the app runs all the same.

#include <functional>
#include <memory>

#include "mac-app/core/tray.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;
class QImage;

namespace mac_app::qt {

class TrayFront {
public:
  // Test seams: `make_opener` replaces xdg-open, `end` replaces ending the
  // event loop (which, once done, makes every later modal loop return at once).
  struct Seams {
    std::function<std::unique_ptr<Opener>(Processes&)> make_opener;
    std::function<void()> end;
  };
  explicit TrayFront(TrayConfig config, Seams seams = {});
  ~TrayFront();
  TrayFront(const TrayFront&) = delete;
  TrayFront& operator=(const TrayFront&) = delete;

  // Shows the tray icon and launches the core.
  void launch();

  Tray& tray();
  Processes& processes();
  QMenu& menu();
  QSystemTrayIcon& tray_icon();
  // The stopping window, or null while it is not shown.
  QWidget* stopping_window();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The 18 × 18 tray picture at `scale` pixels per point: four rounded
// squares, the top right one tilted, in one colour on a clear ground.
QImage menu_bar_image(int scale);

}  // namespace mac_app::qt
