/*
 * Checks the XML half of the plist codec. parse_xml turns text into a Value or an error with a
 * message, write_xml turns a Value back into text, and write_xml_checked refuses a string or date
 * that the text could not carry. The reader tests wrap a fragment in a plist root and compare the
 * value or a part of the message; the writer tests compare exact text, then feed written text to
 * the reader again. Table loops trace the current case and use EXPECT, so a failing case is
 * identified and the later ones still run.
 */
#include "plist/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/plist/plist_dates.h"
#include "tests/plist/plist_printer.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using plist::Array;
using plist::Date;
using plist::Dictionary;
using plist::Int128;
using plist::Integer;
using plist::Value;
using test_support::FailsWith;
using test_support::date_at;
using test_support::HasValue;
using ::testing::HasSubstr;

// Used from both sides: reader tests put it before the root element, and the layout test expects
// it from the writer byte for byte, final line feed included. It names an external DTD, which
// changes how expat treats undefined entities.
constexpr std::string_view apple_doctype =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

std::string in_plist(std::string_view body) { return "<plist version=\"1.0\">" + std::string(body) + "</plist>"; }

// Opens all the arrays before closing them, so depth counts levels and not siblings: 2 gives
// <array><array></array></array>. Zero gives an empty string.
std::string arrays(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<array>";
  for (std::size_t i = 0; i < depth; ++i) s += "</array>";
  return s;
}

// The plist root is not a container level; depth counts the arrays alone.
std::string nested_arrays(std::size_t depth) { return in_plist(arrays(depth)); }

