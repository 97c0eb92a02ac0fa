#pragma once
// Ports for driving the tray core without a display: a poll loop over real
// file descriptors with a manual clock for its timers, a UI that records
// and answers alerts from a script, and fakes of HTTP, settings and opener.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mac-app/core/ports.h"
#include "mac-app/core/tray.h"
#include "tests/support/child_guard.h"

namespace mac_app_test {

using namespace std::chrono_literals;

class TestLoop final : public mac_app::Loop {
public:
  void after(std::chrono::milliseconds after, std::function<void()> fire) override;
  WatchId watch_readable(int fd, std::function<void()> ready) override;
  void unwatch(WatchId id) override;

  // Moves the manual clock on and fires the timers that came due, in order.
  void advance(std::chrono::milliseconds by);
  // Handles readiness until `done` holds; false when `limit` of real time
  // passed first (a hung child fails the test instead of hanging it).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
  std::size_t pending_timers() const { return timers_.size(); }

private:
  struct Timer {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::function<void()> fire;
  };
  std::chrono::milliseconds now_{0};
  std::uint64_t order_ = 0;
  std::vector<Timer> timers_;
  std::map<WatchId, std::pair<int, std::function<void()>>> watches_;
  WatchId last_ = 0;
};

class RecordingUi final : public mac_app::Ui {
public:
  void set_status_line(const std::string& text) override { status_lines.push_back(text); }
  void set_menu(const mac_app::MenuState& state) override { menu = state; }
  int run_alert(const mac_app::Alert& alert) override;
  void show_stopping_window(const std::string& text, bool offer_force_quit) override {
    window_texts.push_back(text);
    window_force_quit = offer_force_quit;
    window_open = true;
  }
  void close_stopping_window() override { window_open = false; }
  void copy_text(const std::string& text) override { copied = text; }
  void terminate() override { ++terminated; }

  std::string status() const { return status_lines.empty() ? std::string() : status_lines.back(); }

  std::vector<std::string> status_lines;
  mac_app::MenuState menu;
  std::vector<mac_app::Alert> alerts;
  // Answers by alert message; an alert without one gets -1 (closed).
  std::map<std::string, std::deque<int>> answers;
  // Runs inside an alert, as the event loop would while it is up.
  std::function<void(const mac_app::Alert&)> during_alert;
  std::vector<std::string> window_texts;
  bool window_force_quit = false;
  bool window_open = false;
  std::optional<std::string> copied;
  int terminated = 0;
};

class FakeHttp final : public mac_app::Http {
public:
  struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds limit;
    std::function<void(std::optional<std::string>)> done;
  };
  void get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
           std::chrono::milliseconds limit, std::function<void(std::optional<std::string>)> done) override {
    requests.push_back({url, std::move(headers), limit, std::move(done)});
  }
  std::vector<Request> requests;
};

class MemorySettings final : public mac_app::Settings {
public:
  bool get_bool(const std::string& key) const override { return values.contains(key) && values.at(key); }
  void set_bool(const std::string& key, bool value) override { values[key] = value; }
  std::map<std::string, bool> values;
};

class RecordingOpener final : public mac_app::Opener {
public:
  void open(const std::string& address_or_path) override { opened.push_back(address_or_path); }
  std::vector<std::string> opened;
};

// Real child processes, with a log of the signals sent to them.
class LoggedProcesses final : public mac_app::Processes {
public:
  explicit LoggedProcesses(std::unique_ptr<mac_app::Processes> real) : real_(std::move(real)) {}
  std::expected<mac_app::ProcessId, std::string> start(const std::string& path, const std::vector<std::string>& arguments,
                                                       mac_app::ChildInput input, mac_app::ChildErrors errors,
                                                       mac_app::ChildEvents events) override {
    started.push_back(path);
    return real_->start(path, arguments, input, errors, std::move(events));
  }
  bool running(mac_app::ProcessId id) const override { return real_->running(id); }
  void send_signal(mac_app::ProcessId id, int signal_number) override {
    signals.push_back(signal_number);
    real_->send_signal(id, signal_number);
  }
  std::vector<std::string> started;
  std::vector<int> signals;

private:
  std::unique_ptr<mac_app::Processes> real_;
};

// The fake helper program built beside the tests.
std::filesystem::path fake_helper();
// A Plinkora folder whose Helpers/plinkora is a link to `helper`.
void lay_out_app_folder(const std::filesystem::path& folder, const std::filesystem::path& helper);

// A tray on the test ports, with real child processes on the test loop.
// Every process it started is ended and reaped when it goes, however the
// test ended: the tray's processes leave a running child be (closing only
// its input), and a fake that ignores SIGTERM would outlive the test. One
// rig at a time: a rig ends every child started after it was made.
struct TrayRig {
  // First, so it goes last, once nothing watches the children any more.
  test_support::NewChildren children;
  TestLoop loop;
  RecordingUi ui;
  FakeHttp http;
  MemorySettings settings;
  RecordingOpener opener;
  std::unique_ptr<LoggedProcesses> processes;
  std::unique_ptr<mac_app::Tray> tray;
  std::map<std::string, std::string> environment;

  // The tray reads `environment` for its variables; `config.environment` is
  // set to do so.
  TrayRig(mac_app::TrayConfig config, std::map<std::string, std::string> variables = {});
  ~TrayRig();
  bool helper_running() const;
  // Signals the editor server run directly, as the system would.
  void signal_helper(int signal_number);
};

}  // namespace mac_app_test
