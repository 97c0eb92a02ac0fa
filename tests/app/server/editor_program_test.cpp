// The real `plinkora --demo --json --no-open`, driven by curl and by
// Python's http.client over the loopback.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/app/server/editor_process.h"

namespace {

using server_test::curl;
using server_test::EditorProcess;
using server_test::python;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Tests the whole program from outside: a child process prints a JSON start line with its port and
// token, and requests then go to that port through curl or a Python script. The scripts print
// short results that are compared with exact text; py_common goes in front of them for the shared
// steps. A fixture test gets a process of its own, so a write or a stop in one test does not reach
// the next. Tests about other flags, standard input or a taken port start the program themselves.
// What a stopped editor printed is read after wait(), which collects it.
const std::string first_notice =
    "plinkora: finishing a write to the phone, please wait. Its result is being checked; stopping now could leave it "
    "unknown.\n";

// Python helpers shared by the scripts below: the phone's udid, a plan that
// moves Messages to the end of the Dock, and a raw apply whose stream is
// read as far as the caller wants.
const std::string py_common = R"(
import http.client, json, os, signal, socket, sys
port, token = int(sys.argv[1]), sys.argv[2]
H = {"X-Plinkora-Token": token}
def get(path, headers=H):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", path, headers=headers)
    r = c.getresponse()
    return r.status, r.getheader("Content-Type"), r.read()
def udid():
    return json.loads(get("/api/state")[2])["devices"][0]["udid"]
def plan():
    u = udid()
    fp = json.loads(get("/api/devices/%s/layout" % u)[2])["fingerprint"]
    ops = [{"op": "move", "item": "com.apple.MobileSMS", "to": {"in": "dock"}}]
    return u, json.dumps({"fingerprint": fp, "ops": ops}).encode()
def open_apply(u, body):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    head = "POST /api/devices/%s/apply HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Plinkora-Token: %s\r\nContent-Length: %d\r\n\r\n" % (u, port, token, len(body))
    s.sendall(head.encode() + body)
    got = b""
    while b'"started"' not in got:
        more = s.recv(65536)
        if not more: break
        got += more
    return s, got
def read_rest(s, got):
    while True:
        more = s.recv(65536)
        if not more: return got
        got += more
def dock_end(u):
    layout = json.loads(get("/api/devices/%s/layout" % u)[2])["layout"]
    return layout["dock"][-1]["id"]
)";

class EditorProgramTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so the child is started before the test body
  // runs. The constructor has read the start line by then, which is why the helpers can use port()
  // and token() at once.
  EditorProcess editor;

  // Puts the shared helpers in front of the script. They read sys.argv[1] as the port and
  // sys.argv[2] as the token when they are run, so the order of the two arguments must stay as it
  // is.
  server_test::ToolRun py(const std::string& script) {
    return python(py_common + script, {std::to_string(editor.port()), editor.token()});
  }
  std::vector<std::string> token_header() const { return {"-H", "X-Plinkora-Token: " + editor.token()}; }
  // Puts the token header before the caller's arguments, so a test lists only its own options and
  // the address. Tests that need a request without a token call curl() directly.
  server_test::ToolRun curl_api(std::vector<std::string> args) {
    std::vector<std::string> all = token_header();
    all.insert(all.end(), args.begin(), args.end());
    return curl(all);
  }
};

