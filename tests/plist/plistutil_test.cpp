// Round trips through Debian's plistutil, an independent reader and writer
// of both forms. Skipped where the tool is not installed.
#include "plist/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/text.h"
#include "tests/plist/plist_printer.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_folder.h"

namespace {

using plist::Array;
using plist::Data;
using plist::Date;
using plist::Dictionary;
using plist::Uid;
using plist::Value;
using test_support::HasValue;

bool have_plistutil() { return std::system("command -v plistutil >/dev/null 2>&1") == 0; }

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Converts `in` to `format` ("bin" or "xml") with plistutil.
std::string convert(const test_support::TempFolder& dir, std::string_view in, const char* format) {
  write_bytes(dir / "in", in);
  const std::string command =
      "plistutil -i '" + (dir / "in").string() + "' -o '" + (dir / "out").string() + "' -f " + format;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test_support::read_file(dir / "out");
}

// An icon-state-like value with every kind plistutil keeps exactly: whole
// second dates, reals that its 17-digit form reads back the same.
Value sample(bool uid_as_dict) {
  const auto uid = [&](std::uint64_t n) -> Value {
    if (uid_as_dict) return Dictionary{{"CF$UID", n}};
    return Uid{n};
  };
  return Dictionary{
      {"buttonBar", Array{Dictionary{{"bundleIdentifier", "com.apple.mobilephone"}}, "com.apple.camera"}},
      {"iconLists",
       Array{Array{Dictionary{{"displayName", "Caf\u00e9 \U0001F389"},
                              {"listType", "folder"},
                              {"iconLists", Array{Array{"com.apple.calculator"}, Array{}}}},
                   Dictionary{{"elementType", "widget"}, {"gridSize", "medium"}, {"data", Data(100, 0x5A)}}},
             Array{}}},
      {"numbers", Array{0, -5, 255, 65536, INT64_MIN, UINT64_MAX, 0.5, -2.25, 0.1, 1e-7, true, false}},
      {"when", Date{762595509}},
      {"uid", uid(7)},
      {"empty", Dictionary{}},
  };
}

TEST(Plistutil, ReadsOurBinaryAndWeReadItsXml) {
  if (!have_plistutil()) GTEST_SKIP() << "plistutil is not installed";
  test_support::TempFolder dir;
  const auto binary = plist::write_binary(sample(false));
  const std::string xml = convert(dir, base::as_text(binary), "xml");
  // XML has no UID: it comes back as the CF$UID dictionary.
  EXPECT_THAT(plist::parse_xml(xml), HasValue(sample(true)));
}

TEST(Plistutil, ReadsOurXmlAndWeReadItsBinary) {
  if (!have_plistutil()) GTEST_SKIP() << "plistutil is not installed";
  test_support::TempFolder dir;
  const std::string binary = convert(dir, plist::write_xml(sample(false)), "bin");
  EXPECT_THAT(plist::parse_binary(base::as_bytes(binary)), HasValue(sample(true)));
}

}  // namespace
