#pragma once
// Matchers for std::expected results that print the error on failure.
//
//   EXPECT_THAT(parse(x), HasValue());
//   EXPECT_THAT(parse(x), HasValue(Eq(3)));
//   EXPECT_THAT(parse(x), FailsWith(HasSubstr("missing field")));
// FailsWith matches the error's text: its `message` member when it has one,
// else what `to_string(error)` or `error.text()` gives.

#include <gmock/gmock.h>

#include <expected>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace test_support {

template <class E>
std::string error_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else if constexpr (requires { e.text(); }) {
    return std::string(e.text());
  } else if constexpr (requires { e.message; }) {
    return std::string(e.message);
  } else if constexpr (requires { to_string(e); }) {
    return std::string(to_string(e));
  } else if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else {
    return "<error>";
  }
}

MATCHER(HasValue, "has a value") {
  if (arg.has_value()) return true;
  *result_listener << "failed with: " << test_support::error_text(arg.error());
  return false;
}

MATCHER_P(HasValue, inner, "has a value that matches") {
  if (!arg.has_value()) {
    *result_listener << "failed with: " << test_support::error_text(arg.error());
    return false;
  }
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

MATCHER_P(FailsWith, inner, "fails with an error whose text " + ::testing::DescribeMatcher<std::string>(inner)) {
  if (arg.has_value()) {
    *result_listener << "has a value";
    return false;
  }
  const std::string text = test_support::error_text(arg.error());
  *result_listener << "error text: " << text;
  return ::testing::ExplainMatchResult(inner, text, result_listener);
}

}  // namespace test_support
