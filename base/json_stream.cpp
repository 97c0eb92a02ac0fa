/*
 * Writes JSON straight into the caller's string, one call per token, without building a tree.
 * Values, keys and opening brackets first pass through before_value, which adds the comma and line
 * break. The stack filled_ tells it whether the open container already holds something, and the
 * stack's size is the indentation depth. key sets after_key_ so that the value after it stays on
 * the same line. Begin and end calls must pair up, since close pops the stack without checking it.
 */
#include "base/json_stream.h"

#include <charconv>

#include "base/text.h"

namespace base {

JsonStream::JsonStream(std::string& out, JsonStyle style, InvalidText invalid)
    : out_(out), pretty_(style == JsonStyle::pretty), invalid_(invalid) {}

void JsonStream::begin_object() {
  before_value();
  out_ += '{';
  filled_.push_back(false);
}

void JsonStream::end_object() { close('}'); }

void JsonStream::begin_array() {
  before_value();
  out_ += '[';
  filled_.push_back(false);
}

void JsonStream::end_array() { close(']'); }

void JsonStream::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonStream::text(std::string_view value) {
  before_value();
  if (invalid_ == InvalidText::as_is || is_valid_utf8(value))
    append_json_string(out_, value);
  else
    append_json_string(out_, lossy_utf8(value));
}

void JsonStream::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonStream::number(std::uint64_t value) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void JsonStream::number(std::int64_t value) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void JsonStream::tree(const nlohmann::ordered_json& value) {
  before_value();
  append_json(out_, value, pretty_ ? JsonStyle::pretty : JsonStyle::compact, invalid_,
              static_cast<int>(filled_.size()));
}

void JsonStream::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  newline(filled_.size());
}

void JsonStream::close(char bracket) {
  // Popped before the line break, so the bracket lines up with the line that opened the container;
  // an empty container gets no break.
  const bool filled = filled_.back();
  filled_.pop_back();
  if (filled) newline(filled_.size());
  out_ += bracket;
}

void JsonStream::newline(std::size_t depth) {
  if (!pretty_) return;
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

}  // namespace base
