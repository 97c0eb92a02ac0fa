// XML property lists on expat. Strict: one value inside <plist>, only the
// format's own elements, numbers and dates checked, no entity declarations
// (so nothing can expand), nesting bounded by max_depth.
#include "plist/codec.h"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "plist/xml_leaf.h"
#include "plist/xml_reader_internal.h"

namespace plist {
namespace {

using internal::parse_date;
using internal::parse_integer;
using internal::parse_real;
using internal::quoted;

enum class Element { plist, dict, array, key, string, integer, real, date, data, true_, false_ };

std::optional<Element> element_of(std::string_view name) {
  static constexpr std::pair<std::string_view, Element> names[] = {
      {"plist", Element::plist},   {"dict", Element::dict}, {"array", Element::array},
      {"key", Element::key},       {"string", Element::string}, {"integer", Element::integer},
      {"real", Element::real},     {"date", Element::date}, {"data", Element::data},
      {"true", Element::true_},    {"false", Element::false_},
  };
  for (const auto& [n, e] : names)
    if (n == name) return e;
  return std::nullopt;
}

// plist counts as a container because it holds a value and may have whitespace around it.
bool is_container(Element e) { return e == Element::plist || e == Element::dict || e == Element::array; }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One per open element, leaves included. element decides which of the other fields are in use.
struct Frame {
  Element element;
  std::string name;  // as written, for messages
  std::string text;  // leaf elements: their character data
  Array array;
  Dictionary dict;
  std::optional<std::string> key;  // dict: the key waiting for its value
  std::optional<Value> top;        // plist: its one value
};

// Expat calls start, text and end as it reads. start checks that the element may stand where it is
// and pushes a Frame, text gathers character data, and end pops the Frame, turns it into a value
// and hands it to the parent. The first failure lands in error_ and stops the parser. An object
// reads one document, since parse finishes the parser and moves top_ out.
class XmlReader {
public:
  // An encoding given here takes precedence over the one the document declares, so the bytes are
  // read as UTF-8 whatever the declaration names.
  XmlReader() : parser_(XML_ParserCreate("UTF-8")) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlReader::on_start, &XmlReader::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlReader::on_text);
    XML_SetEntityDeclHandler(parser_, &XmlReader::on_entity_decl);
    // With a DOCTYPE that names an external DTD, expat reports an undeclared entity as skipped
    // instead of as an error. Without this handler the reference would silently vanish from the
    // text.
    XML_SetSkippedEntityHandler(parser_, &XmlReader::on_skipped_entity);
    // The external DTD named by the DOCTYPE is not read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~XmlReader() { XML_ParserFree(parser_); }
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  Result<Value> parse(const std::string_view document) {
    // XML_Parse takes an int length; feed large documents in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    std::string_view text = document;
    // The body runs at least once, so an empty document still gets a final call and expat can
    // report that it has no element.
    do {
      const std::size_t n = std::min(text.size(), piece);
      const bool last = n == text.size();
      if (XML_Parse(parser_, text.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
        // After XML_StopParser expat's own code merely says that parsing was aborted, so the
        // recorded reason takes precedence.
        if (error_) return std::unexpected(PlistError{*error_});
        return std::unexpected(PlistError{fmt::format("{} at line {}", XML_ErrorString(XML_GetErrorCode(parser_)),
                                                      XML_GetCurrentLineNumber(parser_))});
      }
      text.remove_prefix(n);
    } while (!text.empty());
    if (!top_) return std::unexpected(PlistError{"the <plist> element holds no value"});
    // Expat checks the encoding as it goes; this is a second line of defence.
    if (!base::is_valid_utf8(document))
      return std::unexpected(PlistError{"the property list is not valid UTF-8"});
    return std::move(*top_);
  }

private:
  static XmlReader& self(void* data) { return *static_cast<XmlReader*>(data); }

  void fail(std::string message) {
    // The first problem wins; later ones may be mere consequences of it.
    if (error_) return;
    error_ = fmt::format("{} at line {}", message, XML_GetCurrentLineNumber(parser_));
    XML_StopParser(parser_, XML_FALSE);
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char**) { self(data).start(name); }
  static void on_end(void* data, const XML_Char*) { self(data).end(); }
  static void on_text(void* data, const XML_Char* s, int len) {
    self(data).text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  // Called at the declaration itself, so parsing stops before the entity can be used.
  static void on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                             const XML_Char*, const XML_Char*, const XML_Char*) {
    self(data).fail(fmt::format("entity declarations are not allowed (\"{}\")", name));
  }
  static void on_skipped_entity(void* data, const XML_Char* name, int) {
    self(data).fail(fmt::format("undefined entity \"&{};\"", name));
  }

  void start(std::string_view name) {
    // Expat may deliver a few more events after XML_StopParser, such as the end of a self-closed
    // element. A refused start pushed no Frame, so an end that did not test error_ would pop the
    // wrong one.
    if (error_) return;
    const auto element = element_of(name);
    if (!element) return fail(fmt::format("unknown element <{}>", name));
    if (stack_.empty()) {
      if (*element != Element::plist) return fail(fmt::format("the root element is <{}>, not <plist>", name));
      if (top_) return fail("more than one <plist> element");
    } else {
      Frame& parent = stack_.back();
      // Once this passes, a leaf cannot be the parent of another element; end relies on that.
      if (!is_container(parent.element))
        return fail(fmt::format("<{}> inside <{}>", name, parent.name));
      if (*element == Element::plist) return fail("<plist> inside another element");
      if (parent.element == Element::plist && parent.top) return fail("<plist> holds more than one value");
      if (parent.element == Element::dict) {
        // A waiting key must be followed by a value, and a value must follow a key. These two
        // checks let end dereference parent.key.
        if (*element == Element::key && parent.key)
          return fail(fmt::format("the key {} has no value", quoted(*parent.key)));
        if (*element != Element::key && !parent.key) return fail(fmt::format("<{}> in a <dict> without a <key>", name));
      } else if (*element == Element::key) {
        return fail(fmt::format("<key> inside <{}>", parent.name));
      }
    }
    if (*element == Element::dict || *element == Element::array) {
      // Counts open dicts and arrays but not plist; leaf_value takes the level off again.
      if (++depth_ > max_depth) return fail(fmt::format("containers nested deeper than {} levels", max_depth));
    }
    stack_.push_back(Frame{.element = *element, .name = std::string(name)});
  }

  void text(std::string_view s) {
    if (error_ || stack_.empty()) return;
    Frame& f = stack_.back();
    if (is_container(f.element)) {
      // Indentation arrives here as text and is dropped.
      if (!std::all_of(s.begin(), s.end(), is_xml_space)) return fail(fmt::format("text inside <{}>", f.name));
      return;
    }
    if (f.element == Element::true_ || f.element == Element::false_) return fail(fmt::format("text inside <{}>", f.name));
    // Expat may split one run of text over several calls, so the pieces are joined.
    f.text += s;
  }

  void end() {
    if (error_) return;
    // Moved out before the pop, so that back() below is the parent and f outlives its slot.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.element == Element::plist) {
      top_ = std::move(f.top);
      if (!top_) fail("the <plist> element holds no value");
      return;
    }
    if (f.element == Element::key) {
      // The parent is a dict, because start refuses a key anywhere else.
      stack_.back().key = std::move(f.text);
      return;
    }
    auto value = leaf_value(f);
    // leaf_value has already recorded the failure.
    if (!value) return;
    // The stack is not empty: the root must be plist, and its own end returned above.
    Frame& parent = stack_.back();
    switch (parent.element) {
      case Element::plist: parent.top = std::move(*value); break;
      case Element::array: parent.array.push_back(std::move(*value)); break;
      default:
        parent.dict.set(std::move(*parent.key), std::move(*value));
        // Moving the string out leaves the optional engaged, so without the reset the next key
        // would be refused as following a key without a value.
        parent.key.reset();
        break;
    }
  }

