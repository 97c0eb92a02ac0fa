// The request guard over plain records: Host, Origin, the token header and
// the session cookie, and the headers of a reply that passed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/server/guard.h"
#include "app/server/replies.h"
#include "tests/app/app_fixture.h"

namespace {

using app::server::Header;
using app::server::Request;

// Feeds hand-built requests to the guard and checks what it refuses, with which status and code,
// and in which order. A passed request yields no reply at all, while a refusal is a finished JSON
// reply. A second group of tests covers the headers added to replies of passed requests, and a
// last one the text comparison by itself. The server state is made for port 4711 and the 64
// character token below, so those two values decide which hosts, origins and cookies match.
const std::string token(64, 'a');
// Agrees with the token in the first 63 characters, so a comparison must reach the last one to
// tell them apart.
const std::string wrong_last = std::string(63, 'a') + "b";

class GuardTest : public app_test::AppTest {
protected:
  app::server::SharedState state = app::server::make_server_state(4711, token, demo());

  // Adds no headers of its own, not even Host, so a case passes or fails by exactly what it lists.
  static Request request(std::string path, std::vector<Header> headers) {
    return Request{.method = "GET", .target = std::move(path), .headers = std::move(headers), .body = {}};
  }
};

// The order is Host, then Origin, then the token for API paths, and the first failed check
// decides. Cases with two faults prove it: a bad Host with a null Origin gives forbidden_host, and
// a null Origin without a token gives forbidden_origin.
TEST_F(GuardTest, DecidesInItsOrder) {
  const Header host{"Host", "127.0.0.1:4711"};
  const Header with_token{"X-Plinkora-Token", token};
  // Header names match in any case, but values are compared strictly. A second Host is refused
  // even when equal to the first. Of two token headers only the first counts, yet a wrong one does
  // not rule out a good cookie: either is enough. "/apix" needs no token because it merely begins
  // with the same letters as "/api".
  const struct {
    const char* name;
    std::string path;
    std::vector<Header> headers;
    int status;  // 0: passes
    std::string code;
  } cases[] = {
      {"numeric host", "/api/state", {host, with_token}, 0, ""},
      {"localhost", "/api/state", {{"host", "localhost:4711"}, with_token}, 0, ""},
      {"no host", "/api/state", {with_token}, 403, "forbidden_host"},
      {"host without port", "/", {{"Host", "localhost"}}, 403, "forbidden_host"},
      {"host in capitals", "/", {{"Host", "LOCALHOST:4711"}}, 403, "forbidden_host"},
      {"IPv6 host", "/", {{"Host", "[::1]:4711"}}, 403, "forbidden_host"},
      {"other port", "/", {{"Host", "127.0.0.1:4712"}}, 403, "forbidden_host"},
      {"rebinding name", "/", {{"Host", "evil.example:4711"}}, 403, "forbidden_host"},
      {"host not text", "/", {{"Host", "127.0.0.1:4711\x01"}}, 403, "forbidden_host"},
      {"two hosts", "/", {host, {"Host", "evil.example:4711"}}, 403, "forbidden_host"},
      {"two equal hosts", "/", {host, host}, 403, "forbidden_host"},
      {"host before origin", "/", {{"Host", "x"}, {"Origin", "null"}}, 403, "forbidden_host"},
      {"own origin", "/", {host, {"Origin", "http://localhost:4711"}}, 0, ""},
      {"null origin", "/", {host, {"Origin", "null"}}, 403, "forbidden_origin"},
      {"foreign origin", "/", {host, {"Origin", "http://evil.example"}}, 403, "forbidden_origin"},
      {"https origin", "/", {host, {"Origin", "https://127.0.0.1:4711"}}, 403, "forbidden_origin"},
      {"two origins", "/", {host, {"Origin", "http://127.0.0.1:4711"}, {"Origin", "http://evil.example"}}, 403,
       "forbidden_origin"},
      {"origin before token", "/api/state", {host, {"Origin", "null"}}, 403, "forbidden_origin"},
      {"page without token", "/", {host}, 0, ""},
      {"asset without token", "/assets/index-x.js", {host}, 0, ""},
      {"not an API path", "/apix", {host}, 0, ""},
      {"API root without token", "/api", {host}, 401, "unauthorized"},
      {"API without token", "/api/state?x=1", {host}, 401, "unauthorized"},
      {"token header in any case", "/api/state", {host, {"x-PLINKORA-token", token}}, 0, ""},
      {"wrong last digit", "/api/state", {host, {"X-Plinkora-Token", wrong_last}}, 401, "unauthorized"},
      {"short token", "/api/state", {host, {"X-Plinkora-Token", token.substr(1)}}, 401, "unauthorized"},
      {"first token header counts", "/api/state", {host, {"X-Plinkora-Token", wrong_last}, with_token}, 401,
       "unauthorized"},
      {"cookie", "/api/state", {host, {"Cookie", "plinkora_session_4711=" + token}}, 0, ""},
      {"cookie after another", "/api/state", {host, {"Cookie", "theme=dark; plinkora_session_4711=" + token}}, 0,
       ""},
      {"cookie in a second header", "/api/state",
       {host, {"Cookie", "theme=dark"}, {"cookie", "plinkora_session_4711=" + token}}, 0, ""},
      {"wrong header, good cookie", "/api/state",
       {host, {"X-Plinkora-Token", wrong_last}, {"Cookie", "plinkora_session_4711=" + token}}, 0, ""},
      {"spaces around the cookie's =", "/api/state", {host, {"Cookie", "plinkora_session_4711 = " + token}}, 401,
       "unauthorized"},
      {"cookie of another port", "/api/state", {host, {"Cookie", "plinkora_session_4712=" + token}}, 401,
       "unauthorized"},
      {"quoted cookie", "/api/state", {host, {"Cookie", "plinkora_session_4711=\"" + token + "\""}}, 401,
       "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<app::server::Reply> refusal = app::server::guard_refusal(*state, request(c.path, c.headers));
    if (c.status == 0) {
      // On failure the refusal's body is printed, which names the check that refused.
      EXPECT_FALSE(refusal.has_value()) << (refusal ? refusal->body : "");
      continue;
    }
    // Stops the test here when the guard let the request pass, because the lines below read from
    // the refusal.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_THAT(refusal->body, ::testing::HasSubstr("\"error\":\"" + c.code + "\""));
    // Refusals carry their own no-store, but not the headers of a passed request.
    EXPECT_EQ(*refusal->header("cache-control"), "no-store");
    // header() gives a null pointer for a header that is not set. This one is added by
    // add_passed_headers, which a refused request does not go through.
    EXPECT_EQ(refusal->header("x-frame-options"), nullptr);
  }
}

TEST_F(GuardTest, RefusalBodiesAreExact) {
  // An empty header list has no Host, so the first check already refuses it.
  const std::optional<app::server::Reply> host = app::server::guard_refusal(*state, request("/", {}));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->body,
            R"({"error":"forbidden_host","message":"This server only answers requests addressed to 127.0.0.1 or localhost."})");
  EXPECT_EQ(*host->header("content-type"), "application/json");
  // A good Host and no Origin lead on to the token check. It applies to the bare "/api" as well.
  const std::optional<app::server::Reply> token_missing =
      app::server::guard_refusal(*state, request("/api", {{"Host", "127.0.0.1:4711"}}));
  ASSERT_TRUE(token_missing);
  EXPECT_EQ(token_missing->body,
            R"({"error":"unauthorized","message":"Open Plinkora from the link the plinkora command printed; this page's session has ended."})");
}

TEST_F(GuardTest, PassedRepliesGetTheSecurityHeaders) {
  app::server::Reply icon = app::server::image_response("png", "image/png", "private, max-age=604800");
  // Set beforehand with another value and in mixed case, to show that the later header takes its
  // place.
  icon.set_header("X-Frame-Options", "SAMEORIGIN");
  app::server::add_passed_headers("/api/devices/U/icons/x", icon);
  EXPECT_EQ(*icon.header("x-frame-options"), "DENY");  // replaced, not doubled
  // Counts the stored names by exact comparison, so the entry must be kept in lower case and occur
  // once.
  EXPECT_EQ(std::ranges::count_if(icon.headers, [](const Header& h) { return h.name == "x-frame-options"; }), 1);
  EXPECT_EQ(*icon.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(*icon.header("referrer-policy"), "no-referrer");
  // The icon's own caching rule survives although its path is under /api; no-store must not
  // overwrite it.
  EXPECT_EQ(*icon.header("cache-control"), "private, max-age=604800");

  app::server::Reply view = app::server::json_reply(nlohmann::ordered_json::object());
  app::server::add_passed_headers("/api/state", view);
  EXPECT_EQ(*view.header("cache-control"), "no-store");

  app::server::Reply page = app::server::text_reply(200, "page");
  // Outside the API nothing is said about caching, but the other headers are still added.
  app::server::add_passed_headers("/apix", page);
  EXPECT_EQ(page.header("cache-control"), nullptr);
  EXPECT_EQ(*page.header("x-content-type-options"), "nosniff");
}

TEST(ConstantTimeEq, ComparesWholeTexts) {
  EXPECT_TRUE(app::server::constant_time_eq("", ""));
  EXPECT_TRUE(app::server::constant_time_eq(token, token));
  EXPECT_FALSE(app::server::constant_time_eq(token, wrong_last));
  // Differences in the first character, in the last and in the length must all be found.
  EXPECT_FALSE(app::server::constant_time_eq("b" + token.substr(1), token));
  EXPECT_FALSE(app::server::constant_time_eq(token, token + "a"));
  // The explicit length keeps the zero byte inside the string. The texts differ only behind it, so
  // a comparison that stopped there would call them equal.
  EXPECT_FALSE(app::server::constant_time_eq(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
