/*
 * Turns a JSON tree into text by recursive descent, appending to one string. write_json starts a
 * fresh string at depth 0 and append_json continues an existing one at a given depth; both run the
 * same Writer, a template so that the two tree types share the code. Strings and keys go through
 * append_json_string, reals through format_real. The depth affects only the indentation of the
 * pretty form.
 */
#include "base/json_write.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/text.h"

namespace base {
namespace {

template <class Json>
class Writer {
public:
  Writer(std::string& out, JsonStyle style, InvalidText invalid)
      : out_(out), pretty_(style == JsonStyle::pretty), replace_invalid_(invalid == InvalidText::replaced) {}

  // Iterative would be safer for hostile depth, but every value we write was
  // built by us or passed a depth-bounded reader first.
  void value(const Json& v, int depth) {
    using T = nlohmann::detail::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
        out_ += "null";
        return;
      case T::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return;
      case T::number_integer:
        append_integer(v.template get<std::int64_t>());
        return;
      case T::number_unsigned:
        append_integer(v.template get<std::uint64_t>());
        return;
      case T::number_float:
        out_ += format_real(v.template get<double>());
        return;
      case T::string:
        text(v.template get_ref<const typename Json::string_t&>());
        return;
      case T::binary: {
        // Never produced by our code; written as an array of byte values
        // so the writer is total.
        Json array = Json::array();
        // Each byte becomes an unsigned number, so the bytes 01 ff print as [1,255] in the compact
        // form.
        for (auto b : v.get_binary()) array.push_back(b);
        value(array, depth);
        return;
      }
      case T::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : v) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          value(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
        return;
      }
      case T::object: {
        if (v.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          text(it.key());
          out_ += pretty_ ? ": " : ":";
          value(it.value(), depth + 1);
        }
        newline(depth);
        out_ += '}';
        return;
      }
    }
  }

private:
  void text(std::string_view t) {
    // The validity test comes first, so lossy_utf8 runs only on text that needs it.
    if (replace_invalid_ && !is_valid_utf8(t))
      append_json_string(out_, lossy_utf8(t));
    else
      append_json_string(out_, t);
  }

  template <class I>
  void append_integer(I n) {
    // A 64-bit integer takes at most 20 characters, sign included, so to_chars cannot run out of
    // room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
  }

  void newline(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  bool replace_invalid_;
};

}  // namespace

std::string write_json(const nlohmann::json& value, JsonStyle style, InvalidText invalid) {
  std::string out;
  Writer<nlohmann::json>(out, style, invalid).value(value, 0);
  return out;
}

std::string write_json(const nlohmann::ordered_json& value, JsonStyle style, InvalidText invalid) {
  std::string out;
  Writer<nlohmann::ordered_json>(out, style, invalid).value(value, 0);
  return out;
}

void append_json(std::string& out, const nlohmann::ordered_json& value, JsonStyle style, InvalidText invalid,
                 int depth) {
  Writer<nlohmann::ordered_json>(out, style, invalid).value(value, depth);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Runs of characters that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because plain char may be negative: bytes from 0x80 up would then compare below
    // 0x20 and be escaped instead of copied.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Writes the pending run, then starts the next one after the escaped character: for ab"c the
    // quote is at 2, ab goes out and run becomes 3.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Only control characters without a short escape come here, so two hex digits are enough:
        // 0x1f gives 1 and f.
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string format_real(double value) {
  if (!std::isfinite(value)) return "null";
  // Zero is settled here because value < 0 is false for negative zero, so the code below would
  // lose its sign.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // to_chars without a precision gives the shortest digits that round-trip;
  // the scientific form hands them over as d.ddde±x, which is rearranged
  // into the plain or exponent form below.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e_at = sci.find('e');
  std::string digits;
  // For 12.5 the buffer holds 1.25e+01, which leaves the digits 125 and the exponent 1.
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  std::string out = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    // With the digits 125, exponent 1 gives point 2 and 12.5; exponent 4 gives point 5, two added
    // zeros and 12500.0; exponent -3 gives point -2 and 0.00125.
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    // A single digit gets no point, as in 1e16. to_string also drops the padding to_chars puts in
    // the exponent: 1.5e-07 becomes 1.5e-7.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

}  // namespace base
