/*
 * Checks how pictures from a phone are named, cached and answered, from the folder name of an id
 * up to whole icon and wallpaper requests. The first tests cover plain functions and files on
 * disk; the later ones run the handlers over a fake phone listed as P1. There a request looks in
 * the cache first and opens a session only on a miss, and what it fetched is checked and then
 * stored. The counters of opened sessions and of requests to the phone show which way an answer
 * came, and the shared set of phones being written to decides whether a miss may open a session at
 * all.
 */
#include "app/icons.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/post.hpp>

#include "base/text.h"
#include "core/demo_data.h"
#include "tests/app/app_fixture.h"
#include "tests/app/png_files.h"
#include "tests/support/matchers.h"

namespace {

using namespace std::chrono_literals;
using test_support::HasValue;
using test_support::read_file;

// A folder name is the cleaned start of the id, a dash, and 16 hex digits of the hash of the
// untouched id. Cleaning loses information, as "a/b" and "a_b" both become a_b, so the hash is
// what keeps such ids apart.
TEST(DeviceFolderName, KeepsSafeCharactersAndAppendsTheHashOfTheWholeId) {
  const std::string hundred(100, 'a');
  std::string ninety_b = hundred;
  // Index 89 is the 90th character, past the 80 that are kept, so both names begin with the same
  // 80 letters and differ in the hash alone.
  ninety_b[89] = 'b';
  const struct {
    const char* name;
    std::string id;
    // Dots inside an id stay but final ones go: "com.example.app.." starts as com.example.app.
    // Each replaced character gives one underscore, so the two bytes of an accented e give one,
    // while a broken byte and a newline give two, and "x\xff\n." becomes x__ once its final dot is
    // dropped.
    std::string folder;
  } cases[] = {
      {.name = "plain", .id = "abc", .folder = "abc-e71fa2190541574b"},
      {.name = "empty", .id = "", .folder = "-cbf29ce484222325"},
      {.name = "a slash", .id = "a/b", .folder = fmt::format("a_b-{:016x}", base::fnv1a_64("a/b"))},
      {.name = "final dots", .id = "com.example.app..",
       .folder = fmt::format("com.example.app-{:016x}", base::fnv1a_64("com.example.app.."))},
      {.name = "a non-ASCII letter is one character", .id = "caf\xc3\xa9",
       .folder = fmt::format("caf_-{:016x}", base::fnv1a_64("caf\xc3\xa9"))},
      {.name = "only the first 80 characters", .id = hundred,
       .folder = std::string(80, 'a') + fmt::format("-{:016x}", base::fnv1a_64(hundred))},
      {.name = "broken UTF-8 and controls", .id = "x\xff\n.",
       .folder = fmt::format("x__-{:016x}", base::fnv1a_64("x\xff\n."))},
  };
  // The first two rows spell the hash out; the others compute it with base::fnv1a_64, which the
  // next test checks against fixed values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::device_folder_name(c.id), c.folder);
  }
  // Ids that differ only past the 80th character still get their own folders.
  EXPECT_NE(app::device_folder_name(hundred), app::device_folder_name(ninety_b));
  EXPECT_EQ(app::device_cache_dir("/data", "abc"), std::filesystem::path("/data/devices/abc-e71fa2190541574b/cache"));
}

// Folder names on disk contain this hash, so a changed result would leave existing cache folders
// unfound. Empty input folds in no byte and returns the starting value, the same digits as in the
// "empty" row above.
TEST(Fnv1a64, MatchesThePublishedValues) {
  const struct {
    std::string_view bytes;
    std::uint64_t hash;
  } cases[] = {{"", 0xcbf29ce484222325}, {"a", 0xaf63dc4c8601ec8c}, {"foobar", 0x85944171f73967e8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base::fnv1a_64(c.bytes), c.hash);
  }
}

class CacheFileTest : public ::testing::Test {
protected:
  // Writes the file first and sets its time afterwards, since writing would set the time to now
  // again. A negative offset lies in the past. Each call reuses the same path and overwrites the
  // last file.
  std::filesystem::path dated(std::chrono::seconds offset) {
    const std::filesystem::path path = folder / "file";
    app::write_cache_file(path, "bytes");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + offset);
    return path;
  }
  test_support::TempFolder folder;
};