  // Handles finished dicts and arrays as well as leaves. On failure it calls fail and returns
  // nullopt.
  std::optional<Value> leaf_value(Frame& f) {
    std::optional<std::string> problem;
    switch (f.element) {
      case Element::dict:
        --depth_;
        if (f.key) {
          fail(fmt::format("the key {} has no value", quoted(*f.key)));
          return std::nullopt;
        }
        return Value(std::move(f.dict));
      case Element::array: --depth_; return Value(std::move(f.array));
      case Element::string: return Value(std::move(f.text));
      case Element::true_: return Value(true);
      case Element::false_: return Value(false);
      case Element::integer: {
        Int128 i = 0;
        problem = parse_integer(f.text, i);
        if (!problem) return Value(Integer{i});
        break;
      }
      case Element::real: {
        double d = 0;
        problem = parse_real(f.text, d);
        if (!problem) return Value(d);
        break;
      }
      case Element::date: {
        Date d;
        problem = parse_date(f.text, d);
        if (!problem) return Value(d);
        break;
      }
      case Element::data: {
        if (auto bytes = base::base64_decode_spaced(f.text)) return Value(std::move(*bytes));
        problem = "<data> is not valid base64";
        break;
      }
      case Element::plist:
      // end deals with plist and key before calling this, so these cases merely complete the
      // switch.
      case Element::key: break;
    }
    fail(problem.value_or("unexpected element"));
    return std::nullopt;
  }

  XML_Parser parser_;
  std::vector<Frame> stack_;
  std::optional<Value> top_;
  std::optional<std::string> error_;
  std::size_t depth_ = 0;
};

}  // namespace

Result<Value> internal::parse_xml_expat(std::string_view text) {
  XmlReader reader;
  return reader.parse(text);
}

Result<Value> parse_xml(std::string_view text) {
  // nullopt means "not sure", not "invalid", so expat starts again from the first byte. A value
  // from the fast reader is returned without a second check, so any form added there must give the
  // same value as the expat reader.
  if (auto value = internal::parse_xml_fast(text)) return std::move(*value);
  return internal::parse_xml_expat(text);
}

}  // namespace plist
