// Route matching on raw paths and the serving of the embedded editor files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/assets.h"
#include "app/server/router.h"

namespace {

using app::server::Route;

// Besides the plain routes, the rows show where the borders lie: segments are split before they
// are decoded, an empty segment matches no device route, and /apix does not count as being under
// /api.
TEST(Router, MatchesTheTableInOrder) {
  const struct {
    const char* method;
    std::string path;
    Route route;
    std::vector<std::string> params;
  } cases[] = {
      {"GET", "/api/state", Route::get_state, {}},
      {"POST", "/api/session", Route::post_session, {}},
      {"GET", "/api/devices/U-1/layout", Route::get_layout, {"U-1"}},
      {"POST", "/api/devices/U-1/preview", Route::post_preview, {"U-1"}},
      {"POST", "/api/devices/U-1/apply", Route::post_apply, {"U-1"}},
      {"GET", "/api/devices/U-1/backups", Route::get_backups, {"U-1"}},
      {"GET", "/api/devices/U-1/backups/20261219T052254Z-before-apply", Route::get_backup,
       {"U-1", "20261219T052254Z-before-apply"}},
      {"POST", "/api/devices/U-1/restore", Route::post_restore, {"U-1"}},
      {"POST", "/api/devices/U-1/resolve", Route::post_resolve, {"U-1"}},
      {"GET", "/api/devices/a%20b%C3%A9/layout", Route::get_layout, {"a b\xC3\xA9"}},
      // A slash encoded in the udid stays inside the one segment.
      {"GET", "/api/devices/a%2Fb/layout", Route::get_layout, {"a/b"}},
      {"DELETE", "/api", Route::api_not_found, {"x"}},
      {"GET", "/api/unknown", Route::api_not_found, {"unknown"}},
      {"GET", "/api/", Route::api_not_found, {""}},
      {"GET", "/api/devices//layout", Route::api_not_found, {"devices//layout"}},
      {"GET", "/api/devices/U/unpair", Route::api_not_found, {"devices/U/unpair"}},
      {"POST", "/api/devices/U-1/pair", Route::post_pair, {"U-1"}},
      {"GET", "/api/devices/U-1/wallpaper", Route::get_wallpaper, {"U-1"}},
      // An icon id takes the rest of the path, slashes and all, decoded.
      {"GET", "/api/devices/U-1/icons/com.example.app", Route::get_icon, {"U-1", "com.example.app"}},
      {"GET", "/api/devices/U-1/icons/a/b%20c", Route::get_icon, {"U-1", "a/b c"}},
      {"GET", "/api/devices/U-1/icons/", Route::get_icon, {"U-1", ""}},
      {"GET", "/apix", Route::asset, {}},
      {"GET", "/", Route::asset, {}},
      {"POST", "/devices/abc", Route::asset, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto match = app::server::match_route(c.method, c.path);
    // The message is evaluated only when the assertion fails, so error() is not touched while the
    // match holds a value.
    ASSERT_TRUE(match.has_value()) << match.error().status;
    EXPECT_EQ(match->route, c.route);
    // For the two catch-all routes only the route itself is compared; the params listed in their
    // rows take no part.
    if (c.route != Route::api_not_found && c.route != Route::asset) {
      EXPECT_EQ(match->params, c.params);
    }
  }
}

// Two kinds of refusal: a known path with the wrong method gives 405, and a segment that does not
// decode to valid UTF-8 gives 400. For instance %C3 opens a two-byte character whose second byte
// never comes.
TEST(Router, RefusesOtherMethodsAndUndecodablePaths) {
  const struct {
    const char* method;
    std::string path;
    int status;
  } cases[] = {
      {"GET", "/api/devices/X/apply", 405},
      {"GET", "/api/devices/X/pair", 405},
      {"POST", "/api/devices/X/wallpaper", 405},
      {"POST", "/api/state", 405},
      {"HEAD", "/api/devices/X/layout", 405},
      {"GET", "/api/devices/%FF/layout", 400},       // not UTF-8
      {"GET", "/api/devices/%C3/layout", 400},       // cut off
      {"GET", "/api/devices/%zz/layout", 400},       // not percent-encoding
      {"GET", "/api/devices/U/backups/%E0%80%80", 400},  // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto match = app::server::match_route(c.method, c.path);
    // An assertion and not an expectation, because the lines below read error(), which exists only
    // for a refusal.
    ASSERT_FALSE(match.has_value());
    EXPECT_EQ(match.error().status, c.status);
    if (c.status == 405) {
      // A 405 goes out with an empty body, whereas a 400 states a text type.
      EXPECT_EQ(match.error().body, "");
    }
    if (c.status == 400) {
      EXPECT_EQ(*match.error().header("content-type"), "text/plain; charset=utf-8");
    }
  }
}

// The hashed names decide whether the script or the stylesheet sorts first.
std::string asset_ending(std::string_view suffix) {
  // Returns the first name with that ending, or an empty string if there is none, which then fails
  // the name patterns in the test below.
  for (const auto& entry : app::server::asset_table()) {
    if (std::string_view(entry.name).ends_with(suffix)) return std::string(entry.name);
  }
  return {};
}

TEST(Assets, TheTableHoldsThePageAndItsTwoHashedFiles) {
  const auto table = app::server::asset_table();
  // Must hold before table[2] is read further down.
  ASSERT_EQ(table.size(), 3u);
  const std::string css = asset_ending(".css");
  const std::string js = asset_ending(".js");
  // The whole name has to match: exactly eight lower-case letters or digits between the dash and
  // the extension.
  EXPECT_THAT(css, ::testing::MatchesRegex("assets/index-[0-9a-z]{8}\\.css"));
  EXPECT_THAT(js, ::testing::MatchesRegex("assets/index-[0-9a-z]{8}\\.js"));
  // The page comes last because "assets/" sorts before "index.html", whichever of the two hashed
  // files is first.
  EXPECT_EQ(table[2].name, "index.html");
  // Built from pointer and size, as the table holds raw bytes. The zero behind them is not counted
  // in the size, which the last check relies on when it reads one place past the end.
  const std::string page(reinterpret_cast<const char*>(table[2].bytes), table[2].size);
  // The page names the files by the names they are served under.
  EXPECT_THAT(page, ::testing::HasSubstr("src=\"./" + js + "\""));
  EXPECT_THAT(page, ::testing::HasSubstr("href=\"./" + css + "\""));
  EXPECT_THAT(page, ::testing::HasSubstr("<div id=\"app\"></div>"));
  EXPECT_EQ(table[2].bytes[table[2].size], 0);
}

TEST(Assets, ServesByTheRules) {
  // Table names carry no leading slash, while request paths do.
  const std::string css = "/" + asset_ending(".css");
  const std::string js = "/" + asset_ending(".js");
  // 365 days of 86400 seconds make 31536000. A hashed file may be kept that long because changed
  // contents get a new name.
  const std::string year = "public, max-age=31536000, immutable";
  // Paths without a file fall into two groups: /devices/abc, which has no extension, gets the
  // page, while /missing.png and an outdated script name get 404. Names are case-sensitive, so
  // /Index.html is not the page.
  const struct {
    const char* method;
    std::string path;
    int status;
    std::string served;  // asset name, or the body of a refusal
    std::string type;
    std::string cache;
  } cases[] = {
      {"GET", "/", 200, "index.html", "text/html; charset=utf-8", "no-cache"},
      {"GET", "", 200, "index.html", "text/html; charset=utf-8", "no-cache"},
      {"GET", "//index.html", 200, "index.html", "text/html; charset=utf-8", "no-cache"},
      {"HEAD", "/", 200, "index.html", "text/html; charset=utf-8", "no-cache"},
      {"GET", "/devices/abc", 200, "index.html", "text/html; charset=utf-8", "no-cache"},
      {"GET", css, 200, css.substr(1), "text/css; charset=utf-8", year},
      {"GET", js, 200, js.substr(1), "text/javascript; charset=utf-8", year},
      {"GET", "/missing.png", 404, "Not found", "text/plain; charset=utf-8", ""},
      {"GET", "/assets/old-name.js", 404, "Not found", "text/plain; charset=utf-8", ""},
      {"GET", "/Index.html", 404, "Not found", "text/plain; charset=utf-8", ""},
      {"POST", "/", 405, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const app::server::Reply reply = app::server::serve_asset(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      ASSERT_TRUE(reply.static_body.has_value());
      // Comparing addresses and not contents proves that the reply points straight into the
      // embedded table.
      EXPECT_EQ(reply.static_body->data(), app::server::asset_lookup(c.served)->bytes);  // not copied
    } else {
      EXPECT_EQ(reply.body, c.served);
    }
    // An empty type or cache column means that the header is not checked, not that it must be
    // absent.
    if (!c.type.empty()) {
      EXPECT_EQ(*reply.header("content-type"), c.type);
    }
    if (!c.cache.empty()) {
      EXPECT_EQ(*reply.header("cache-control"), c.cache);
    }
  }
}

TEST(Assets, ContentTypesAndCaching) {
  // The type goes by the last extension, in either case, with application/octet-stream for one
  // that is unknown or missing. The long cache time needs a hash in the name: in
  // logo-12345678.min.svg the eight characters between dash and dot count, though more follows
  // them.
  const struct {
    std::string name;
    std::string type;
    std::string cache;
  } cases[] = {
      {"a.MJS", "text/javascript; charset=utf-8", "no-cache"},
      {"x.webmanifest", "application/manifest+json", "no-cache"},
      {"font-1a2b3c4d.woff2", "font/woff2", "public, max-age=31536000, immutable"},
      {"chunk_abcdefgh.js", "text/javascript; charset=utf-8", "no-cache"},  // no digit: not a hash
      {"chunk-1234567.js", "text/javascript; charset=utf-8", "no-cache"},   // seven: too short
      {"logo-12345678.min.svg", "image/svg+xml", "public, max-age=31536000, immutable"},
      {"README", "application/octet-stream", "no-cache"},
      {"archive.tar.zst", "application/octet-stream", "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::server::asset_content_type(c.name), c.type);
    EXPECT_EQ(app::server::asset_cache_control(c.name), c.cache);
  }
}

}  // namespace

namespace {

TEST(Assets, EachFileHasAGzipFormThatUnpacksToIt) {
  for (const auto& plain : app::server::asset_table()) {
    SCOPED_TRACE(std::string(plain.name));
    // The third argument is what the client accepts as content codings; left out, as in the tests
    // above, the plain bytes are served.
    const app::server::Reply reply = app::server::serve_asset("GET", "/" + std::string(plain.name), "gzip");
    ASSERT_NE(reply.header("content-encoding"), nullptr);
    EXPECT_EQ(*reply.header("content-encoding"), "gzip");
    EXPECT_EQ(*reply.header("vary"), "Accept-Encoding");
    ASSERT_TRUE(reply.static_body.has_value());
    // A gzip file has at least ten bytes of header and eight of trailer, so more than 18 leaves
    // room for data and keeps the offsets from the end in range.
    const auto& packed = *reply.static_body;
    // The gzip header, and the plain size in its last four bytes (RFC 1952).
    ASSERT_GT(packed.size(), 18u);
    EXPECT_EQ(packed[0], 0x1f);
    EXPECT_EQ(packed[1], 0x8b);
    const std::size_t n = packed.size();
    // The size is stored with its lowest byte first: 10 27 00 00 in hex reads as 0x2710, or 10000.
    // The top byte is widened to unsigned before its shift, since a set high bit would otherwise
    // land in the sign of an int.
    const std::uint32_t size = packed[n - 4] | (packed[n - 3] << 8) | (packed[n - 2] << 16) |
                               (static_cast<std::uint32_t>(packed[n - 1]) << 24);
    EXPECT_EQ(size, plain.size);
  }
}

TEST(Assets, SendsTheFormTheBrowserTakes) {
  const std::string js = "/" + asset_ending(".js");
  // Asks the server whether it has a br form of the script at all. The rows in which br would win
  // expect gzip when it does not, so the test holds either way.
  const bool have_br = app::server::serve_asset("GET", js, "br").header("content-encoding") != nullptr;
  // A coding without a weight counts as 1, so in "br;q=0.5, gzip" gzip wins. A weight of 0 refuses
  // a coding, even one that "*" would let in, and a weight that is not a number has the same
  // effect as a refusal. On equal weights br goes before gzip.
  const struct {
    std::string path;
    std::string accept;
    std::string coding;  // empty: the plain bytes
  } cases[] = {
      {js, "", ""},
      {js, "identity", ""},
      {js, "gzip, deflate", "gzip"},
      {js, "GZIP;q=0.8", "gzip"},
      {js, "gzip;q=0", ""},
      {js, "deflate, gzip;q=0.000", ""},
      {js, "x-gzip", "gzip"},
      {js, "gzip, deflate, br, zstd", have_br ? "br" : "gzip"},
      {js, "br;q=0.5, gzip", "gzip"},
      {js, "br;q=1.0, gzip;q=0.5", have_br ? "br" : "gzip"},
      {js, "*", have_br ? "br" : "gzip"},
      {js, "*, br;q=0", "gzip"},
      {js, "gzip;q=oops", ""},
      {"/", "gzip", "gzip"},
      {"/devices/abc", "gzip", "gzip"},  // the page, as for every place in the application
      {"/missing.png", "gzip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " with " + c.accept);
    const app::server::Reply reply = app::server::serve_asset("GET", c.path, c.accept);
    // The header lookup gives a null pointer when the header is absent, which is how an uncoded
    // reply is recognised.
    const std::string* coding = reply.header("content-encoding");
    if (c.coding.empty()) {
      EXPECT_EQ(coding, nullptr);
    } else {
      ASSERT_NE(coding, nullptr);
      EXPECT_EQ(*coding, c.coding);
    }
    if (reply.status == 200) {
      // Expected on the plain form too: a shared cache has to know that the answer depends on the
      // request header before it hands it to another client.
      EXPECT_EQ(*reply.header("vary"), "Accept-Encoding");
      // Of the paths answered with 200, every one but the script leads to the page.
      const auto plain = app::server::asset_lookup(c.path == js ? js.substr(1) : "index.html");
      // Works in both directions: plain bytes must come from the plain entry, and a coded reply
      // must point elsewhere.
      EXPECT_EQ(reply.static_body->data() == plain->bytes, c.coding.empty());
    }
  }
}

}  // namespace
