// The quick path of the XML reader: one pass over the text, no callbacks,
// for the form that writers produce. It gives up at the first byte it is not
// sure of (returns nullopt) and leaves the document to the expat reader, so
// every refusal and message stays the expat reader's.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "plist/xml_leaf.h"
#include "plist/xml_reader_internal.h"

namespace plist::internal {
namespace {

enum class Element { plist, dict, array, key, string, integer, real, date, data, true_, false_ };

// Matched byte for byte. A declaration that spells the encoding utf-8, for example, fails prolog
// and sends the document to expat.
constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view doctype =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

// An empty name matches no case, so comments, CDATA sections and processing instructions, whose
// tags start with ! or ?, end the quick path.
std::optional<Element> element_of(std::string_view name) {
  switch (name.size()) {
    case 3: if (name == "key") return Element::key; break;
    case 4:
      if (name == "dict") return Element::dict;
      if (name == "real") return Element::real;
      if (name == "date") return Element::date;
      if (name == "data") return Element::data;
      if (name == "true") return Element::true_;
      break;
    case 5:
      if (name == "array") return Element::array;
      if (name == "plist") return Element::plist;
      if (name == "false") return Element::false_;
      break;
    case 6: if (name == "string") return Element::string; break;
    case 7: if (name == "integer") return Element::integer; break;
    default: break;
  }
  return std::nullopt;
}

// Code points XML 1.0 allows in a character reference.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at the start of s that XML
// allows (no surrogates, no U+FFFE or U+FFFF), or 0.
std::size_t utf8_length(std::string_view s) {
  // A read past the end gives 0, which is not a continuation byte, so a sequence cut short by the
  // end of the text fails in tail.
  const auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const unsigned c = byte(0);
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = byte(1);
    if (!tail(1) || !tail(2)) return 0;
    // E0 followed by less than A0 would spell a code point below U+0800 in three bytes, and ED
    // followed by more than 9F would be a surrogate.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    if (c == 0xEF && c1 == 0xBF && byte(2) >= 0xBE) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = byte(1);
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    // F0 followed by less than 90 would be an overlong form, and F4 followed by more than 8F would
    // lie beyond U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

struct Open {
  bool is_dict = false;
  Array array;
  Dictionary dict;
  std::string key;
  // Kept apart from key because an empty key is valid, so an empty string cannot mean that no key
  // is waiting.
  bool has_key = false;
};

// Reads one document with i_ as the position, stack_ as the open dicts and arrays, and top_ as the
// finished value. start consumes a leaf element whole, end tag included, so the loop in parse
// expects end tags of dict, array and plist alone.
class FastReader {
public:
  explicit FastReader(std::string_view text) : s_(text) {}

  std::optional<Value> parse() {
    if (!prolog()) return std::nullopt;
    for (;;) {
      skip_space();
      if (at_end() || s_[i_] != '<') return std::nullopt;
      ++i_;
      if (!at_end() && s_[i_] == '/') {
        ++i_;
        const auto element = name();
        if (!element || !take('>')) return std::nullopt;
        if (*element == Element::plist) {
          // The end of plist counts once every container is closed and a value was read. Anything
          // but plain whitespace after it, such as a comment, goes to expat.
          if (!stack_.empty() || !top_) return std::nullopt;
          skip_space();
          if (!at_end()) return std::nullopt;
          return std::move(top_);
        }
        // The second half is needed because a stray end tag such as string is also "not dict" and
        // would pass the first comparison inside an array.
        if (stack_.empty() || stack_.back().is_dict != (*element == Element::dict) ||
            (*element != Element::dict && *element != Element::array))
          return std::nullopt;
        if (!close()) return std::nullopt;
        continue;
      }
      const auto element = name();
      if (!element || !start(*element)) return std::nullopt;
    }
  }

private:
  bool at_end() const { return i_ >= s_.size(); }

  bool take(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

  bool take(std::string_view text) {
    // substr throws when i_ is past the end; that cannot happen, since i_ advances over bytes
    // already seen to exist.
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    return true;
  }

  // Spaces, tabs and line feeds; a carriage return is left to expat, which
  // normalises line ends.
  void skip_space() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) ++i_;
  }

  bool prolog() {
    // Whitespace is skipped after a part that matched, so a document that begins with whitespace
    // fails here.
    if (take(declaration)) skip_space();
    if (take(doctype)) skip_space();
    return take("<plist version=\"1.0\">") || take("<plist>");
  }

  std::optional<Element> name() {
    const std::size_t from = i_;
    while (!at_end() && s_[i_] >= 'a' && s_[i_] <= 'z') ++i_;
    // The byte that ended the name is left for the caller to check, which is how attributes and
    // spaces inside tags are turned away.
    return element_of(s_.substr(from, i_ - from));
  }

  bool start(Element element) {
    // The place the value goes: the open container or the <plist> itself.
    Open* parent = stack_.empty() ? nullptr : &stack_.back();
    if (element == Element::plist) return false;
    if (parent && parent->is_dict) {
      // Keys and values must alternate. The two sides are equal for a key while another is
      // waiting, and for a value with no key before it.
      if ((element == Element::key) == parent->has_key) return false;
    } else if (element == Element::key) {
      return false;
    }
    if (!parent && top_) return false;
    const bool empty = take("/>");
    if (!empty && !take('>')) return false;
    if (element == Element::dict || element == Element::array) {
      // stack_ does not count plist, and the test comes before the self-closed form is handled, so
      // an empty container counts as a level, as in the expat reader.
      if (stack_.size() + 1 > max_depth) return false;
      if (empty) return add(element == Element::dict ? Value(Dictionary{}) : Value(Array{}));
      // emplace_back may reallocate stack_, so parent must not be used after this.
      stack_.emplace_back().is_dict = element == Element::dict;
      return true;
    }
    if (element == Element::true_ || element == Element::false_) {
      // Even whitespace between the two tags fails here.
      if (!empty && !(take("</") && name() == element && take('>'))) return false;
      return add(Value(element == Element::true_));
    }
    std::string text;
    if (!empty && !leaf_text(element, text)) return false;
    if (element == Element::key) {
      // The key waits in the parent until add pairs it with the next value. parent is not null,
      // since a key outside a dict was refused above.
      parent->key = std::move(text);
      parent->has_key = true;
      return true;
    }
    auto value = leaf_value(element, text);
    return value && add(std::move(*value));
  }

  // The character data up to the element's end tag, with references
  // replaced; false at anything but text and references before it.
  bool leaf_text(Element element, std::string& out) {
    const char* begin = s_.data() + i_;
    // The text runs to the next opening bracket, which must begin this element's end tag; a
    // comment, CDATA section or child element there fails the check at the end.
    const char* end = static_cast<const char*>(std::memchr(begin, '<', s_.size() - i_));
    if (!end) return false;
    const std::string_view raw(begin, static_cast<std::size_t>(end - begin));
    std::size_t plain = 0;  // bytes of raw already copied or checked
    for (std::size_t k = 0; k < raw.size();) {
      const auto c = static_cast<unsigned char>(raw[k]);
      // DEL and the other controls are left to expat.
      if (c >= 0x20 && c < 0x7F && c != '&' && c != '>') {
        ++k;
        continue;
      }
      if (c == '\t' || c == '\n') {
        ++k;
      } else if (c == '>') {
        // "]]>" may not appear in text.
        if (k >= 2 && raw[k - 1] == ']' && raw[k - 2] == ']') return false;
        ++k;
      } else if (c >= 0x80) {
        const std::size_t n = utf8_length(raw.substr(k));
        if (n == 0) return false;
        k += n;
      } else if (c == '&') {
        // Plain runs are copied in one piece. With three plain bytes before a five-byte reference,
        // bytes 0 to 2 are appended, then the character, and plain becomes 8.
        out.append(raw.substr(plain, k - plain));
        const std::size_t n = reference(raw.substr(k), out);
        if (n == 0) return false;
        k += n;
        plain = k;
      } else {
        return false;
      }
    }
    out.append(raw.substr(plain));
    i_ += raw.size();
    return take("</") && name() == element && take('>');
  }

  // The reference at the start of s appended to out; its length, or 0.
  static std::size_t reference(std::string_view s, std::string& out) {
    static constexpr std::pair<std::string_view, char> named[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [text, c] : named) {
      if (s.starts_with(text)) {
        out += c;
        return text.size();
      }
    }
    if (!s.starts_with("&#")) return 0;
    std::size_t k = 2;
    unsigned base = 10;
    if (k < s.size() && s[k] == 'x') {
      base = 16;
      ++k;
    }
    const std::size_t digits_from = k;
    std::uint32_t code = 0;
    for (; k < s.size() && s[k] != ';'; ++k) {
      const char c = s[k];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return 0;
      // Long spellings go to expat, which has its own rules for them.
      if (k - digits_from >= 6) return 0;
      code = code * base + d;
    }
    // Refuses a reference with no digits, one with no semicolon before the text ends, and one
    // naming a character XML does not allow.
    if (k == digits_from || k >= s.size() || !is_xml_char(code)) return 0;
    base::append_utf8(out, static_cast<char32_t>(code));
    // Counts the semicolon as well: for the hex digits 41, code is 4 * 16 + 1 = 65, the letter A,
    // and the length is 6.
    return k + 1;
  }

  static std::optional<Value> leaf_value(Element element, std::string& text) {
    switch (element) {
      case Element::string: return Value(std::move(text));
      case Element::integer: {
        Int128 i = 0;
        // The message is dropped here; the expat reader parses the same text again and reports it.
        if (parse_integer(text, i)) return std::nullopt;
        return Value(Integer{i});
      }
      case Element::real: {
        double d = 0;
        if (parse_real(text, d)) return std::nullopt;
        return Value(d);
      }
      case Element::date: {
        Date d;
        if (parse_date(text, d)) return std::nullopt;
        return Value(d);
      }
      case Element::data: {
        auto bytes = base::base64_decode_spaced(text);
        if (!bytes) return std::nullopt;
        return Value(std::move(*bytes));
      }
      default: return std::nullopt;
    }
  }

  bool add(Value value) {
    // With no open container the value belongs to plist itself. start has already refused a second
    // one.
    if (stack_.empty()) {
      top_ = std::move(value);
      return true;
    }
    Open& open = stack_.back();
    if (!open.is_dict) {
      open.array.push_back(std::move(value));
      return true;
    }
    // A repeated key replaces the earlier value and keeps its position, as it does in the expat
    // reader.
    open.dict.set(std::move(open.key), std::move(value));
    open.key.clear();
    open.has_key = false;
    return true;
  }

  bool close() {
    Open& open = stack_.back();
    // A dict may not end while a key still waits for its value.
    if (open.is_dict && open.has_key) return false;
    // The contents are moved out before pop_back destroys what open refers to, and the pop comes
    // before add so that add sees the parent on top.
    Value value = open.is_dict ? Value(std::move(open.dict)) : Value(std::move(open.array));
    stack_.pop_back();
    return add(std::move(value));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Open> stack_;
  std::optional<Value> top_;
};

}  // namespace

std::optional<Value> parse_xml_fast(std::string_view text) { return FastReader(text).parse(); }

}  // namespace plist::internal
