#pragma once
// The engine's time settings. The application context keeps one copy (the
// defaults for real phones, the quicker demo values for the demo phone) and
// builds every engine from it.

#include <chrono>
#include <vector>

#include "core/clock.h"

namespace core {

struct EngineSettings {
  // The wait before each read-back try after a send, one entry per possible
  // try. A try is made only while it can still end within write_deadline.
  std::vector<Duration> readback_delays;
  // Passed to Session::set_icon_state: how long to wait for the phone's
  // answer after sending.
  Duration reply_wait;
  // The most the engine waits for set_icon_state to complete.
  Duration send_limit;
  // The most a read of the phone may take, connection included; also the
  // limit of the rollback's reconnect. A write run that has spent more than
  // this plus two seconds before it sends gives up (out_of_time).
  Duration read_limit;
  // The most one read-back try may take.
  Duration readback_allowance;
  // Read-back tries are made only while they can end within this time after
  // the send.
  Duration write_deadline;

  // Real phones: delays 1, 1, 2, 2, 3, 3 s; reply wait 3 s; send limit 4 s;
  // read limit 10 s; allowance 4 s; deadline 15 s.
  static EngineSettings defaults() {
    using std::chrono::seconds;
    return EngineSettings{
        .readback_delays = {seconds(1), seconds(1), seconds(2), seconds(2), seconds(3), seconds(3)},
        .reply_wait = seconds(3),
        .send_limit = seconds(4),
        .read_limit = seconds(10),
        .readback_allowance = seconds(4),
        .write_deadline = seconds(15),
    };
  }

  // The demo phone answers at once, so everything is quicker: delays 0.2 s
  // (four tries); reply wait 0.2 s; send limit 2 s; read limit 5 s;
  // allowance 1 s; deadline 4 s.
  static EngineSettings demo() {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    return EngineSettings{
        .readback_delays = {milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200)},
        .reply_wait = milliseconds(200),
        .send_limit = seconds(2),
        .read_limit = seconds(5),
        .readback_allowance = seconds(1),
        .write_deadline = seconds(4),
    };
  }

  friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

}  // namespace core