TEST(XmlReader, ReadsEachForm) {
  // Shifts in the unsigned type because 2^127 does not fit in Int128; taking one off first makes
  // the cast back exact. The smallest value is then written as -max - 1, since its magnitude has
  // no positive Int128.
  const Int128 i128_max = static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);
  const struct {
    const char* name;
    std::string body;
    // The C++ type picks the kind of Value: 2.0 expects a real where 2 would expect an integer. In
    // the data case AAEC decodes to 0, 1, 2 and Aw== to 3, with the white space between them
    // skipped.
    Value expected;
  } cases[] = {
      {"negative decimal", "<integer>-5</integer>", -5},
      {"plus sign", "<integer>+5</integer>", 5},
      {"hex", "<integer>0x1F</integer>", 31},
      {"negative hex", "<integer>-0x10</integer>", -16},
      {"largest 128-bit", "<integer>170141183460469231731687303715884105727</integer>", Integer{i128_max}},
      {"smallest 128-bit", "<integer>-170141183460469231731687303715884105728</integer>", Integer{-i128_max - 1}},
      {"unsigned 64-bit", "<integer>18446744073709551615</integer>", UINT64_MAX},
      {"real without a point", "<real>2</real>", 2.0},
      {"real exponent", "<real>1e-7</real>", 1e-7},
      {"negative zero", "<real>-0.0</real>", -0.0},
      {"nan", "<real>nan</real>", std::nan("")},
      {"plus infinity", "<real>+infinity</real>", HUGE_VAL},
      {"minus infinity", "<real>-infinity</real>", -HUGE_VAL},
      {"inf", "<real>inf</real>", HUGE_VAL},
      {"minus inf", "<real>-inf</real>", -HUGE_VAL},
      {"capital Infinity", "<real>Infinity</real>", HUGE_VAL},
      {"date", "<date>2025-03-01T08:05:09Z</date>", date_at("2025-03-01T08:05:09Z")},
      {"date with a fraction", "<date>2025-03-01T08:05:09.75Z</date>", date_at("2025-03-01T08:05:09Z", 0.75)},
      {"data over lines", "<data>\n\tAAEC\n\tAw==\n</data>", plist::Data{0, 1, 2, 3}},
      {"empty data", "<data></data>", plist::Data{}},
      {"string keeps white space", "<string>  a\n b </string>", "  a\n b "},
      {"entities and character references", "<string>&amp;&lt;&gt;&quot;&#233;&#13;</string>", "&<>\"\u00e9\r"},
      {"CDATA", "<string><![CDATA[<b>]]></string>", "<b>"},
      {"comment inside a string", "<string>a<!-- x -->b</string>", "ab"},
      {"empty string", "<string/>", ""},
      {"empty containers", "<array><dict/><array/><dict></dict></array>", Array{Dictionary{}, Array{}, Dictionary{}}},
      {"white space and comments between elements", "<dict>\n\t<!-- c -->\n\t<key>a</key>\n\t<true/>\n</dict>",
       Dictionary{{"a", true}}},
      // The first position and the last value.
      {"repeated key",
       "<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer><key>a</key><integer>3</integer></dict>",
       Dictionary{{"a", 3}, {"b", 2}}},
      // XML has no UID element; the dictionary stays a dictionary.
      {"CF$UID dictionary", "<dict><key>CF$UID</key><integer>7</integer></dict>", Dictionary{{"CF$UID", 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The nan case can match only because this comparison takes nan as equal to nan, which == on
    // doubles does not.
    EXPECT_THAT(plist::parse_xml(in_plist(c.body)), HasValue(c.expected));
  }
}

TEST(XmlReader, AcceptsTheFullDocumentForm) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(apple_doctype) +
                           "<plist version=\"1.0\">\n<string>x</string>\n</plist>\n";
  EXPECT_THAT(plist::parse_xml(text), HasValue(Value("x")));
}

// Covers four layers: XML syntax, the nesting of plist elements, keys paired with values, and the
// text of scalars. The integer limits are lopsided: 2^127 is refused here, while the same digits
// behind a minus sign are accepted in ReadsEachForm.
TEST(XmlReader, RefusesMalformedDocuments) {
  const struct {
    const char* name;
    std::string text;
    // Matched as a substring, so a case may give only the part of the message it cares about, with
    // or without the line number.
    std::string error;
  } cases[] = {
      {"not XML", "hello", "syntax error at line 1"},
      {"empty input", "", "no element found at line 1"},
      {"mismatched tag", in_plist("<array></dict>"), "mismatched tag at line 1"},
      {"junk after the document", in_plist("<true/>") + "<plist/>", "junk after document element at line 1"},
      {"root is not plist", "<dict/>", "the root element is <dict>, not <plist> at line 1"},
      {"no value", in_plist(""), "the <plist> element holds no value"},
      {"two values", in_plist("<true/><false/>"), "<plist> holds more than one value at line 1"},
      {"unknown element", in_plist("<null/>"), "unknown element <null> at line 1"},
      {"plist inside a value", in_plist("<array><plist/></array>"), "<plist> inside another element"},
      {"key in an array", in_plist("<array><key>a</key></array>"), "<key> inside <array>"},
      {"value without a key", in_plist("<dict><string>x</string></dict>"), "<string> in a <dict> without a <key>"},
      {"key without a value", in_plist("<dict><key>a</key></dict>"), "the key \"a\" has no value"},
      {"two keys in a row", in_plist("<dict><key>a</key><key>b</key><true/></dict>"), "the key \"a\" has no value"},
      {"text in a dict", in_plist("<dict>x</dict>"), "text inside <dict>"},
      {"text in plist", "<plist>x<true/></plist>", "text inside <plist>"},
      {"element in a string", in_plist("<string><true/></string>"), "<true> inside <string>"},
      {"text in true", in_plist("<true>yes</true>"), "text inside <true>"},
      {"integer with letters", in_plist("<integer>12a</integer>"), "<integer> \"12a\" is not an integer"},
      {"empty integer", in_plist("<integer></integer>"), "<integer> \"\" is not an integer"},
      {"integer with a point", in_plist("<integer>1.5</integer>"), "<integer> \"1.5\" is not an integer"},
      {"integer with spaces", in_plist("<integer> 5</integer>"), "is not an integer"},
      {"bare sign", in_plist("<integer>-</integer>"), "is not an integer"},
      {"bare hex prefix", in_plist("<integer>0x</integer>"), "is not an integer"},
      {"integer of 2^127", in_plist("<integer>170141183460469231731687303715884105728</integer>"), "is out of range"},
      {"integer below -2^127", in_plist("<integer>-170141183460469231731687303715884105729</integer>"),
       "is out of range"},
      {"real with letters", in_plist("<real>abc</real>"), "<real> \"abc\" is not a number"},
      {"empty real", in_plist("<real></real>"), "<real> \"\" is not a number"},
      {"real with two signs", in_plist("<real>+-1</real>"), "is not a number"},
      {"real out of range", in_plist("<real>1e400</real>"), "<real> \"1e400\" is out of range"},
      {"real with trailing text", in_plist("<real>1.5x</real>"), "is not a number"},
      {"month 13", in_plist("<date>2025-13-01T00:00:00Z</date>"), "is not a date of the form YYYY-MM-DDTHH:MM:SSZ"},
      {"space for T", in_plist("<date>2025-03-01 08:05:09Z</date>"), "is not a date"},
      {"no Z", in_plist("<date>2025-03-01T08:05:09</date>"), "is not a date"},
      {"empty fraction", in_plist("<date>2025-03-01T08:05:09.Z</date>"), "is not a date"},
      {"bad fraction", in_plist("<date>2025-03-01T08:05:09.5xZ</date>"), "is not a date"},
      {"short date", in_plist("<date>2025-03-01</date>"), "is not a date"},
      {"bad base64", in_plist("<data>!!!</data>"), "<data> is not valid base64"},
      {"error on its line", "<plist>\n<array>\n<nope/>\n</array>\n</plist>", "unknown element <nope> at line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(plist::parse_xml(c.text), FailsWith(HasSubstr(c.error)));
  }
}

TEST(XmlReader, RefusesEntityTricks) {
  // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1,000 and d
  // 10,000, so the ten references in the string would expand to 100,000. The reader has to stop at
  // the declaration, before any expansion.
  const std::string laughs =
      "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
      in_plist("<string>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</string>");
  // The first four cases fail on the declaration itself, even where the body never refers to the
  // entity, as with the parameter entity. The last two declare nothing and fail on the reference.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"internal entity", "<!DOCTYPE plist [<!ENTITY a \"x\">]>" + in_plist("<string>&a;</string>"),
       "entity declarations are not allowed (\"a\")"},
      {"billion laughs", laughs, "entity declarations are not allowed"},
      {"external entity", "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + in_plist("<string>&e;</string>"),
       "entity declarations are not allowed (\"e\")"},
      {"parameter entity", "<!DOCTYPE plist [<!ENTITY % p \"x\">]>" + in_plist("<true/>"),
       "entity declarations are not allowed"},
      // With an external DTD that is never loaded, expat would skip an
      // unknown entity silently.
      {"undefined entity under the Apple DOCTYPE", std::string(apple_doctype) + in_plist("<string>&foo;</string>"),
       "undefined entity \"&foo;\""},
      {"undefined entity without a DTD", in_plist("<string>&foo;</string>"), "undefined entity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(plist::parse_xml(c.text), FailsWith(HasSubstr(c.error)));
  }
}

// Each case breaks a different UTF-8 rule: 0xFF starts no sequence, C0 AF spells a slash in two
// bytes, ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and E2 82 lacks its third byte.
TEST(XmlReader, RefusesInvalidUtf8) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"stray byte", in_plist("<string>a\xff</string>")},
      {"overlong slash", in_plist("<string>a\xc0\xaf</string>")},
      {"surrogate", in_plist("<string>a\xed\xa0\x80</string>")},
      {"beyond U+10FFFF", in_plist("<string>a\xf4\x90\x80\x80</string>")},
      {"cut sequence", in_plist("<string>a\xe2\x82</string>")},
      {"in a key", in_plist("<dict><key>\xe9</key><true/></dict>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(plist::parse_xml(c.text), FailsWith(HasSubstr("not well-formed (invalid token) at line 1")));
  }
  // The declared encoding does not change how the bytes are read.
  EXPECT_THAT(plist::parse_xml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + in_plist("<string>\xe9</string>")),
              FailsWith(HasSubstr("invalid token")));
}