// A file dated in the future can appear when the clock is set back. It is held to the same limit
// as an old one; otherwise a file dated 8 days ahead would count as fresh until long after that
// day.
TEST_F(CacheFileTest, FreshOnlyWithinTheMaximumAgeEitherSideOfNow) {
  const struct {
    const char* name;
    std::chrono::seconds offset;
    bool fresh;
  } cases[] = {
      {.name = "6 days old", .offset = -6 * 24h, .fresh = true},
      {.name = "8 days old", .offset = -8 * 24h, .fresh = false},
      {.name = "an hour ahead", .offset = 1h, .fresh = true},
      {.name = "8 days ahead", .offset = 8 * 24h, .fresh = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The age is measured slightly later than dated() took its own time, but the rows keep at
    // least an hour from now and a day from the week between them, so the delay cannot tip a
    // result.
    const auto bytes = app::read_fresh_cache_file(dated(c.offset), app::icon_max_age);
    EXPECT_EQ(bytes.has_value(), c.fresh);
    if (bytes) {
      EXPECT_EQ(*bytes, "bytes");
    }
  }
  // A missing file is an ordinary miss, not an error.
  EXPECT_EQ(app::read_fresh_cache_file(folder / "missing", app::icon_max_age), std::nullopt);
}

// write_cache_file reports nothing to its caller, so success and failure can be seen only in what
// is on disk afterwards.
TEST_F(CacheFileTest, WritingMakesTheFoldersAndIgnoresFailures) {
  app::write_cache_file(folder / "a" / "b" / "c.png", "one");
  app::write_cache_file(folder / "a" / "b" / "c.png", "two");
  EXPECT_EQ(read_file(folder / "a" / "b" / "c.png"), "two");
  // Both new folders must be open to their owner alone (0700), the intermediate one included. The
  // mask drops special bits, such as an inherited set-group-id, from the comparison.
  for (const auto& made : {folder / "a", folder / "a" / "b"}) {
    SCOPED_TRACE(made.string());
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  // The temporary stream closes at the end of this statement, so the x is on disk before the next
  // call tries to use the file as a folder.
  std::ofstream(folder / "plain") << "x";
  app::write_cache_file(folder / "plain" / "c.png", "three");  // a file where the folder should be
  EXPECT_EQ(read_file(folder / "plain"), "x");
}

// The real-phone paths over the demo phone with scripted icons and pictures.
class PhonePicturesTest : public app_test::AppTest {
protected:
  // listing() creates the fake phone, so it must run before the phone's state can be touched. The
  // udid is then set to P1 to match the listed device.
  void SetUp() override {
    context.emplace(listing({{"P1", core::Transport::usb}}));
    core::lock_fake_state(*phone)->device.udid = "P1";
  }
  std::uint64_t icon_requests() { return core::lock_fake_state(*phone)->icon_requests; }
  std::uint64_t wallpaper_requests() { return core::lock_fake_state(*phone)->wallpaper_requests; }
  // An item id goes through the same naming as a device id, so "com.example.a/b" gives one file
  // name and not a folder with a file in it.
  std::filesystem::path icon_file(std::string_view id) {
    return app::device_cache_dir(folder.path(), "P1") / "icons" / (app::device_folder_name(id) + ".png");
  }
  // The picture is made on the blocking pool, a real thread, so its end does not depend on the
  // virtual clock.
  app::AppResult<app::Image> wallpaper() {
    return test_support::run_until_done(io, app::device_wallpaper(*context, std::nullopt));
  }
  // Marks P1 as having a write in progress, or clears the mark. The lock is held only within this
  // call, so a handler run afterwards can take the same mutex.
  void writing(bool on) {
    std::lock_guard lock(context->state().writing_mutex);
    if (on)
      context->state().writing.insert("P1");
    else
      context->state().writing.erase("P1");
  }

  // Made in SetUp, as listing() needs the finished fixture. Being a member of the derived class,
  // it is destroyed before the pool and the io_context that it uses.
  std::optional<app::AppContext> context;
};

TEST_F(PhonePicturesTest, AnIconIsFetchedOnceThenAnsweredFromTheCache) {
  const core::Bytes png = app_test::encode_png(app_test::RgbaImage::filled(4, 4, 1, 2, 3));
  core::lock_fake_state(*phone)->icons["com.example.a/b"] = png;

  auto first = drive(app::item_icon(*context, std::nullopt, "com.example.a/b"));
  ASSERT_THAT(first, HasValue());
  EXPECT_EQ(first->content_type, "image/png");
  EXPECT_EQ(first->bytes, base::as_text(png));
  // The cache holds the phone's bytes unchanged, so a later hit can return the file as it is.
  EXPECT_EQ(read_file(icon_file("com.example.a/b")), base::as_text(png));
  EXPECT_EQ(access->opened, 1);

  SCOPED_TRACE("a hit opens no session, also while a write runs");
  writing(true);
  // The first call left the phone open and took the only one listed; this one names it. Both must
  // lead to the same cache folder.
  auto again = drive(app::item_icon(*context, std::string("P1"), "com.example.a/b"));
  ASSERT_THAT(again, HasValue());
  EXPECT_EQ(again->bytes, base::as_text(png));
  EXPECT_EQ(access->opened, 1);
  EXPECT_EQ(icon_requests(), 1u);
}

TEST_F(PhonePicturesTest, AStaleIconIsFetchedAgain) {
  const std::string fresh(base::as_text(app_test::encode_png(app_test::RgbaImage::filled(2, 2, 9, 9, 9))));
  const std::string old(base::as_text(app_test::encode_png(app_test::RgbaImage::filled(3, 3, 1, 1, 1))));
  core::lock_fake_state(*phone)->icons["app"] = core::Bytes(fresh.begin(), fresh.end());
  // Each pass puts the old icon back, because the pass before replaced it with a fresh one. Two
  // passes with one fetch each make the two requests counted at the end.
  for (const auto offset : {-8 * 24h, 8 * 24h}) {
    app::write_cache_file(icon_file("app"), old);
    std::filesystem::last_write_time(icon_file("app"), std::filesystem::file_time_type::clock::now() + offset);
    EXPECT_THAT(drive(app::item_icon(*context, std::nullopt, "app")),
                HasValue(testing::Field(&app::Image::bytes, fresh)));
    EXPECT_EQ(read_file(icon_file("app")), fresh);
  }
  EXPECT_EQ(icon_requests(), 2u);
}

TEST_F(PhonePicturesTest, BytesThatAreNotAnIconPngAreNeitherCachedNorAnswered) {
  const core::Bytes png = app_test::encode_png(app_test::RgbaImage::filled(4, 4, 1, 2, 3));
  // The eight signature bytes are followed by 19 times x where the IHDR chunk should start, 27
  // bytes in all, so checking the signature alone would let this through.
  std::string fake_png = "\x89PNG\r\n\x1a\n";
  fake_png.resize(27, 'x');
  const struct {
    const char* name;
    core::Bytes bytes;
  } cases[] = {
      {"not a PNG", core::Bytes{'G', 'I', 'F', '8'}},
      {"a PNG signature without its header", core::Bytes(fake_png.begin(), fake_png.end())},
      {"an announced side past the icon limit", app_test::encode_png(app_test::RgbaImage::filled(1025, 1, 0, 0, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::lock_fake_state(*phone)->icons["app"] = c.bytes;
    auto icon = drive(app::item_icon(*context, std::nullopt, "app"));
    ASSERT_FALSE(icon.has_value());
    EXPECT_EQ(icon.error().code, "icon_unavailable");
    // Nothing stored also means that the next row starts without a cached icon and must ask the
    // phone again.
    EXPECT_FALSE(std::filesystem::exists(icon_file("app")));
  }
  SCOPED_TRACE("a cached file that is not one counts as missing");
  // The file was written just now, so its age cannot be why it is passed over; its content is.
  app::write_cache_file(icon_file("app"), "old");
  core::lock_fake_state(*phone)->icons["app"] = png;
  EXPECT_THAT(drive(app::item_icon(*context, std::nullopt, "app")),
              HasValue(testing::Field(&app::Image::bytes, std::string(base::as_text(png)))));
}

TEST_F(PhonePicturesTest, EveryWayToMissAnIconIsIconUnavailable) {
  // Uses EXPECT because ASSERT returns without a value and would not compile in a lambda that
  // returns bool. An icon that does arrive gives false, which fails the caller's EXPECT_TRUE.
  const auto unavailable = [&](std::string id) {
    auto icon = drive(app::item_icon(*context, std::nullopt, std::move(id)));
    if (icon.has_value()) return false;
    EXPECT_EQ(app::http_status_for_error(icon.error()), 404);
    EXPECT_EQ(icon.error().message, "There is no icon for this item.");
    return icon.error().code == "icon_unavailable";
  };
  EXPECT_TRUE(unavailable("com.example.none"));  // the phone refuses
  EXPECT_EQ(icon_requests(), 1u);

  // This byte is no PNG and would be refused after a fetch too, so the code alone proves little
  // here. The unchanged count of sessions shows that the phone was never reached.
  core::lock_fake_state(*phone)->icons["app"] = core::Bytes{1};
  writing(true);
  const int opened = access->opened;
  EXPECT_TRUE(unavailable("app"));
  EXPECT_EQ(access->opened, opened) << "no session while a write runs";
  writing(false);

  {
    // Makes the next connection fail, by its number: after two connections, the third. The braces
    // release the state before the handler needs the phone.
    auto state = core::lock_fake_state(*phone);
    state->connect_failures = {state->connections_opened + 1};
  }
  EXPECT_TRUE(unavailable("app"));
  EXPECT_EQ(icon_requests(), 1u);
}

TEST_F(PhonePicturesTest, TheWallpaperIsMadeOnceAndCachedForTenMinutes) {
  // The width of 1200 comes out as 900, a factor of 0.75, and the height follows by the same
  // factor, which keeps the proportions.
  core::lock_fake_state(*phone)->wallpaper =
      core::WallpaperPicture::stored(app_test::encode_png(app_test::RgbaImage::filled(1200, 260, 9, 99, 199)));
  auto first = wallpaper();
  ASSERT_THAT(first, HasValue());
  EXPECT_EQ(first->content_type, "image/png");
  auto read = app_test::decode_png(core::Bytes(first->bytes.begin(), first->bytes.end()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 900u);
  EXPECT_EQ(read->height, 195u);  // 260 × 0.75
  const std::filesystem::path cached = app::device_cache_dir(folder.path(), "P1") / "wallpaper-v2.png";
  EXPECT_EQ(read_file(cached), first->bytes);

  SCOPED_TRACE("from the cache, also during a write");
  writing(true);
  EXPECT_THAT(wallpaper(), HasValue(testing::Field(&app::Image::bytes, first->bytes)));
  EXPECT_EQ(wallpaper_requests(), 1u);

  SCOPED_TRACE("an older file during a write: nothing, without a session");
  // One second past the ten minutes. The write mark is still set, so the file can be neither used
  // nor replaced, and the request has to fail.
  std::filesystem::last_write_time(cached, std::filesystem::file_time_type::clock::now() - 601s);
  const int opened = access->opened;
  auto during = wallpaper();
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().code, "wallpaper_unavailable");
  EXPECT_EQ(access->opened, opened);
}

TEST_F(PhonePicturesTest, TheWallpaperIsMadeOnTheContextsBlockingPool) {
  core::lock_fake_state(*phone)->wallpaper =
      core::WallpaperPicture::stored(app_test::encode_png(app_test::RgbaImage::filled(40, 20, 9, 99, 199)));
  // The pool's one thread is held, so a picture made on it waits; one made
  // on the workers (or any other threads) would not.
  std::promise<void> held;
  std::promise<void> release;
  boost::asio::post(blocking_pool, [&held, released = release.get_future().share()] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  test_support::Outcome<app::AppResult<app::Image>> outcome;
  test_support::spawn(io, app::device_wallpaper(*context, std::nullopt), outcome);
  // Runs everything that can go on without the pool: the phone answers, and the picture's job is
  // left waiting behind the held thread.
  test_support::run_until_idle(io);
  EXPECT_FALSE(outcome.done);
  // Shows that the request got as far as the phone. Without this, an unfinished outcome could also
  // mean that it never started.
  EXPECT_EQ(wallpaper_requests(), 1u);
  release.set_value();
  // The result comes back from another thread, so io may have nothing ready for a moment; running
  // until idle could stop too early.
  test_support::run_until(io, [&] { return outcome.done; });
  EXPECT_THAT(*outcome.take(), HasValue(testing::Field(&app::Image::content_type, "image/png")));
}

TEST_F(PhonePicturesTest, EveryFailureAfterChoosingThePhoneIsWallpaperUnavailable) {
  const struct {
    const char* name;
    core::WallpaperPicture picture;
  } cases[] = {
      {.name = "nothing shared", .picture = core::WallpaperPicture::none()},
      {.name = "not a PNG", .picture = core::WallpaperPicture::stored(core::Bytes{1, 2, 3})},
      {.name = "a preview too large to decode",
       .picture = core::WallpaperPicture::preview(app_test::encode_png(app_test::RgbaImage::filled(16385, 1, 0, 0, 0)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::lock_fake_state(*phone)->wallpaper = c.picture;
    auto result = wallpaper();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "wallpaper_unavailable");
    EXPECT_EQ(result.error().message, "This iPhone did not share its wallpaper.");
    EXPECT_FALSE(std::filesystem::exists(app::device_cache_dir(folder.path(), "P1") / "wallpaper-v2.png"));
  }
  // P2 is not in the list, so this fails while the phone is being chosen and keeps the code
  // no_device instead of wallpaper_unavailable.
  auto unknown = test_support::run_until_done(io, app::device_wallpaper(*context, std::string("P2")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "no_device");
}

TEST_F(PhonePicturesTest, ThePreviewBecomesTheBackdrop) {
  core::lock_fake_state(*phone)->wallpaper =
      core::WallpaperPicture::preview(app_test::encode_png(app_test::RgbaImage::filled(240, 520, 50, 60, 70)));
  auto made = wallpaper();
  ASSERT_THAT(made, HasValue());
  auto read = app_test::decode_png(core::Bytes(made->bytes.begin(), made->bytes.end()));
  ASSERT_TRUE(read);
  // Both sides shrink by 0.3: 240 becomes 72 and 520 becomes 156. A preview thus ends far smaller
  // than a stored wallpaper, which keeps up to 900 of width in the test above.
  EXPECT_EQ(read->width, 72u);
  EXPECT_EQ(read->height, 156u);
}

TEST_F(PhonePicturesTest, TheDemoDrawsItsPictures) {
  // A context of its own, apart from the one SetUp made for P1. Its pictures are SVG text handed
  // out as drawn, so the PNG checks do not apply to them.
  auto demo_context = demo();
  auto icon = drive(app::item_icon(demo_context, std::nullopt, "com.apple.MobileSMS"));
  ASSERT_THAT(icon, HasValue());
  EXPECT_EQ(icon->content_type, "image/svg+xml");
  EXPECT_EQ(icon->bytes, *core::demo_icon_svg("com.apple.MobileSMS"));
  // An item the demo has no drawing for gives the same code as an icon that a phone refuses.
  auto missing = drive(app::item_icon(demo_context, std::nullopt, "com.example.none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "icon_unavailable");
  auto picture = drive(app::device_wallpaper(demo_context, std::nullopt));
  ASSERT_THAT(picture, HasValue());
  EXPECT_EQ(picture->content_type, "image/svg+xml");
  EXPECT_EQ(picture->bytes, core::demo_wallpaper_svg());
}

}  // namespace
