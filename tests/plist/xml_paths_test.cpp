// The quick XML path against the expat reader: what the quick path reads it
// reads as expat does, and what it is unsure of it leaves to expat.
#include "plist/xml_reader_internal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/plist/plist_printer.h"

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;
using plist::internal::parse_xml_expat;
using plist::internal::parse_xml_fast;

// The usual opening of an XML property list. Cases that test a missing or different opening spell
// out their whole text instead.
constexpr std::string_view header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Puts the body inside a plist root with a newline on either side, so every case built this way
// also has white space around its value. An empty body gives a root with no value.
std::string in_plist(std::string_view body) {
  return std::string(header) + "<plist version=\"1.0\">\n" + std::string(body) + "\n</plist>\n";
}

// Every text here must be accepted by both readers and give equal values. That matters where a
// rule could be read in two ways, such as a key that appears twice: equality covers entry order as
// well, so both readers must keep the same value in the same place.
TEST(XmlPaths, QuickPathReadsWhatExpatReads) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"every element",
       in_plist("<dict>\n\t<key>a</key>\n\t<array>\n\t\t<true/>\n\t\t<false></false>\n\t\t<integer>-0x10</integer>\n"
                "\t\t<real>1e-7</real>\n\t\t<date>2025-03-01T08:05:09.75Z</date>\n\t\t<data>\n\t\tAAEC\n\t\tAw==\n"
                "\t\t</data>\n\t\t<string/>\n\t\t<dict/>\n\t\t<array/>\n\t</array>\n</dict>")},
      {"references", in_plist("<string>&amp;&lt;&gt;&quot;&apos;&#233;&#13;&#x1F600;&#9;</string>")},
      {"references in a key", in_plist("<dict><key>a&amp;b&#x41;</key><true/></dict>")},
      {"UTF-8 of each length", in_plist("<string>\xc3\xa9\xe2\x82\xac\xef\xbf\xbd\xf0\x9f\x98\x80</string>")},
      {"a lone bracket and brackets", in_plist("<string>a > b ]] ]></string>")},
      {"repeated key", in_plist("<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
                                "<key>a</key><integer>3</integer></dict>")},
      {"empty key", in_plist("<dict><key/><string>x</string><key></key><string>y</string></dict>")},
      {"no header", "<plist><array><string>x</string></array></plist>"},
      {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><true/></plist>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto quick = parse_xml_fast(c.text);
    const auto expat = parse_xml_expat(c.text);
    // Expat is checked first, so a mistake in the test text itself shows up with its error
    // message. Both checks must stop the test, since the comparison below reads the two results.
    ASSERT_TRUE(expat.has_value()) << expat.error().message;
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(*quick, *expat);
  }
}

// An empty result from the quick path means only that it did not read the text, not that the text
// is wrong. The first group is valid: &#0000065; is a plain A written with extra zeros. In the
// second group the bytes C0 80 are a two-byte spelling of NUL, ED A0 80 encodes the surrogate
// U+D800, and F4 90 80 80 is U+110000, one past the last code point.
TEST(XmlPaths, QuickPathLeavesTheRestToExpat) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      // Expat reads these, with rules the quick path does not repeat.
      {"carriage return", in_plist("<string>a\r\nb</string>")},
      {"carriage return between elements", in_plist("<array>\r\n<true/></array>")},
      {"comment", in_plist("<array><!-- c --><true/></array>")},
      {"CDATA", in_plist("<string><![CDATA[<b>]]></string>")},
      {"attribute", in_plist("<string id=\"1\">x</string>")},
      {"space in a tag", in_plist("<string >x</string >")},
      {"single-quoted declaration", "<?xml version='1.0'?><plist><true/></plist>"},
      {"byte order mark", "\xef\xbb\xbf<plist><true/></plist>"},
      {"long character reference", in_plist("<string>&#0000065;</string>")},
      {"delete character", in_plist("<string>a\x7f</string>")},
      // Expat or the reader refuse these.
      {"end of CDATA in text", in_plist("<string>a]]>b</string>")},
      {"control character", in_plist("<string>a\x01</string>")},
      {"reference to NUL", in_plist("<string>&#0;</string>")},
      {"reference to a surrogate", in_plist("<string>&#xD800;</string>")},
      {"capital X reference", in_plist("<string>&#X41;</string>")},
      {"undefined entity", in_plist("<string>&nbsp;</string>")},
      {"bare ampersand", in_plist("<string>a & b</string>")},
      {"overlong UTF-8", in_plist("<string>\xc0\x80</string>")},
      {"encoded surrogate", in_plist("<string>\xed\xa0\x80</string>")},
      {"U+FFFE", in_plist("<string>\xef\xbf\xbe</string>")},
      {"cut UTF-8", in_plist("<string>\xe2\x82</string>")},
      {"beyond U+10FFFF", in_plist("<string>\xf4\x90\x80\x80</string>")},
      {"mismatched end tag", in_plist("<string>x</key>")},
      {"unknown element", in_plist("<strings>x</strings>")},
      {"element inside a string", in_plist("<string><true/></string>")},
      {"text inside true", in_plist("<true>x</true>")},
      {"text inside a dict", in_plist("<dict>x</dict>")},
      {"key without a value", in_plist("<dict><key>a</key></dict>")},
      {"value without a key", in_plist("<dict><true/></dict>")},
      {"key in an array", in_plist("<array><key>a</key></array>")},
      {"two values", in_plist("<true/><false/>")},
      {"no value", in_plist("")},
      {"nested plist", in_plist("<plist><true/></plist>")},
      {"bad integer", in_plist("<integer>1x</integer>")},
      {"bad date", in_plist("<date>2025-13-01T00:00:00Z</date>")},
      {"bad data", in_plist("<data>!!</data>")},
      {"junk after the root", in_plist("<true/>") + "x"},
      {"unclosed", std::string(header) + "<plist><array><true/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the quick path runs here. If it accepted one of these texts, its answer could differ
    // from expat's, and the result would then depend on which reader was used.
    EXPECT_FALSE(parse_xml_fast(c.text).has_value());
  }
}

// Both readers must stop at the same depth. If the quick path went deeper, a text would be
// accepted or refused depending on the path it took.
TEST(XmlPaths, DepthLimitIsTheSame) {
  // Builds arrays inside one another with nothing in the innermost; depth 2 gives a plist holding
  // an array that holds an empty array.
  const auto nested = [](std::size_t depth) {
    std::string s = "<plist>";
    for (std::size_t i = 0; i < depth; ++i) s += "<array>";
    for (std::size_t i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>";
  };
  // Exactly max_depth arrays still pass, so the plist element around them does not use up a level.
  EXPECT_TRUE(parse_xml_fast(nested(plist::max_depth)).has_value());
  EXPECT_TRUE(parse_xml_expat(nested(plist::max_depth)).has_value());
  // One array more must fail in both readers, which pins the limit from both sides.
  EXPECT_FALSE(parse_xml_fast(nested(plist::max_depth + 1)).has_value());
  EXPECT_FALSE(parse_xml_expat(nested(plist::max_depth + 1)).has_value());
}

}  // namespace
