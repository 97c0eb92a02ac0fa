/*
 * Checks how the home screen grid is read from the metrics a device reports, and what stands in
 * for values that are missing or unusable. A key that cannot be used takes the typical value of
 * the device class and is named in the fallback note, while the other keys keep their reported
 * values. The JSON form of a grid and the lookup of product names are checked as well.
 */
#include "core/grid.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "core/device_records.h"

namespace {

using plist::Dictionary;
using plist::Value;

// All five keys are valid here, so a fallback note in a test can come only from the key that the
// test changed or removed.
Dictionary full_metrics() {
  return {{"homeScreenIconColumns", 4},
          {"homeScreenIconRows", 6},
          {"homeScreenIconDockMaxCount", 4},
          {"homeScreenIconFolderColumns", 3},
          {"homeScreenIconFolderRows", 3}};
}

// Whole numbers from 1 to 64 count, also when stored as a real. Anything else is treated as not
// reported and gives the typical 4 columns.
TEST(Grid, ColumnsValues) {
  const struct {
    const char* name;
    Value value;
    std::uint32_t columns;
    bool counted;
  } cases[] = {
      {"integer", Value(5), 5, true},
      {"real without fraction", Value(5.0), 5, true},
      {"64", Value(64), 64, true},
      {"1", Value(1), 1, true},
      {"real with fraction", Value(4.5), 4, false},
      {"zero", Value(0), 4, false},
      {"65", Value(65), 4, false},
      {"negative", Value(-5), 4, false},
      {"string", Value("5"), 4, false},
      {"infinite real", Value(1.0 / 0.0), 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary metrics = full_metrics();
    metrics.set("homeScreenIconColumns", c.value);
    const core::Grid grid = core::grid_metrics(metrics, "iPhone");
    EXPECT_EQ(grid.columns, c.columns);
    // The case 4.5 would also give 4 if it were cut to an integer; the note is what shows that the
    // value was refused.
    if (c.counted)
      EXPECT_EQ(grid.fallback, std::nullopt);
    else
      EXPECT_EQ(grid.fallback, "the device did not report homeScreenIconColumns; typical iPhone values were used");
  }
}

TEST(Grid, FallbackNamesMissingKeysInFieldOrder) {
  const std::string all =
      "the device did not report homeScreenIconColumns, homeScreenIconRows, homeScreenIconDockMaxCount, "
      "homeScreenIconFolderColumns, homeScreenIconFolderRows; typical iPhone values were used";
  // Metrics that are not a dictionary are handled as if all five keys were missing.
  EXPECT_EQ(core::grid_metrics(Value("x"), "iPhone").fallback, all);
  EXPECT_EQ(core::grid_metrics(Dictionary{}, "iPhone").fallback, all);
  Dictionary two_missing = full_metrics();
  // The keys are removed in the reverse of field order, so the expected note shows that its order
  // does not depend on the order of removal.
  two_missing.remove("homeScreenIconFolderRows");
  two_missing.remove("homeScreenIconRows");
  // A reported 5 must survive next to the typical values; the typical iPad figure for this field
  // is 26.
  two_missing.set("homeScreenIconDockMaxCount", 5);
  const core::Grid grid = core::grid_metrics(two_missing, "iPad");
  EXPECT_EQ(grid.fallback,
            "the device did not report homeScreenIconRows, homeScreenIconFolderRows; typical iPad values were used");
  EXPECT_EQ(grid.rows, 6u);
  EXPECT_EQ(grid.dock_max, 5u);
  EXPECT_EQ(grid.folder_rows, 4u);
}

// The class is compared as a whole and without regard to case: IPAD matches, but "iPad mini" does
// not and gets the phone values, as does an empty class.
TEST(Grid, TypicalValuesByDeviceClass) {
  const core::Grid tablet{.columns = 5, .rows = 6, .dock_max = 26, .folder_columns = 4, .folder_rows = 4};
  const core::Grid phone{.columns = 4, .rows = 6, .dock_max = 4, .folder_columns = 3, .folder_rows = 3};
  const struct {
    const char* device_class;
    core::Grid grid;
  } cases[] = {{"iPad", tablet}, {"IPAD", tablet}, {"ipad", tablet}, {"iPad mini", phone}, {"iPhone", phone}, {"", phone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device_class);
    EXPECT_EQ(core::typical_grid(c.device_class), c.grid);
  }
}

TEST(Grid, JsonMemberOrder) {
  core::Grid grid = core::typical_grid("iPhone");
  EXPECT_EQ(base::compact_json(core::grid_to_json(grid)),
            R"({"columns":4,"rows":6,"dock_max":4,"folder_columns":3,"folder_rows":3})");
  // The fallback member is written only when a note is set, and then comes last.
  grid.fallback = "note";
  EXPECT_EQ(base::compact_json(core::grid_to_json(grid)),
            R"({"columns":4,"rows":6,"dock_max":4,"folder_columns":3,"folder_rows":3,"fallback":"note"})");
}

// The product type must match exactly, including case, so iphone12,1 is not found. An unknown type
// falls back to the device class, and to "iPhone or iPad" when that is empty too.
TEST(Grid, ProductNames) {
  const struct {
    const char* product_type;
    const char* device_class;
    const char* name;
  } cases[] = {
      {"iPhone12,8", "iPhone", "iPhone SE (2nd generation)"},
      {"iPhone17,5", "iPhone", "iPhone 16e"},
      {"iPhone19,4", "", "iPhone Duo"},
      {"iPhone99,1", "iPhone", "iPhone"},
      {"iPhone99,1", "", "iPhone or iPad"},
      {"iphone12,1", "iPhone", "iPhone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product_type);
    core::DeviceInfo info;
    info.product_type = c.product_type;
    info.device_class = c.device_class;
    EXPECT_EQ(core::product_marketing_name(info), c.name);
  }
}

}  // namespace