// The start line is a contract with programs that launch the editor: key order, token form and
// compact spacing are all pinned here.
TEST_F(EditorProgramTest, PrintsOneStartLineAndStopsQuietlyOnSigterm) {
  const Json line = Json::parse(editor.start_line());
  std::vector<std::string> keys;
  // nlohmann::json keeps its keys sorted, which would hide the printed order; ordered_json keeps
  // them as they were read.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(editor.start_line());
  for (auto member = ordered.begin(); member != ordered.end(); ++member) keys.push_back(member.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("url", "port", "token", "demo"));
  EXPECT_THAT(editor.token(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  // The token travels in the fragment after "#", a part of the address that browsers do not send
  // to the server.
  EXPECT_EQ(line["url"], "http://127.0.0.1:" + std::to_string(editor.port()) + "/#t=" + editor.token());
  EXPECT_EQ(line["demo"], true);
  // Compact JSON has no space after a colon or comma, and none of the values holds one either.
  EXPECT_EQ(editor.start_line().find(' '), std::string::npos);

  editor.signal(SIGTERM);
  // An exit code of 0 shows that the signal was handled. A process killed by SIGTERM would give
  // 128 + 15 = 143. This call must come before the two texts below are read, because it gathers
  // them.
  EXPECT_EQ(editor.wait(), 0);
  EXPECT_EQ(editor.rest_of_stdout(), "");
  EXPECT_EQ(editor.stderr_text(), "");
}

// Runs the guard's main decisions through real HTTP. The page and its files need no token, but a
// foreign Host or Origin is refused for them just as for the API.
TEST_F(EditorProgramTest, GuardsApiAndFilesAlike) {
  const std::string port = std::to_string(editor.port());
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> headers;
    bool with_token;
    // Kept as text because it is compared with what curl prints for %{http_code}.
    std::string status;
  } cases[] = {
      {"state with token", "/api/state", {}, true, "200"},
      {"state without token", "/api/state", {}, false, "401"},
      {"state by localhost", "/api/state", {"Host: localhost:" + port}, true, "200"},
      {"foreign host", "/api/state", {"Host: evil.example:" + port}, true, "403"},
      {"foreign host for the page", "/", {"Host: evil.example:" + port}, false, "403"},
      {"foreign origin", "/api/state", {"Origin: http://evil.example"}, true, "403"},
      {"foreign origin for the page", "/", {"Origin: null"}, false, "403"},
      {"own origin", "/api/state", {"Origin: http://localhost:" + port}, true, "200"},
      {"page without token", "/", {}, false, "200"},
      {"a place in the app", "/devices/abc", {}, false, "200"},
      {"missing file", "/missing.png", {}, false, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body goes to /dev/null, so that standard output holds the three digits of the status and
    // nothing else.
    std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}"};
    for (const std::string& header : c.headers) {
      // A Host header given with -H replaces the one curl would derive from the address. The
      // connection itself still goes to 127.0.0.1.
      args.push_back("-H");
      args.push_back(header);
    }
    if (c.with_token) args.insert(args.end(), {"-H", "X-Plinkora-Token: " + editor.token()});
    args.push_back(editor.base() + c.path);
    EXPECT_EQ(curl(args).out, c.status);
  }
  // The header names are matched in lower case, as the server writes them; HasSubstr does not
  // ignore case.
  const server_test::ToolRun state = curl_api({"-i", editor.base() + "/api/state"});
  EXPECT_THAT(state.out, HasSubstr("x-content-type-options: nosniff"));
  EXPECT_THAT(state.out, HasSubstr("cache-control: no-store"));
  EXPECT_THAT(state.out, HasSubstr("\"demo\":true"));
}

TEST_F(EditorProgramTest, TheSessionCookieRoundTrips) {
  const server_test::ToolRun run = py(R"(
c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
c.request("POST", "/api/session", headers=H)
r = c.getresponse(); r.read()
cookie = r.getheader("Set-Cookie")
print(r.status, cookie.replace(token, "TOKEN"))
c.request("GET", "/api/state", headers={"Cookie": "theme=dark; " + cookie.split(";")[0]})
r = c.getresponse(); body = r.read()
print(r.status, json.loads(body)["demo"])
c.request("POST", "/api/session", headers={"Cookie": cookie.split(";")[0]})
r = c.getresponse(); print(r.status, json.loads(r.read())["error"])
)");
  // The script swaps the real token for TOKEN, so only the port varies here. The port is part of
  // the cookie's name.
  EXPECT_EQ(run.out, "204 plinkora_session_" + std::to_string(editor.port()) +
                         "=TOKEN; Path=/; HttpOnly; SameSite=Strict\n200 True\n401 unauthorized\n");
}

// The steps build on each other: the plan carries the fingerprint just read, the apply comes
// before the backup list, and the first id of that list feeds the single backup and the restore.
// http.client undoes the chunking, so the last line of the stream is the report.
TEST_F(EditorProgramTest, EveryRouteAnswersOnTheDemoPhone) {
  const server_test::ToolRun run = py(R"(
u, body = plan()
def post(path, data):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("POST", path, body=data, headers=H)
    r = c.getresponse()
    return r.status, r.read()
print("layout", get("/api/devices/%s/layout" % u)[0])
print("preview", post("/api/devices/%s/preview" % u, body)[0])
status, stream = post("/api/devices/%s/apply" % u, body)
print("apply", status, json.loads(stream.splitlines()[-1])["report"]["outcome"])
status, _, listed = get("/api/devices/%s/backups" % u)
backup = json.loads(listed)[0]["id"]
print("backups", status)
print("backup", get("/api/devices/%s/backups/%s" % (u, backup))[0])
status, stream = post("/api/devices/%s/restore" % u, json.dumps({"backup_id": backup}).encode())
print("restore", status, json.loads(stream.splitlines()[-1])["report"]["outcome"])
print("resolve", post("/api/devices/%s/resolve" % u, b"")[0])
print("unknown phone", get("/api/devices/NOPE/layout")[0])
)");
  EXPECT_EQ(run.out,
            "layout 200\npreview 200\napply 200 verified\nbackups 200\nbackup 200\nrestore 200 verified\n"
            "resolve 200\nunknown phone 404\n");
}

TEST_F(EditorProgramTest, TheRouterRefusesWhatNoRouteTakes) {
  const server_test::ToolRun missing = curl_api({editor.base() + "/api/unknown"});
  EXPECT_EQ(missing.out, R"({"error":"not_found","message":"There is no such API endpoint."})");
  // The bare "/api" counts as an API path too, and gets the same JSON answer whatever the method.
  EXPECT_EQ(curl_api({"-X", "DELETE", editor.base() + "/api"}).out, missing.out);
  // A known path with the wrong method is told apart from an unknown one: GET on apply gives 405
  // with an empty body, hence "405 0".
  EXPECT_EQ(curl_api({"-o", "/dev/null", "-w", "%{http_code} %{size_download}", editor.base() + "/api/devices/X/apply"})
                .out,
            "405 0");
  // The byte FF can't occur in UTF-8, so the device part of the path can't be decoded. The answer
  // is plain text, not the JSON error of the API.
  const server_test::ToolRun undecodable = curl_api({"-i", editor.base() + "/api/devices/%FF/layout"});
  EXPECT_THAT(undecodable.out, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(undecodable.out, HasSubstr("text/plain"));

  // Refused from the head alone: the body is never sent, and no 100 Continue
  // comes first.
  const server_test::ToolRun limits = py(R"(
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(("POST /api/devices/x/apply HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Plinkora-Token: %s\r\nContent-Length: 3000000\r\nExpect: 100-continue\r\n\r\n" % (port, token)).encode())
print(s.recv(65536).split(b"\r\n")[0].decode())
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Filler: %s\r\n\r\n" % (port, "a" * 17000)).encode())
print(s.recv(65536).split(b"\r\n")[0].decode())
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(("POST /api/devices/x/preview HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Plinkora-Token: %s\r\nContent-Length: 2097153\r\n\r\n[" % (port, token)).encode())
print(s.recv(65536).split(b"\r\n")[0].decode())
)");
  // In order: 3000000 announced bytes with Expect, a header of 17000 letters, and 2097153
  // announced bytes, one more than 2 MiB, of which a single "[" is sent. A server that waited for
  // the announced bodies would let the 60 second socket timeout end the script.
  EXPECT_EQ(limits.out,
            "HTTP/1.1 413 Payload Too Large\nHTTP/1.1 431 Request Header Fields Too Large\nHTTP/1.1 413 Payload Too Large\n");
}

TEST_F(EditorProgramTest, AnApplyStreamsItsLinesAsChunks) {
  const server_test::ToolRun layout = curl_api({editor.base() + "/api/state"});
  const std::string udid = Json::parse(layout.out)["devices"][0]["udid"];
  const std::string fp = Json::parse(curl_api({editor.base() + "/api/devices/" + udid + "/layout"}).out)["fingerprint"];
  const std::string body =
      R"({"fingerprint":")" + fp + R"(","ops":[{"op":"move","item":"com.apple.MobileSMS","to":{"in":"dock"}}]})";
  // With --raw curl leaves the chunked coding in place, so that the chunk sizes can be checked.
  // The --data option also makes the request a POST.
  const server_test::ToolRun raw =
      curl_api({"--raw", "-i", "--data", body, editor.base() + "/api/devices/" + udid + "/apply"});
  EXPECT_THAT(raw.out, HasSubstr("content-type: application/x-ndjson"));
  EXPECT_THAT(raw.out, HasSubstr("Transfer-Encoding: chunked"));
  // This line has 67 characters. With its "\n" it makes 68 bytes, which is the hexadecimal chunk
  // size 44 expected below.
  const std::string first = R"({"type":"step","name":"started","ok":true,"ms":0,"label":"Started"})";
  // Each chunk is exactly one line and its "\n".
  EXPECT_THAT(raw.out, HasSubstr("\r\n\r\n44\r\n" + first + "\n\r\n"));
  // Skips the response head: the body starts 4 bytes after the start of the first empty line's
  // "\r\n\r\n".
  std::string rest = raw.out.substr(raw.out.find("\r\n\r\n") + 4);
  std::vector<std::string> lines;
  while (!rest.empty()) {
    const std::size_t end_of_size = rest.find("\r\n");
    ASSERT_NE(end_of_size, std::string::npos);
    // Chunk sizes are hexadecimal. For the first chunk "44" gives 68, its data starts at 2 + 2 =
    // 4, and the next size line starts at 4 + 68 + 2 = 74, after the "\r\n" that closes the data.
    const std::size_t size = std::stoul(rest.substr(0, end_of_size), nullptr, 16);
    // A chunk of size 0 marks the end of the body and carries no line.
    if (size == 0) break;
    const std::string chunk = rest.substr(end_of_size + 2, size);
    // find() gives the first newline, so this holds only if the chunk has exactly one and it is
    // the last byte.
    EXPECT_EQ(chunk.find('\n'), size - 1);
    lines.push_back(chunk);
    rest = rest.substr(end_of_size + 2 + size + 2);
  }
  // Started, at least one more step, and the report. It also keeps lines.back() from being called
  // on an empty vector.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Json::parse(lines.back())["report"]["outcome"], "verified");
}

// open_apply returns once "started" has arrived, so the second apply meets a write under way and
// gets 409 as plain JSON instead of a stream. The script then closes its socket and polls the
// state until the "writing" key is gone; the Dock shows that the write was carried through without
// its client.
TEST_F(EditorProgramTest, AWriteOutlivesItsClientAndRefusesASecond) {
  const server_test::ToolRun run = py(R"(
u, body = plan()
s, got = open_apply(u, body)
c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
c.request("POST", "/api/devices/%s/apply" % u, body=body, headers=H)
r = c.getresponse()
print(r.status, r.getheader("Content-Type"), json.loads(r.read())["error"])
s.close()  # gone after the first line
for _ in range(100000):
    if "writing" not in json.loads(get("/api/state")[2])["devices"][0]: break
print("writing cleared", dock_end(u))
)");
  EXPECT_EQ(run.out, "409 application/json busy\nwriting cleared com.apple.MobileSMS\n");
}

TEST_F(EditorProgramTest, SigtermDuringAWriteWaitsForIt) {
  // Calls python() directly because the script needs the editor's pid as a third argument, which
  // py() does not pass.
  const server_test::ToolRun run = python(py_common + R"(
u, body = plan()
s, got = open_apply(u, body)
os.kill(int(sys.argv[3]), signal.SIGTERM)
read_rest(s, got)
print("done")
)",
                                          {std::to_string(editor.port()), editor.token(), std::to_string(editor.pid())});
  // read_rest returns when the server closes the connection, so "done" means that the stream came
  // to its end after the signal.
  EXPECT_EQ(run.out, "done\n");
  EXPECT_EQ(editor.wait(), 0);
  // An exact match: the notice that a write is being finished, then the line that it has, and
  // nothing else on standard error.
  EXPECT_EQ(editor.stderr_text(), first_notice + "plinkora: the write finished; stopping.\n");
}

TEST(EditorProgram, TheEndOfStandardInputStopsIt) {
  EditorProcess editor({"--exit-with-stdin"});
  // The port stays 0 when no start line was understood; going on would then test a program that
  // never ran as a server.
  ASSERT_NE(editor.port(), 0);
  // This object holds the writing end of the child's standard input, so closing it is what the
  // child sees as end of file.
  editor.close_stdin();
  EXPECT_EQ(editor.wait(), 0);
  EXPECT_EQ(editor.stderr_text(), "");
}

// Here standard input is at its end from the very start, yet the address must still be printed
// before the exit. The shell is needed for the redirection and to add the exit code to the
// collected output.
TEST(EditorProgram, AClosedStandardInputStillStopsGracefully) {
  // Without --json: the demo banner, then the address for a person.
  const server_test::ToolRun run = server_test::run_tool(
      {"sh", "-c", std::string(PLINKORA_PROGRAM) + " --demo --no-open --exit-with-stdin </dev/null; echo \"exit $?\""});
  // MatchesRegex must match the whole text, so "exit 0" has to be the last line.
  EXPECT_THAT(run.out, ::testing::MatchesRegex(
                           "Demo mode: .*\n\nPlinkora is running at http://127\\.0\\.0\\.1:[0-9]+/#t=[0-9a-f]{64}\n"
                           "Keep this window open while you edit\\. Press Ctrl-C to stop\\.\nexit 0\n"));
}

TEST(EditorProgram, ATakenPortIsAServerError) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // sin_port stays 0 from the initializer, so bind() lets the system choose a free port.
  // getsockname() then tells which one, and the socket stays open until the end of the test to
  // keep it taken.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is stored in network byte order and must be turned round before it is printed as a
  // number.
  const std::string port = std::to_string(ntohs(address.sin_port));

  EditorProcess editor({"--port", port});
  EXPECT_EQ(editor.wait(), 1);
  // Joins both parts because the constructor has already taken a first line from standard output.
  // parse() throws on trailing text, so the error object must be all that was printed.
  const Json error = Json::parse(editor.start_line() + editor.rest_of_stdout());
  EXPECT_EQ(error["error"], "server");
  // The part in brackets is matched loosely; the rest of the sentence, with the port number, is
  // fixed.
  EXPECT_THAT(error["message"].get<std::string>(),
              ::testing::MatchesRegex("Could not open port " + port +
                                      " on this computer \\(.+\\)\\. Try another with --port, or leave it out\\."));
  ::close(taken);
}

}  // namespace
