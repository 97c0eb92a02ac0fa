// The read view's streamed bytes against the tree form that it replaced:
// the same document, byte for byte, in both styles.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/views.h"
#include "base/json_write.h"
#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using base::JsonStyle;
using test_support::HasValue;

// The tree form is told to replace invalid text. `write_view` takes no such argument, so it has to
// do the same by itself for the bytes to agree.
void expect_same_bytes(const app::ReadView& view) {
  for (const JsonStyle style : {JsonStyle::pretty, JsonStyle::compact}) {
    SCOPED_TRACE(style == JsonStyle::pretty ? "pretty" : "compact");
    const std::string tree = base::write_json(app::to_json(view), style, base::InvalidText::replaced);
    EXPECT_EQ(app::write_view(view, style), tree);
  }
}

// Texts a phone or a file could hand over: escapes, the edges of the
// control range, a character beyond the BMP, and ill-formed UTF-8 (a lone
// continuation byte, a cut sequence, an overlong form, a surrogate, a code
// point past U+10FFFF) that must come out as U+FFFD.
const std::vector<std::string> odd_texts = {
    "",
    "plain",
    "quote \" and \\ backslash",
    std::string("nul \0 inside", 12),
    "\x01\x08\x09\x0a\x0c\x0d\x1f\x7f",
    "emoji \xf0\x9f\x98\x80 and \xe2\x82\xac",
    "lone \x80 continuation",
    "cut \xe2\x82",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    "too high \xf4\x90\x80\x80",
    "\xff\xfe",
};

// Wraps round the twelve texts, so any index will do: odd(13) is odd(1), "plain".
const std::string& odd(std::size_t i) { return odd_texts[i % odd_texts.size()]; }

// Each optional member hangs on a different divisor of i, so the items mix present and absent
// members in many ways. Item 0 has all of them and item 1 has none.
core::ItemView generated_item(std::size_t i, core::Place place) {
  core::ItemView item;
  item.id = "com.example." + odd(i);
  // Runs through the values 0 to 5 in turn.
  item.kind = static_cast<core::ItemKind>(i % 6);
  item.name = odd(i + 1);
  if (i % 2 == 0) item.bundle_id = odd(i + 2);
  // Every third item has a host, but only every sixth gives it a second text: item 3 has the first
  // alone, item 6 has both.
  if (i % 3 == 0) item.host = core::HostApp{odd(i + 3), i % 6 == 0 ? std::optional<std::string>(odd(i + 4)) : std::nullopt};
  if (i % 4 == 0) item.widget_kind = odd(i + 5);
  if (i % 5 == 0) {
    item.elements.push_back(core::StackElementView{});  // an element with neither member: {}
    item.elements.push_back(core::StackElementView{core::HostApp{odd(i + 6), odd(i + 7)}, odd(i + 8)});
  }
  if (i % 7 == 0) item.widget_size = core::WidgetSize(odd(i + 9));
  // Item 0 has zero slots, which must still be told apart from no value. Items 8, 16 and so on
  // have 2^63, one more than a signed 64-bit integer holds, so a writer that went through a signed
  // type would show up.
  if (i % 8 == 0) item.slots = i == 0 ? 0 : std::uint64_t{1} << 63;
  item.place = std::move(place);
  return item;
}

app::ReadView generated_read(std::size_t item_count) {
  app::ReadView view;
  view.device = core::DeviceInfo{odd(0), core::Transport::network, odd(4), odd(5), odd(6), odd(7), odd(8)};
  view.lock_state = device::LockState::locked;
  view.fingerprint = std::string(64, 'a');
  view.read_at = "2026-01-02T03:04:05Z";
  for (std::size_t i = 0; i < 4; ++i) view.layout.dock.push_back(generated_item(i, core::DockPlace{i}));
  view.layout.pages.emplace_back();  // an empty page: []
  // Counts the pages made so far, so places number pages from 1 and slots from 0: item 0 goes to
  // page 1, slot 0, and item 24 to page 2, slot 0.
  std::size_t page = 1;
  for (std::size_t i = 0; i < item_count; ++i) {
    // Checked before an item is placed, not after, so a last page that is just full is not
    // followed by an empty one.
    if (view.layout.pages.back().size() == 24) {
      view.layout.pages.emplace_back();
      ++page;
    }
    // The page's size before the push is the slot that the item is about to take.
    core::ItemView item = generated_item(i, core::PagePlace{page, view.layout.pages.back().size()});
    // Items 0, 50, 100 and so on become folders with one page of three items and one empty page.
    // The inner items have no pages of their own, so folders nest one level deep.
    if (i % 50 == 0) {
      item.kind = core::ItemKind::folder;
      item.pages.emplace_back();
      for (std::size_t j = 0; j < 3; ++j)
        item.pages.back().push_back(generated_item(i + j, core::FolderPlace{odd(i + j), 0, j}));
      item.pages.emplace_back();
    }
    view.layout.pages.back().push_back(std::move(item));
  }
  // Every third entry has a kind with a text of its own, taken from indices 2, 5, 8 and 11, so
  // ill-formed bytes reach that member too.
  for (std::size_t i = 0; i < 40; ++i)
    view.library.push_back(app::LibraryApp{
        .id = odd(i), .name = odd(i + 1),
        .kind = i % 3 == 0 ? core::AppKind::user() : i % 3 == 1 ? core::AppKind::system() : core::AppKind::other(odd(i)),
        .placeholder = i % 2 == 0});
  // Odd entries name an item and even ones leave it out.
  for (std::size_t i = 0; i < 6; ++i)
    view.warnings.push_back(core::Issue{.code = core::IssueCode::duplicate_item, .severity = core::Severity::warning,
                                        .message = odd(i), .item = i % 2 ? std::optional<std::string>(odd(i)) : std::nullopt});
  return view;
}

class ReadViewStreamTest : public app_test::AppTest {};

TEST_F(ReadViewStreamTest, DemoReadMatchesTheTreeForm) {
  const app::AppContext context = demo();
  auto view = drive(app::read_layout_view(context, std::nullopt));
  ASSERT_THAT(view, HasValue());
  expect_same_bytes(*view);
}

TEST_F(ReadViewStreamTest, LargeLayoutWithOddTextsMatchesTheTreeForm) {
  const app::ReadView view = generated_read(2000);
  expect_same_bytes(view);
  // The replacement is really exercised: no ill-formed byte survives.
  const std::string written = app::write_view(view, JsonStyle::compact);
  // These are the UTF-8 bytes of U+FFFD. Equal output alone would not prove the replacement, since
  // both forms could let the same bad bytes through.
  EXPECT_NE(written.find("\xef\xbf\xbd"), std::string::npos);
  EXPECT_EQ(written.find("\xc0\xaf"), std::string::npos);
  // The parser rejects ill-formed UTF-8 inside strings, so this covers the odd texts that the
  // search above does not look for.
  EXPECT_TRUE(nlohmann::ordered_json::accept(written));
}

// No list has an entry and no optional member has been filled in here, the opposite end from the
// generated layout.
TEST_F(ReadViewStreamTest, EmptyViewMatchesTheTreeForm) { expect_same_bytes(app::ReadView{}); }

}  // namespace