TEST(XmlReader, BoundsNesting) {
  // The limit is inclusive: 512 nested arrays are read and the 513th is refused.
  EXPECT_THAT(plist::parse_xml(nested_arrays(plist::max_depth)), HasValue());
  EXPECT_THAT(plist::parse_xml(nested_arrays(plist::max_depth + 1)),
              FailsWith(HasSubstr("containers nested deeper than 512 levels")));
  // Closing containers gives the levels back.
  const std::string deep = arrays(plist::max_depth - 1);
  // The outer array plus max_depth - 1 inner ones just reaches the limit. Three such siblings pass
  // only if every closing tag lowers the count; a count that merely grew would fail in the second
  // one.
  EXPECT_THAT(plist::parse_xml(in_plist("<array>" + deep + deep + deep + "</array>")), HasValue());
}

// Every prefix cut before the end of </plist> fails cleanly, and every byte
// replaced in turn either fails cleanly or gives a value that survives a
// round trip.
TEST(XmlReader, TruncationAndCorruptionSweeps) {
  const std::string good = test_support::read_file(test_support::fixture("plist/nested.xml"));
  // The sweeps mean something only if the untouched file parses, so the test stops here when it
  // does not.
  ASSERT_THAT(plist::parse_xml(good), HasValue());
  // The 8 is the length of "</plist>", so end lies just past the root. Longer prefixes are left
  // out because they lose at most what follows the root and may still be complete documents.
  const std::size_t end = good.rfind("</plist>") + 8;
  for (std::size_t n = 0; n < end; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(plist::parse_xml(std::string_view(good).substr(0, n)).has_value());
  }
  // Proves that the sweep reached the error branch at all; without it, a reader that accepted
  // every altered file could pass as long as its values survived the round trip.
  std::size_t failures = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Three characters with a meaning in XML, one plain letter, one byte that is invalid in UTF-8,
    // and NUL.
    for (char c : {'<', '>', '&', 'x', '\xff', '\0'}) {
      SCOPED_TRACE(testing::Message() << "byte " << i << " = " << int(c));
      // A fresh copy for each try, so that one byte at most differs from the fixture.
      std::string bad = good;
      bad[i] = c;
      const auto parsed = plist::parse_xml(bad);
      if (!parsed) {
        ++failures;
        EXPECT_FALSE(parsed.error().message.empty());
        continue;
      }
      // A changed letter inside a string may still give a valid document, so success is allowed
      // here. What is checked is that the writer and the reader agree on the resulting value.
      EXPECT_THAT(plist::parse_xml(plist::write_xml(*parsed)), HasValue(*parsed));
    }
  }
  EXPECT_GT(failures, 0u);
}

