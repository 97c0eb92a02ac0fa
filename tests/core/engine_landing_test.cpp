// After a wrong landing: did any of the planned changes reach the phone (so
// it is rolled back), or did the phone change only in other ways?

#include <gtest/gtest.h>

#include "core/engine_internal.h"
#include "tests/core/layout_builder.h"

namespace {

using core_test::app;
using core_test::layout;

TEST(EngineLanding, WhetherThePlannedChangesReachedThePhone) {
  const auto a = app("a"), b = app("b"), c = app("c"), d = app("d"), e = app("e");
  const struct {
    const char* name;
    core::Layout read, target, landed;
    bool reached;
  } cases[] = {
      {"one of two planned moves landed", layout({a}, {{b, c, d}}), layout({a, b, c}, {{d}}), layout({a, b}, {{c, d}}),
       true},
      {"a new page exactly as planned, the rest not", layout({a}, {{b, c}}), layout({a}, {{b}, {c}}),
       layout({}, {{b, a}, {c}}), true},
      {"a reorder landed in another wrong order", layout({a}, {{b, c, d}}), layout({a}, {{d, b, c}}),
       layout({a}, {{b, d, c}}), true},
      {"only the phone's own change, on a page the plan shifted", layout({a}, {{b}, {c, d}}), layout({a, b}, {{c, d}}),
       layout({a}, {{b}, {d, c}}), false},
      {"a planned container changed by other items", layout({a}, {{b, c, d}}), layout({a, c}, {{b, d}}),
       layout({a, b}, {{c, d}}), false},
      {"a reorder of an untouched page", layout({a}, {{b, c}, {d, e}}), layout({a, b}, {{c}, {d, e}}),
       layout({a}, {{b, c}, {e, d}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::engine_detail::planned_change_reached(c.read, c.target, c.landed), c.reached);
  }
}

}  // namespace
