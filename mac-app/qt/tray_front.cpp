/*
 * Runs the core's Tray on Qt. Menu choices travel through queued signals into the Tray, which
 * answers through the Ui calls that change the menu, show alerts and manage the stopping window.
 * Timers, pipe watches, HTTP replies and settings reach it through small adapters over Qt classes,
 * so its callbacks arrive from the Qt event loop. One Impl owns all of it: the ports must exist
 * before the Tray is made, and the Tray must go before they do. The icon appears and the core
 * starts only with `launch`.
 */
#include "mac-app/qt/tray_front.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "mac-app/core/child_processes.h"
#include "mac-app/core/xdg_opener.h"

namespace mac_app::qt {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Timers and pipe watches for the core. Each callback is tied to `context_`, so Qt drops it once
// that object is destroyed.
class QtLoop final : public Loop {
public:
  explicit QtLoop(QObject& context) : context_(context) {}
  ~QtLoop() override {
    // The notifiers have no Qt parent, so those still watched are freed here.
    for (auto& [id, notifier] : notifiers_) delete notifier;
  }

  void after(std::chrono::milliseconds after, std::function<void()> fire) override {
    QTimer::singleShot(after, &context_, std::move(fire));
  }
  WatchId watch_readable(int fd, std::function<void()> ready) override {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, &context_, [ready = std::move(ready)] { ready(); });
    // The number is raised before use, so ids start at 1 and 0 is never handed out.
    notifiers_[++last_] = notifier;
    return last_;
  }
  void unwatch(WatchId id) override {
    // An unknown id, or one already unwatched, is ignored.
    const auto found = notifiers_.find(id);
    if (found == notifiers_.end()) return;
    // It may be the notifier whose signal runs now.
    found->second->setEnabled(false);
    found->second->deleteLater();
    // Forgotten here so that the destructor does not delete it a second time.
    notifiers_.erase(found);
  }

private:
  QObject& context_;
  std::map<WatchId, QSocketNotifier*> notifiers_;
  WatchId last_ = 0;
};

class QtHttp final : public Http {
public:
  QtHttp() {
    // The token travels only to the server on 127.0.0.1, never to a proxy.
    manager_.setProxy(QNetworkProxy::NoProxy);
  }
  void get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
           std::chrono::milliseconds limit, std::function<void(std::optional<std::string> body)> done) override {
    QNetworkRequest request(QUrl(q(url)));
    for (const auto& [name, value] : headers) request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // Qt aborts a transfer that moves no bytes for this long. The reply then finishes like any
    // other, so `done` still gets its call.
    request.setTransferTimeout(static_cast<int>(limit.count()));
    QNetworkReply* reply = manager_.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
      // Deletion waits for the event loop, so the reply can still be read below.
      reply->deleteLater();
      // An HTTP answer of any status has a body to decode; no status means
      // the transfer failed or timed out.
      if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        done(std::nullopt);
        return;
      }
      done(reply->readAll().toStdString());
    });
  }

private:
  QNetworkAccessManager manager_;
};

class QtSettings final : public Settings {
public:
  // A key that was never set reads as false.
  bool get_bool(const std::string& key) const override { return settings_.value(q(key), false).toBool(); }
  void set_bool(const std::string& key, bool value) override {
    settings_.setValue(q(key), value);
    // Written out at once instead of at a later moment of Qt's choosing.
    settings_.sync();
  }

private:
  mutable QSettings settings_{"Plinkora", "Plinkora"};
};

}  // namespace

QImage menu_bar_image(int scale) {
  QImage image(18 * scale, 18 * scale, QImage::Format_ARGB32_Premultiplied);
  // Lets the drawing below use 18 × 18 units at any scale: at scale 2 the image has 36 × 36
  // pixels, and one unit covers two of them.
  image.setDevicePixelRatio(scale);
  // A new QImage holds uninitialized pixels, so the clear ground has to be painted.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // One colour, as a template picture: the panel's text colour.
  painter.setBrush(QApplication::palette().color(QPalette::WindowText));
  // Squares starting at 1.4 and 10.0 end at 8.0 and 16.6. That leaves a gap of 2.0 between them
  // and a margin of 1.4 on both sides of the 18 units.
  constexpr qreal side = 6.6, radius = 1.9;
  painter.drawRoundedRect(QRectF(1.4, 1.4, side, side), radius, radius);
  painter.drawRoundedRect(QRectF(1.4, 10.0, side, side), radius, radius);
  painter.drawRoundedRect(QRectF(10.0, 10.0, side, side), radius, radius);
  // The origin moves to the square's centre first, so that it turns about itself; it is then drawn
  // from -3.3 to 3.3. An upright square in this corner would have its centre at 13.3, 4.7, so this
  // one also sits a little outward.
  painter.translate(13.8, 4.1);
  painter.rotate(14);
  painter.drawRoundedRect(QRectF(-3.3, -3.3, side, side), radius, radius);
  return image;
}