// Fixes the layout byte for byte: one tab per level, though none for the outermost value, short
// tags for empty containers, but an open and close pair for an empty string.
TEST(XmlWriter, WritesTheAppleLayout) {
  const Value value = Dictionary{
      {"a", Array{true, Dictionary{}, Array{}}},
      {"b", ""},
      {"c & d", "<x>"},
      {"n", Dictionary{{"i", -3}, {"r", 2.0}}},
  };
  EXPECT_EQ(plist::write_xml(value),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(apple_doctype) +
                "<plist version=\"1.0\">\n"
                "<dict>\n"
                "\t<key>a</key>\n"
                "\t<array>\n"
                "\t\t<true/>\n"
                "\t\t<dict/>\n"
                "\t\t<array/>\n"
                "\t</array>\n"
                "\t<key>b</key>\n"
                "\t<string></string>\n"
                "\t<key>c &amp; d</key>\n"
                "\t<string>&lt;x&gt;</string>\n"
                "\t<key>n</key>\n"
                "\t<dict>\n"
                "\t\t<key>i</key>\n"
                "\t\t<integer>-3</integer>\n"
                "\t\t<key>r</key>\n"
                "\t\t<real>2.0</real>\n"
                "\t</dict>\n"
                "</dict>\n"
                "</plist>\n");
}

// Cuts the header and the closing root tag off the written document, so the scalar table can list
// just the element and its line feed.
std::string body_of(const Value& v) {
  const std::string xml = plist::write_xml(v);
  // The 22 is the length of the root's opening tag with its line feed, so start is the first byte
  // of the value.
  const auto start = xml.find("<plist version=\"1.0\">\n") + 22;
  // The 9 drops "</plist>" and the line feed after it.
  return xml.substr(start, xml.size() - start - 9);
}

