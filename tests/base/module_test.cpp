#include "base/module.h"

#include <gtest/gtest.h>

namespace {

// The test binaries link the program's modules, so their entries are in the
// process.
TEST(ModuleTest, AnEntryAlreadyInTheProcessIsUsedWithoutOpeningAFile) {
  const auto loaded = base::load_module("no_such_file.so", "plinkora_picture_module");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_NE(*loaded, nullptr);
}

TEST(ModuleTest, AMissingModuleIsNamedInItsError) {
  const auto loaded = base::load_module("plinkora_absent.so", "plinkora_absent_module");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "plinkora_absent.so could not be loaded: not found beside the program");
}

}  // namespace
