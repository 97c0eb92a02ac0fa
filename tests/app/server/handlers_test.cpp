// The API handlers on the demo phone, through the guard, without sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/server/handlers.h"
#include "app/server/write_stream.h"
#include "tests/app/app_fixture.h"

namespace {

using app::server::Reply;
using app::server::Request;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Sends requests through the guard, the router and the handlers in one process and reads the
// replies as values. The fixture's context and the server state share the same application state,
// so a test can change a flag or look at the demo phone directly and see it agree with the API.
// Writes answer with a stream that must be pulled line by line, and a stream that is still open
// keeps the phone busy. Most plans are the same move of one app to the Dock, tied to a fingerprint
// read just before.
const std::string token(64, 'c');

class HandlersTest : public app_test::AppTest {
protected:
  // Must stay the first member: members are initialized in the order they are declared, and both
  // state and udid are made from it.
  app::AppContext context = demo();
  app::server::SharedState state = app::server::make_server_state(4711, token, context);
  std::string udid = demo_udid(context);

  // Every request sent this way has a good Host and the token header, so the guard lets it pass
  // and the reply shows the handler's own decision. Tests about other credentials build their
  // Request themselves.
  Reply call(std::string method, std::string target, std::string body = {}) {
    Request request{.method = std::move(method),
                    .target = std::move(target),
                    .headers = {{"Host", "127.0.0.1:4711"}, {"X-Plinkora-Token", token}},
                    .body = std::move(body)};
    return drive(app::server::handle_request(state, std::move(request)));
  }

  // Pulls lines until the stream answers with no value, which is its end. The reply must have a
  // stream, so callers check that first where an error reply is possible.
  std::vector<std::string> read_stream(const Reply& reply) {
    std::vector<std::string> lines;
    for (;;) {
      std::optional<std::string> line = drive(reply.stream->next());
      if (!line) return lines;
      lines.push_back(std::move(*line));
    }
  }

  // Reads the phone itself and not the API, so a write is confirmed independently of what the
  // report says.
  std::string dock_end() { return phone_layout(*context.source().demo()->phone).dock.back().id; }

  // Fetches the layout anew. A plan is accepted only with the fingerprint of the present layout,
  // so after a write this has to be called again.
  std::string fingerprint() {
    const Reply layout = call("GET", "/api/devices/" + udid + "/layout");
    return Json::parse(layout.body).at("fingerprint").get<std::string>();
  }

  // The plan moves an app to the Dock without naming a position, which puts it at the end, where
  // dock_end() looks.
  std::string ops_body(const std::string& fp) {
    return Json{{"fingerprint", fp}, {"ops", Json::parse(R"([{"op":"move","item":"com.apple.MobileSMS","to":{"in":"dock"}}])")}}
        .dump();
  }
};

TEST_F(HandlersTest, ReadingRoutesAnswerTheirViews) {
  const Reply state_reply = call("GET", "/api/state");
  EXPECT_EQ(state_reply.status, 200);
  EXPECT_EQ(*state_reply.header("content-type"), "application/json");
  EXPECT_EQ(*state_reply.header("cache-control"), "no-store");
  const Json view = Json::parse(state_reply.body);
  EXPECT_EQ(view.at("demo"), true);
  EXPECT_EQ(view.at("devices").at(0).at("udid"), udid);

  const Reply layout = call("GET", "/api/devices/" + udid + "/layout");
  EXPECT_EQ(layout.status, 200);
  EXPECT_EQ(Json::parse(layout.body).at("fingerprint").get<std::string>().size(), 64u);

  const Reply unknown = call("GET", "/api/devices/NOPE/layout");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_THAT(unknown.body, HasSubstr(R"("error":"no_device")"));

  const Reply missing = call("GET", "/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not_found","message":"There is no such API endpoint."})");
  EXPECT_EQ(*missing.header("x-frame-options"), "DENY");
}