TEST(XmlWriter, WritesScalars) {
  // Built as -max - 1, because negating 2^127 directly would need a value that Int128 cannot hold.
  const Int128 i128_min = -static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1) - 1;
  // Dates are written in whole seconds, rounded towards the past: half a second after 23:59:58
  // stays 58, also before 1970. 1e12 seconds is over 31,000 years, hence the clamping at both
  // ends. The carriage return becomes &#13; because an XML parser turns a raw CR LF into a single
  // line feed.
  const struct {
    const char* name;
    Value value;
    std::string body;
  } cases[] = {
      {"nan", std::nan(""), "<real>nan</real>\n"},
      {"infinity", HUGE_VAL, "<real>+infinity</real>\n"},
      {"minus infinity", -HUGE_VAL, "<real>-infinity</real>\n"},
      {"shortest form", 0.1, "<real>0.1</real>\n"},
      {"exponent form", 1e16, "<real>1e16</real>\n"},
      {"negative zero", -0.0, "<real>-0.0</real>\n"},
      {"smallest 128-bit integer", Integer{i128_min}, "<integer>-170141183460469231731687303715884105728</integer>\n"},
      {"uid", plist::Uid{42}, "<dict>\n\t<key>CF$UID</key>\n\t<integer>42</integer>\n</dict>\n"},
      {"date floored", date_at("2025-03-01T08:05:09Z", 0.75), "<date>2025-03-01T08:05:09Z</date>\n"},
      {"date before 1970 floored to the past", date_at("1969-12-31T23:59:58Z", 0.5),
       "<date>1969-12-31T23:59:58Z</date>\n"},
      {"year 10000 clamped", Date{1e12}, "<date>9999-12-31T23:59:59Z</date>\n"},
      {"negative year clamped", Date{-1e12}, "<date>0000-01-01T00:00:00Z</date>\n"},
      {"nan date as the epoch", Date{std::nan("")}, "<date>2001-01-01T00:00:00Z</date>\n"},
      {"carriage return kept", "a\r\nb", "<string>a&#13;\nb</string>\n"},
      {"empty data", plist::Data{}, "<data>\n</data>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_of(c.value), c.body);
  }
}

// A Uid is left out because it is written as a CF$UID dictionary and comes back as a dictionary,
// which is the form listed here.
TEST(XmlWriter, RoundTrips) {
  // 2^100, well beyond 64 bits, to send both signs through the 128-bit path.
  const Int128 big = static_cast<Int128>(1) << 100;
  // Includes the smallest and the largest finite positive double, where too few digits would
  // change the value. Data(200, 0xAB) is 200 equal bytes; with braces it would be just two bytes.
  const Value values[] = {
      Dictionary{{"z", 1}, {"a", 2}, {"m", Array{Dictionary{{"k", "v"}}}}},
      Integer{-big},
      Integer{big},
      std::nan(""),
      -HUGE_VAL,
      -0.0,
      4.9e-324,
      1.7976931348623157e308,
      "a\r\nb\rc\td",
      "caf\u00e9 \U0001F389",
      date_at("1900-01-01T00:00:00Z"),
      plist::Data(200, 0xAB),
      Dictionary{{"CF$UID", 7}},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(plist::write_xml(v));
    EXPECT_THAT(plist::parse_xml(plist::write_xml(v)), HasValue(v));
  }
}

TEST(XmlWriter, CheckedFormRefusesWhatWouldNotReadBack) {
  const struct {
    const char* name;
    Value value;
    // The empty string marks acceptance and steers the loop below, so a refusal case must give
    // some text.
    std::string error;  // empty: accepted
  } cases[] = {
      {"tab, line feed, carriage return", "\t\n\r", ""},
      {"control character", Array{"a\x01"}, "a string holds characters that XML cannot carry"},
      {"NUL in a key", Dictionary{{std::string("k\0", 2), 1}}, "a key holds characters that XML cannot carry"},
      {"invalid UTF-8", "\xff", "a string holds characters"},
      {"U+FFFE", "\xef\xbf\xbe", "a string holds characters"},
      {"U+FFFD is fine", "\xef\xbf\xbd", ""},
      {"date past 9999", Dictionary{{"d", Date{1e12}}}, "has no text form"},
      {"nan date", Date{std::nan("")}, "has no text form"},
      {"last second of 9999", date_at("9999-12-31T23:59:59Z", 0.5), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // write_xml would clamp an odd date without complaint; the checked form reports it instead.
    const auto written = plist::write_xml_checked(c.value);
    if (c.error.empty()) {
      // An accepted value must give the same text as write_xml, so the check adds refusals and
      // never changes the output.
      EXPECT_THAT(written, HasValue(plist::write_xml(c.value)));
      // Asks only that the text parses, not for an equal value: 9999-12-31T23:59:59.5 is accepted
      // although its half second is lost.
      EXPECT_THAT(plist::parse_xml(*written), HasValue());
    } else {
      EXPECT_THAT(written, FailsWith(HasSubstr(c.error)));
    }
  }
}

}  // namespace
