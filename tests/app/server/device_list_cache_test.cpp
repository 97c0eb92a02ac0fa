// The kept device list: given back while young and built under the same
// write locks and pairings, built again otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/server/device_list_cache.h"

namespace {

using app::server::DeviceListCache;
using namespace std::chrono_literals;

TEST(DeviceListCache, KeepsAViewOnlyWhileYoungAndUnderTheSameLocalState) {
  const DeviceListCache::Snapshot quiet;
  DeviceListCache::Snapshot writing;
  writing.writing.insert("phone-1");
  DeviceListCache::Snapshot pairing;
  // The two pairing snapshots differ only in which flag is set; either one must count as a change
  // from `quiet`.
  pairing.pairings["phone-1"] = {true, false};
  DeviceListCache::Snapshot pairing_failed;
  pairing_failed.pairings["phone-1"] = {false, true};

  // Starts above zero, so the row that goes back by 1 ms still asks for a time after the clock's
  // epoch.
  const DeviceListCache::Clock::time_point built{10s};
  // The age limit is exclusive: max_age - 1ms is kept, max_age is not. A negative age is refused,
  // not taken for a very young view.
  const struct {
    const char* name;
    DeviceListCache::Snapshot seen;
    DeviceListCache::Clock::duration later;
    bool kept;
  } cases[] = {
      {"at once", quiet, 0s, true},
      {"just under the age limit", quiet, DeviceListCache::max_age - 1ms, true},
      {"at the age limit", quiet, DeviceListCache::max_age, false},
      {"a clock that went back", quiet, -1ms, false},
      {"a write lock taken", writing, 0s, false},
      {"a pairing started", pairing, 0s, false},
      {"a pairing failed", pairing_failed, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each row, so no row can be answered from the view of the row before. It must
    // also give nothing while empty.
    DeviceListCache cache;
    EXPECT_EQ(cache.current(quiet, built), std::nullopt);
    cache.keep("{\"devices\":[]}", quiet, built);
    const std::optional<std::string> body = cache.current(c.seen, built + c.later);
    EXPECT_EQ(body.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(*body, "{\"devices\":[]}");
    }
  }
}

// The time given to `keep` decides, not the order of the calls: the view of t comes second but
// loses to the one of t + 100ms.
TEST(DeviceListCache, AViewBegunEarlierDoesNotReplaceALaterOne) {
  DeviceListCache cache;
  const DeviceListCache::Snapshot quiet;
  const DeviceListCache::Clock::time_point t{10s};
  cache.keep("later", quiet, t + 100ms);
  cache.keep("earlier", quiet, t);
  EXPECT_EQ(cache.current(quiet, t + 200ms), "later");
}

}  // namespace

namespace {

TEST(DeviceListCache, AnOldViewStandsInWhileItsSuccessorIsBuilt) {
  DeviceListCache cache;
  const DeviceListCache::Snapshot quiet;
  DeviceListCache::Snapshot writing;
  writing.writing.insert("phone-1");
  const DeviceListCache::Clock::time_point t{10s};
  // One millisecond past the limit, so age alone rules the first view out.
  const auto old = t + DeviceListCache::max_age + 1ms;
  cache.keep("first", quiet, t);
  EXPECT_EQ(cache.current(quiet, old), std::nullopt);
  cache.building();
  // The age limit is lifted while a build is announced, but the snapshot must still match, as the
  // next line checks.
  EXPECT_EQ(cache.current(quiet, old), "first");
  EXPECT_EQ(cache.current(writing, old), std::nullopt) << "not across a change this process made";
  // A build that is given up ends the respite, and the old view is refused for its age again.
  cache.give_up();
  EXPECT_EQ(cache.current(quiet, old), std::nullopt);
  cache.building();
  cache.keep("second", quiet, old);
  // The second view is exactly max_age old here, so it would come back only if `keep` had left the
  // build marked as running.
  EXPECT_EQ(cache.current(quiet, old + DeviceListCache::max_age), std::nullopt) << "no build in flight any more";
  EXPECT_EQ(cache.current(quiet, old + 1ms), "second");
}

}  // namespace