// Plays the part of a running write and a running pairing by setting their marks by hand. Each
// change must show in the very next request, so a device list kept from the request before would
// fail here.
TEST_F(HandlersTest, TheDeviceListIsBuiltAgainWhenThisProcessWritesOrPairs) {
  const auto phone_entry = [&] { return Json::parse(call("GET", "/api/state").body).at("devices").at(0); };
  // An idle phone has no "writing" key at all; it is not sent as false.
  EXPECT_FALSE(phone_entry().contains("writing"));
  {
    // The braces end the lock before the next request, which has to look at the same marks.
    std::lock_guard lock(context.state().writing_mutex);
    context.state().writing.insert(udid);
  }
  // value() supplies false when the key is absent, so a failure shows as a comparison and not as
  // an exception.
  EXPECT_EQ(phone_entry().value("writing", false), true);
  {
    std::lock_guard lock(context.state().writing_mutex);
    context.state().writing.erase(udid);
  }
  EXPECT_FALSE(phone_entry().contains("writing"));
  {
    std::lock_guard lock(context.state().pairings_mutex);
    // operator[] creates the pairing entry when there is none yet.
    context.state().pairings[udid].running = true;
  }
  EXPECT_EQ(phone_entry().at("status"), "trust_pending");
  {
    std::lock_guard lock(context.state().pairings_mutex);
    // The entry stays and only its flag is cleared, so the status must follow the flag and not the
    // presence of an entry.
    context.state().pairings[udid].running = false;
  }
  EXPECT_EQ(phone_entry().at("status"), "ready");
}

TEST_F(HandlersTest, SessionNeedsTheTokenHeader) {
  Reply started = call("POST", "/api/session");
  EXPECT_EQ(started.status, 204);
  EXPECT_EQ(*started.header("set-cookie"), "plinkora_session_4711=" + token + "; Path=/; HttpOnly; SameSite=Strict");

  // Built by hand because call() would add the token header, and this request must have only the
  // cookie.
  Request by_cookie{.method = "POST",
                    .target = "/api/session",
                    .headers = {{"Host", "127.0.0.1:4711"}, {"Cookie", "plinkora_session_4711=" + token}},
                    .body = {}};
  const Reply refused = drive(app::server::handle_request(state, std::move(by_cookie)));
  EXPECT_EQ(refused.status, 401);
  // This is not the guard's message for a 401: the cookie satisfied the guard, and the session
  // route itself then asked for the header.
  EXPECT_EQ(refused.body,
            R"({"error":"unauthorized","message":"Starting a session needs the token in the X-Plinkora-Token header."})");
}

