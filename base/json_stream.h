#pragma once
// A JSON writer that appends bytes as the caller walks its own values, for
// views too large to copy into a tree first. Its bytes match write_json of
// the same tree in the same style with InvalidText::replaced: "[]" and "{}"
// for empty containers, one element per line in the pretty form, and text
// that is not valid UTF-8 written with U+FFFD for each ill-formed part.
// The caller keeps the nesting balanced; keys are the caller's own words.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_write.h"

namespace base {

class JsonStream {
public:
  // `invalid` says what becomes of text that is not valid UTF-8, as for
  // write_json.
  JsonStream(std::string& out, JsonStyle style, InvalidText invalid = InvalidText::replaced);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next value is this member of the open object.
  void key(std::string_view name);

  void text(std::string_view value);
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  // A small prebuilt value, written at the current depth.
  void tree(const nlohmann::ordered_json& value);

private:
  // Separator and line break before a value, unless a key just placed it.
  void before_value();
  void close(char bracket);
  void newline(std::size_t depth);

  std::string& out_;
  bool pretty_;
  InvalidText invalid_;
  bool after_key_ = false;
  // One entry per open container: whether it holds an element yet.
  std::vector<bool> filled_;
};

}  // namespace base
