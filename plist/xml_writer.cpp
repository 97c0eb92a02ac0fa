// XML property lists in the layout Apple's tools write: declaration, DOCTYPE,
// <plist version="1.0">, one tab per level, base64 wrapped to a width that
// shrinks with the indentation.
#include "plist/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/json_write.h"
#include "base/text.h"
#include "plist/date_internal.h"

namespace plist {
namespace {

constexpr std::string_view header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The decimal digits of the value, written backwards from the end of buf.
std::string_view integer_digits(Int128 value, char (&buf)[48]) {
  using U128 = unsigned __int128;
  U128 magnitude = value < 0 ? -static_cast<U128>(value) : static_cast<U128>(value);
  char* p = buf + sizeof buf;
  // Most integers fit 64 bits, whose division is far cheaper.
  if (magnitude <= UINT64_MAX) {
    auto small = static_cast<std::uint64_t>(magnitude);
    do {
      *--p = static_cast<char>('0' + small % 10);
      small /= 10;
    } while (small != 0);
  } else {
    do {
      *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
      magnitude /= 10;
    } while (magnitude != 0);
  }
  if (value < 0) *--p = '-';
  return std::string_view(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

std::string real_text(double value) {
  // The spellings Apple's writer uses for the values without digits.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
  return base::format_real(value);
}

// Apple writes dates floored to whole seconds; the fraction is lost in XML
// (the binary form keeps it). Dates without a four-digit-year text are
// clamped to the nearest one that has it, and a NaN date becomes the epoch,
// 2001-01-01T00:00:00Z; write_xml_checked refuses both instead.
std::string date_text(Date date) {
  if (auto unix_seconds = internal::date_unix_seconds(date)) return internal::date_text(*unix_seconds);
  if (std::isnan(date.seconds)) return internal::date_text(base::apple_epoch_unix);
  return internal::date_text(date.seconds < 0 ? internal::first_text_unix : internal::last_text_unix);
}

class XmlWriter {
public:
  std::string finish(const Value& value) {
    out_.reserve(4096);
    out_ += header;
    write(value, 0);
    out_ += "</plist>\n";
    return std::move(out_);
  }

private:
  void indent(std::size_t level) { out_.append(level, '\t'); }

  void escaped(std::string_view text) {
    // Plain runs are appended whole; only the four special characters are
    // replaced.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string_view replacement;
      switch (text[i]) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        // A raw carriage return would read back as a line feed (XML
        // normalises line ends); the character reference keeps it.
        case '\r': replacement = "&#13;"; break;
        default: continue;
      }
      out_.append(text.substr(start, i - start));
      out_ += replacement;
      start = i + 1;
    }
    out_.append(text.substr(start));
  }

  void leaf(std::size_t level, std::string_view tag, std::string_view text) {
    indent(level);
    out_ += '<';
    out_ += tag;
    out_ += '>';
    escaped(text);
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  void integer(std::size_t level, Int128 value) {
    char buf[48];
    leaf(level, "integer", integer_digits(value, buf));
  }

  void data(std::size_t level, const Data& bytes) {
    // 76 characters a line, 8 fewer for each level of indentation (a tab
    // counting as 8 columns), never fewer than 12: the width stays a multiple
    // of 4, so every line but the last holds whole groups of 3 bytes.
    const std::size_t width = 76 - 8 * std::min<std::size_t>(level, 8);
    const std::size_t per_line = width / 4 * 3;
    indent(level);
    out_ += "<data>\n";
    for (std::size_t at = 0; at < bytes.size(); at += per_line) {
      const std::size_t n = std::min(per_line, bytes.size() - at);
      indent(level);
      out_ += base::base64_encode(std::span(bytes).subspan(at, n));
      out_ += '\n';
    }
    indent(level);
    out_ += "</data>\n";
  }

  void write(const Value& value, std::size_t level) {
    switch (value.type()) {
      case Value::Type::boolean:
        indent(level);
        out_ += *value.as_bool() ? "<true/>\n" : "<false/>\n";
        return;
      case Value::Type::integer: return integer(level, *value.as_integer());
      case Value::Type::real: return leaf(level, "real", real_text(*value.as_real()));
      case Value::Type::string: return leaf(level, "string", *value.as_string());
      case Value::Type::date: return leaf(level, "date", date_text(*value.as_date()));
      case Value::Type::data: return data(level, *value.as_data());
      case Value::Type::uid: {
        // XML has no UID element: Apple writes a dictionary with the one key
        // CF$UID. Readers keep such a dictionary as it is.
        indent(level);
        out_ += "<dict>\n";
        leaf(level + 1, "key", "CF$UID");
        integer(level + 1, value.as_uid()->value);
        indent(level);
        out_ += "</dict>\n";
        return;
      }
      case Value::Type::array: {
        const Array& array = *value.as_array();
        indent(level);
        if (array.empty()) {
          out_ += "<array/>\n";
          return;
        }
        out_ += "<array>\n";
        for (const Value& element : array) write(element, level + 1);
        indent(level);
        out_ += "</array>\n";
        return;
      }
      case Value::Type::dictionary: {
        const Dictionary& dict = *value.as_dict();
        indent(level);
        if (dict.empty()) {
          out_ += "<dict/>\n";
          return;
        }
        out_ += "<dict>\n";
        for (const auto& [key, element] : dict) {
          leaf(level + 1, "key", key);
          write(element, level + 1);
        }
        indent(level);
        out_ += "</dict>\n";
        return;
      }
    }
  }

  std::string out_;
};

// Whether XML 1.0 can carry the text: valid UTF-8 without the control
// characters other than tab, line feed and carriage return, and without
// U+FFFE and U+FFFF.
bool xml_can_hold(std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE)
      return false;
  }
  return true;
}

std::optional<PlistError> check_writable(const Value& value) {
  switch (value.type()) {
    case Value::Type::string:
      if (!xml_can_hold(*value.as_string())) return PlistError{"a string holds characters that XML cannot carry"};
      return std::nullopt;
    case Value::Type::date:
      if (!internal::date_unix_seconds(*value.as_date()))
        return PlistError{fmt::format("the date {} has no text form", value.as_date()->seconds)};
      return std::nullopt;
    case Value::Type::array:
      for (const Value& element : *value.as_array())
        if (auto e = check_writable(element)) return e;
      return std::nullopt;
    case Value::Type::dictionary:
      for (const auto& [key, element] : *value.as_dict()) {
        if (!xml_can_hold(key)) return PlistError{"a key holds characters that XML cannot carry"};
        if (auto e = check_writable(element)) return e;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

std::string write_xml(const Value& value) { return XmlWriter().finish(value); }

Result<std::string> write_xml_checked(const Value& value) {
  if (auto e = check_writable(value)) return std::unexpected(std::move(*e));
  return write_xml(value);
}

}  // namespace plist