// Members are built in the order declared, and that order matters: `processes` needs `loop`, and
// `opener` needs `processes`. Keep it when adding a member.
struct TrayFront::Impl final : Ui {
  QObject context;
  QtLoop loop{context};
  std::unique_ptr<Processes> processes = make_child_processes(loop);
  QtHttp http;
  QtSettings settings;
  std::unique_ptr<Opener> opener;
  QMenu menu;
  QSystemTrayIcon icon;
  QAction* open = nullptr;
  QAction* status = nullptr;
  QAction* wifi = nullptr;
  QAction* cli = nullptr;
  QAction* agents = nullptr;
  QAction* about = nullptr;
  QAction* quit = nullptr;
  // Null while no stopping window is shown. The label and the button below belong to it, so their
  // pointers hold only as long as it does.
  std::unique_ptr<QWidget> window;
  QLabel* window_label = nullptr;
  QPushButton* force_quit = nullptr;
  std::unique_ptr<Tray> tray;

  std::function<void()> end;

  Impl(TrayConfig config, TrayFront::Seams seams)
      : opener(seams.make_opener ? seams.make_opener(*processes) : make_xdg_opener(*processes)),
        end(std::move(seams.end)) {
    open = menu.addAction("Open Plinkora");
    open->setShortcut(QKeySequence("Ctrl+O"));
    status = menu.addAction("Starting…");
    status->setEnabled(false);
    menu.addSeparator();
    wifi = menu.addAction(menu_titles::wifi);
    cli = menu.addAction(menu_titles::cli);
    agents = menu.addAction(menu_titles::agents);
    menu.addSeparator();
    about = menu.addAction(menu_titles::about);
    quit = menu.addAction(menu_titles::quit);
    quit->setShortcut(QKeySequence("Ctrl+Q"));

    // The ports refer to members of this object, so it must stay at one address; TrayFront keeps
    // it on the heap.
    const Ports ports{.ui = *this, .loop = loop, .processes = *processes, .http = http, .settings = settings, .opener = *opener};
    tray = std::make_unique<Tray>(ports, std::move(config));
    Tray* t = tray.get();
    // Queued, so an alert opened from a menu choice runs after the menu closed.
    const auto on = [this](QAction* action, auto run) {
      QObject::connect(action, &QAction::triggered, &context, run, Qt::QueuedConnection);
    };
    on(open, [t] { t->open_editor_action(); });
    on(wifi, [t] { t->set_up_wifi(); });
    on(cli, [t] { t->install_command_line_tool(); });
    on(agents, [t] { t->open_agents_setup(); });
    on(about, [t] { t->show_about(); });
    on(quit, [t] { t->quit(); });
    // Not queued, unlike the choices above: the Tray hears of the opening before the menu is
    // shown.
    QObject::connect(&menu, &QMenu::aboutToShow, &context, [t] { t->menu_will_open(); });

    QPixmap picture = QPixmap::fromImage(menu_bar_image(2));
    icon.setIcon(QIcon(picture));
    icon.setToolTip("Plinkora");
    icon.setContextMenu(&menu);
    // A left click opens the menu too, as a menu-bar item does.
    QObject::connect(&icon, &QSystemTrayIcon::activated, &context, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) menu.popup(QCursor::pos());
    });
  }

  ~Impl() override {
    // The core's callbacks end before the ports they use.
    tray.reset();
  }

  void set_status_line(const std::string& text) override {
    status->setText(q(text));
    // The phone's line comes from the server after the menu has opened; a
    // longer one widens the open menu, which is placed again on the screen.
    if (menu.isVisible()) keep_menu_on_screen();
  }

  void keep_menu_on_screen() {
    menu.resize(menu.sizeHint());
    const QScreen* screen = menu.screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = menu.size();
    QPoint at = menu.pos();
    // The upper bound is applied first and the lower one last, so a menu wider than the screen
    // keeps its left edge visible. `right()` is the last pixel inside, hence the + 1. On an area
    // 1920 wide from 0, a menu of 300 at x = 1700 moves to 1620.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    if (at != menu.pos()) menu.move(at);
  }

  // Only these four items follow the core's state; the agents and about items keep the title and
  // enabled state they were made with.
  void set_menu(const MenuState& state) override {
    const auto apply = [](QAction* action, const MenuItemState& item) {
      action->setText(q(item.title));
      action->setEnabled(item.enabled);
    };
    apply(open, state.open);
    apply(wifi, state.wifi);
    apply(cli, state.cli);
    apply(quit, state.quit);
  }

  // Blocks in a nested event loop until the box closes. Timers, pipes and replies go on running
  // meanwhile, so a caller must check its state again afterwards. Returns the place of the clicked
  // button in `alert.buttons`.
  int run_alert(const Alert& alert) override {
    QMessageBox box;
    box.setWindowTitle("Plinkora");
    box.setText(q(alert.message));
    box.setInformativeText(q(alert.text));
    box.setIcon(alert.style == AlertStyle::warning ? QMessageBox::Warning : QMessageBox::Information);
    std::vector<QAbstractButton*> buttons;
    for (const AlertButton& button : alert.buttons) {
      // One role for all keeps the buttons in the given order.
      QPushButton* made = box.addButton(q(button.title), QMessageBox::ActionRole);
      if (!button.tool_tip.empty()) made->setToolTip(q(button.tool_tip));
      buttons.push_back(made);
    }
    // Return picks the first button, so the order given by the caller also decides the default.
    if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.raise();
    box.activateWindow();
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    // Reached when the box closed without one of the given buttons, and for an empty list, where
    // Qt supplies its own OK button.
    return -1;
  }

  // The first call builds the window; later ones reuse it with a new text, and can add or take
  // away the Force Quit button.
  void show_stopping_window(const std::string& text, bool offer_force_quit) override {
    if (!window) {
      // With CustomizeWindowHint only the hints named here apply, so the title bar gets no close
      // button.
      window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowStaysOnTopHint);
      window->setWindowTitle("Plinkora");
      window->setObjectName("stoppingWindow");
      // The layout hands the widgets added to it over to the window, which frees them; nothing
      // here deletes them by hand.
      auto* column = new QVBoxLayout(window.get());
      column->setContentsMargins(20, 20, 20, 20);
      auto* row = new QHBoxLayout();
      row->setSpacing(12);
      row->setAlignment(Qt::AlignTop);
      auto* spinner = new QProgressBar();
      // An empty range makes Qt show a busy indicator instead of a percentage.
      spinner->setRange(0, 0);
      spinner->setTextVisible(false);
      spinner->setFixedSize(16, 16);
      window_label = new QLabel();
      window_label->setWordWrap(true);
      window_label->setMaximumWidth(300);
      row->addWidget(spinner, 0, Qt::AlignTop);
      row->addWidget(window_label, 1);
      column->addLayout(row);
      force_quit = new QPushButton("Force Quit");
      force_quit->hide();
      Tray* t = tray.get();
      QObject::connect(force_quit, &QPushButton::clicked, &context, [t] { t->force_quit(); });
      column->addWidget(force_quit, 0, Qt::AlignRight);
      window->resize(360, 90);
      if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window_label->setText(q(text));
    force_quit->setVisible(offer_force_quit);
    // The text and the button may have changed the size needed, also in a window that is already
    // open.
    window->adjustSize();
    window->show();
    window->raise();
    window->activateWindow();
  }

  void close_stopping_window() override {
    if (window) window->close();
    // Deletes the label and the button too, so their pointers are cleared next. The following
    // `show_stopping_window` builds everything anew.
    window.reset();
    window_label = nullptr;
    force_quit = nullptr;
  }

  void copy_text(const std::string& text) override { QGuiApplication::clipboard()->setText(q(text)); }

  // `exit` only asks the event loop to end and then returns, so the calling code runs on to its
  // end before `exec` returns in main.
  void terminate() override {
    if (end)
      end();
    else
      QCoreApplication::exit(0);
  }
};

TrayFront::TrayFront(TrayConfig config, Seams seams) : impl_(std::make_unique<Impl>(std::move(config), std::move(seams))) {}

TrayFront::~TrayFront() = default;

// Separate from the constructor, so that main can connect its stop signals to the Tray before the
// core starts.
void TrayFront::launch() {
  impl_->icon.show();
  impl_->tray->launch();
}

Tray& TrayFront::tray() { return *impl_->tray; }
Processes& TrayFront::processes() { return *impl_->processes; }
QMenu& TrayFront::menu() { return impl_->menu; }
QSystemTrayIcon& TrayFront::tray_icon() { return impl_->icon; }
// The pointer is good only until `close_stopping_window`, so ask for it again instead of keeping
// it.
QWidget* TrayFront::stopping_window() { return impl_->window.get(); }

}  // namespace mac_app::qt