TEST_F(HandlersTest, PreviewPlansOnTheKeptRead) {
  const std::string fp = fingerprint();
  const Reply preview = call("POST", "/api/devices/" + udid + "/preview", ops_body(fp));
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(Json::parse(preview.body).at("unchanged"), false);

  // Has the length of a real fingerprint but is not the one of this layout, so the plan counts as
  // stale (409) and not as malformed (400).
  const Reply stale = call("POST", "/api/devices/" + udid + "/preview", ops_body(std::string(64, '0')));
  EXPECT_EQ(stale.status, 409);
  EXPECT_THAT(stale.body, HasSubstr(R"("error":"stale_plan")"));

  const Reply bad = call("POST", "/api/devices/" + udid + "/preview", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(bad.body, HasSubstr(R"("error":"bad_request")"));
}

TEST_F(HandlersTest, ApplyStreamsEveryStepThenTheReport) {
  const Reply reply = call("POST", "/api/devices/" + udid + "/apply", ops_body(fingerprint()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(*reply.header("content-type"), "application/x-ndjson");
  EXPECT_EQ(*reply.header("cache-control"), "no-store");
  ASSERT_TRUE(reply.stream);
  const std::vector<std::string> lines = read_stream(reply);
  // Started, at least one step between, and the report. The checks of front() and back() and the
  // loop below rely on it.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "{\"type\":\"step\",\"name\":\"started\",\"ok\":true,\"ms\":0,\"label\":\"Started\"}\n");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.ends_with("\n"));
    // The first newline is also the last character, so a reader may split the stream at newlines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
  // Leaves out the started line and the report: with five lines it checks those at 1, 2 and 3.
  // Writing the limit as i + 1 keeps the unsigned size from being subtracted from.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const Json step = Json::parse(lines[i]);
    EXPECT_EQ(step.at("type"), "step");
    std::vector<std::string> keys;
    // The parsed step above has its keys sorted, so the order in which they were written is read
    // from this second parse.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(lines[i]);
    for (auto member = ordered.begin(); member != ordered.end(); ++member) keys.push_back(member.key());
    // An empty detail is left out altogether. When present it stands between ms and label.
    if (step.contains("detail")) {
      EXPECT_THAT(keys, ::testing::ElementsAre("type", "name", "ok", "ms", "detail", "label"));
    } else {
      EXPECT_THAT(keys, ::testing::ElementsAre("type", "name", "ok", "ms", "label"));
    }
  }
  const Json last = Json::parse(lines.back());
  EXPECT_EQ(last.at("type"), "report");
  EXPECT_EQ(last.at("report").at("outcome"), "verified");
  EXPECT_EQ(dock_end(), "com.apple.MobileSMS");
}

TEST_F(HandlersTest, ApplyErrorsComeBeforeAnyStream) {
  // A body that does not decode claims nothing: the next apply may run.
  const Reply bad = call("POST", "/api/devices/" + udid + "/apply", "[1,");
  EXPECT_EQ(bad.status, 400);
  EXPECT_FALSE(bad.stream);

  const std::string fp = fingerprint();
  // The reply is kept and not read, so its write still holds the phone when the second apply
  // comes.
  const Reply first = call("POST", "/api/devices/" + udid + "/apply", ops_body(fp));
  ASSERT_TRUE(first.stream);
  const Reply second = call("POST", "/api/devices/" + udid + "/apply", ops_body(fp));
  EXPECT_EQ(second.status, 409);
  EXPECT_FALSE(second.stream);
  EXPECT_THAT(second.body, HasSubstr(R"("error":"busy")"));
  // Reads the first write to its end, so that it is over before the test goes on.
  read_stream(first);

  const Reply nobody = call("POST", "/api/devices/NOPE/apply", ops_body(fp));
  EXPECT_EQ(nobody.status, 404);
}

TEST_F(HandlersTest, ADroppedStreamStillWritesThePhone) {
  Reply reply = call("POST", "/api/devices/" + udid + "/apply", ops_body(fingerprint()));
  ASSERT_TRUE(reply.stream);
  // Takes only the first line, so the write has begun but its report has not been read.
  EXPECT_THAT(drive(reply.stream->next()), ::testing::Optional(HasSubstr("\"started\"")));
  reply.stream.reset();  // the client went away
  // The write goes on without a reader. Waiting for the count of running writes to reach zero
  // keeps the Dock from being looked at too early.
  settle([&] { return context.state().running_writes.load() == 0; });
  EXPECT_EQ(dock_end(), "com.apple.MobileSMS");
  const Json view = Json::parse(call("GET", "/api/state").body);
  EXPECT_FALSE(view.at("devices").at(0).contains("writing"));
}

TEST_F(HandlersTest, BackupsRestoreAndResolve) {
  // The write comes first so that there is a backup to list and the phone no longer has the layout
  // it holds.
  read_stream(call("POST", "/api/devices/" + udid + "/apply", ops_body(fingerprint())));
  const Reply list = call("GET", "/api/devices/" + udid + "/backups");
  EXPECT_EQ(list.status, 200);
  const Json backups = Json::parse(list.body);
  ASSERT_TRUE(backups.is_array());
  ASSERT_FALSE(backups.empty());
  const std::string id = backups.at(0).at("id");

  const Reply one = call("GET", "/api/devices/" + udid + "/backups/" + id);
  EXPECT_EQ(one.status, 200);
  // Compared with the phone as it is now, the backup is different, because the apply moved an app
  // after it was taken.
  EXPECT_EQ(Json::parse(one.body).at("unchanged"), false);
  EXPECT_EQ(call("GET", "/api/devices/" + udid + "/backups/none").status, 404);

  const Reply restore = call("POST", "/api/devices/" + udid + "/restore", Json{{"backup_id", id}}.dump());
  ASSERT_TRUE(restore.stream);
  const std::vector<std::string> lines = read_stream(restore);
  EXPECT_EQ(Json::parse(lines.back()).at("report").at("outcome"), "verified");

  const Reply resolved = call("POST", "/api/devices/" + udid + "/resolve");
  EXPECT_EQ(resolved.status, 200);
  EXPECT_TRUE(Json::parse(resolved.body).contains("advice"));
}

// Checks the text of a line without a phone. A known step name gets a readable label, an unknown
// one serves as its own label. The newline inside "a\nb" is written as a backslash and an n, so
// the line still has a single real newline at its end.
TEST(StepLines, LeaveOutAnEmptyDetailAndLabelUnknownSteps) {
  EXPECT_EQ(app::server::step_report_line(core::Step{.name = "read", .ok = true, .ms = 12, .detail = {}}),
            "{\"type\":\"step\",\"name\":\"read\",\"ok\":true,\"ms\":12,\"label\":\"Read the phone\"}\n");
  EXPECT_EQ(app::server::step_report_line(core::Step{.name = "odd_step", .ok = false, .ms = 3, .detail = "a\nb"}),
            "{\"type\":\"step\",\"name\":\"odd_step\",\"ok\":false,\"ms\":3,\"detail\":\"a\\nb\",\"label\":\"odd_step\"}\n");
}

}  // namespace
