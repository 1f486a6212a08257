/*
 * Checks the outline that RefTable builds from an accessibility tree, together with the refs it
 * hands out and the clipping of long text. Trees are written as JSON node lists, wrapped by
 * ax_tree and passed to render, whose second argument hides typed values. A RefTable keeps its
 * refs from one render to the next, so several tests depend on the order of their calls on the
 * same table. Expected outlines are compared as exact text where they are short, and by size,
 * ending and notice where the page is too long to show whole.
 */
#include "browser/page_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

namespace tarn::browser {
namespace {

namespace json = tarn_core::json;

// `nodes` is a comma-separated run of objects without the surrounding brackets. It goes in as a
// format argument, so its own braces are not read by fmt; only the doubled ones in the pattern are
// escapes. Text that does not parse marks the test as failed and prints the nodes, but the test
// goes on with a default value.
json::Value ax_tree(std::string_view nodes) {
  auto value = json::parse(fmt::format(R"({{"nodes":[{}]}})", nodes));
  EXPECT_TRUE(value) << nodes;
  return value ? *value : json::Value();
}

// Nodes out of document order, as the engine gives them.
constexpr std::string_view kForm = R"(
  {"nodeId":"5","parentId":"1","role":{"value":"textbox"},"name":{"value":"Search"},"value":{"value":"secret words"},
   "backendDOMNodeId":50,"properties":[{"name":"focused","value":{"value":true}},{"name":"required","value":{"value":false}}]},
  {"nodeId":"1","role":{"value":"RootWebArea"},"name":{"value":"Shop"},"childIds":["2","9","5","6","7","8","10","11","14","404"]},
  {"nodeId":"2","parentId":"1","role":{"value":"heading"},"name":{"value":"  Deals   of\n the   day "},"childIds":["3"],
   "properties":[{"name":"level","value":{"value":2}}]},
  {"nodeId":"3","parentId":"2","role":{"value":"StaticText"},"name":{"value":"Deals of the day"}},
  {"nodeId":"9","parentId":"1","role":{"value":"heading"},"name":{"value":""},"childIds":["12"]},
  {"nodeId":"12","parentId":"9","role":{"value":"StaticText"},"name":{"value":"under a nameless heading"}},
  {"nodeId":"6","parentId":"1","role":{"value":"button"},"name":{"value":""},"backendDOMNodeId":60},
  {"nodeId":"7","parentId":"1","role":{"value":"checkbox"},"name":{"value":"Gift"},"backendDOMNodeId":70,
   "properties":[{"name":"checked","value":{"value":"mixed"}}]},
  {"nodeId":"8","parentId":"1","role":{"value":"checkbox"},"name":{"value":"Fast"},"backendDOMNodeId":80,
   "properties":[{"name":"checked","value":{"value":"false"}}]},
  {"nodeId":"10","parentId":"1","role":{"value":"treeitem"},"name":{"value":"Folder"},"backendDOMNodeId":100,
   "properties":[{"name":"expanded","value":{"value":false}}]},
  {"nodeId":"11","parentId":"1","role":{"value":"slider"},"name":{"value":"Volume"},"value":{"value":7},"backendDOMNodeId":110},
  {"nodeId":"14","parentId":"1","role":{"value":"listitem"},"childIds":["15","17"]},
  {"nodeId":"15","parentId":"14","role":{"value":"ListMarker"},"name":{"value":"1."},"childIds":["16"]},
  {"nodeId":"16","parentId":"15","role":{"value":"StaticText"},"name":{"value":"1."}},
  {"nodeId":"17","parentId":"14","role":{"value":"link"},"name":{"value":"Next"},"backendDOMNodeId":170},
  {"nodeId":"13","parentId":"1","ignored":true,"role":{"value":"link"},"name":{"value":"hidden"},"backendDOMNodeId":130}
)";

// A list's bullets and numbers get no line, nor do the texts in them.
TEST(PageSnapshot, TheOutlineShowsWhatCanBeReadAndRefsWhatCanBeUsed) {
  RefTable refs;
  const RenderedOutline outline = refs.render(ax_tree(kForm), false);
  EXPECT_FALSE(outline.cut_short);
  // Lines follow the childIds of node 1, not the order of the array, so node 2 comes first though
  // 5 is written before it. Text 3 gets no line because it repeats its heading once the spaces are
  // collapsed, while text 12 does, as its heading 9 has no name. Id 404 matches no node and is
  // passed over, and the list item adds neither a line nor an indent around its link. `checked` of
  // false is left out, yet `expanded` of false is shown.
  EXPECT_EQ(outline.text,
            "- heading \"Deals of the day\" [level=2]\n"
            "- text \"under a nameless heading\"\n"
            "- textbox \"Search\" [ref=e1] [focused] value=\"secret words\"\n"
            "- button [ref=e2]\n"
            "- checkbox \"Gift\" [ref=e3] [checked=mixed]\n"
            "- checkbox \"Fast\" [ref=e4]\n"
            "- treeitem \"Folder\" [ref=e5] [expanded=false]\n"
            "- slider \"Volume\" [ref=e6] value=\"7\"\n"
            "- link \"Next\" [ref=e7]\n");
  EXPECT_EQ(refs.name_of("e1"), "Search");
  // The button still has a ref, but its name is empty, and an empty name reads as no name.
  EXPECT_EQ(refs.name_of("e2"), std::nullopt);

  // The same elements keep their refs; values the person typed are hidden, a slider's is not.
  const RenderedOutline hidden = refs.render(ax_tree(kForm), true);
  // Node 50 is still e1 in this second render, since the table has already seen its
  // backendDOMNodeId.
  EXPECT_NE(hidden.text.find("- textbox \"Search\" [ref=e1] [focused] value=[hidden]\n"), std::string::npos);
  EXPECT_NE(hidden.text.find("- slider \"Volume\" [ref=e6] value=\"7\"\n"), std::string::npos);
  // One field per role that takes typing. Both checks are needed: the mark must be there, and the
  // words must not turn up anywhere else in the outline.
  for (std::string_view role : {"textbox", "searchbox", "combobox", "spinbutton"}) {
    const RenderedOutline typed = refs.render(
        ax_tree(fmt::format(R"({{"nodeId":"1","role":{{"value":"{}"}},"name":{{"value":"Field"}},)"
                            R"("value":{{"value":"typed words"}},"backendDOMNodeId":90}})",
                            role)),
        true);
    EXPECT_NE(typed.text.find("value=[hidden]"), std::string::npos) << role << ": " << typed.text;
    EXPECT_EQ(typed.text.find("typed words"), std::string::npos) << role << ": " << typed.text;
  }

  refs.reset();
  // Node 70 was e3 before the reset. Getting e1 now shows that both the numbering and the known
  // elements were dropped.
  EXPECT_NE(refs.render(ax_tree(R"({"nodeId":"1","role":{"value":"link"},"name":{"value":"a"},"backendDOMNodeId":70})"), false)
                .text.find("[ref=e1]"),
            std::string::npos);
}

TEST(PageSnapshot, RefsAreReadLeniently) {
  RefTable refs;
  // Seven buttons get e1 to e7 in child order while their DOM ids run from 2 to 8, so e7 must
  // resolve to 8 and a mix-up of the two numbers would show.
  refs.render(ax_tree(R"({"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3","4","5","6","7","8"]},
    {"nodeId":"2","role":{"value":"button"},"backendDOMNodeId":2},{"nodeId":"3","role":{"value":"button"},"backendDOMNodeId":3},
    {"nodeId":"4","role":{"value":"button"},"backendDOMNodeId":4},{"nodeId":"5","role":{"value":"button"},"backendDOMNodeId":5},
    {"nodeId":"6","role":{"value":"button"},"backendDOMNodeId":6},{"nodeId":"7","role":{"value":"button"},"backendDOMNodeId":7},
    {"nodeId":"8","role":{"value":"button"},"backendDOMNodeId":8})"),
              false);
  // Outer spaces, leading @ signs, a plus sign and leading zeros are all let through.
  for (std::string_view ref : {"e7", " @e7 ", "@@e7", "e+7", "e007"}) {
    auto node = refs.resolve_ref(ref);
    ASSERT_TRUE(node) << ref;
    EXPECT_EQ(*node, 8) << ref;
  }
  // e8 is one past the last ref given out. 4294967296 is 2 to the power 32, which would wrap to 0
  // if it were squeezed into 32 bits. The capital E and the bare number show that the lower-case
  // letter is required.
  for (std::string_view ref : {"E7", "e", "e-1", "e4294967296", "e8", "e7x", "7"}) {
    auto node = refs.resolve_ref(ref);
    ASSERT_FALSE(node) << ref;
    // The message quotes the ref just as it was given, before any trimming.
    EXPECT_EQ(node.error().message, fmt::format("no element has the ref {}; take a new snapshot", ref));
  }
}

TEST(PageSnapshot, LongNamesAreClippedAndALongPageIsCutAtAWholeLine) {
  // The ellipsis comes on top of the limit: 200 letters become 160 and the mark.
  EXPECT_EQ(clip_text(std::string(200, 'a'), 160), std::string(160, 'a') + "\u2026");
  // Runs of white space shrink to one space and the ends are trimmed.
  EXPECT_EQ(clip_text(" a \n\t b  ", 160), "a b");

  std::string nodes = R"({"nodeId":"root","role":{"value":"RootWebArea"},"childIds":[)";
  // The first id takes no comma, so the list reads "n0","n1" and so on.
  for (int i = 0; i < 2000; ++i) nodes += fmt::format("{}\"n{}\"", i ? "," : "", i);
  nodes += "]}";
  for (int i = 0; i < 2000; ++i) {
    // Each node brings its own leading comma, which joins it to the root object before it.
    nodes += fmt::format(R"(,{{"nodeId":"n{}","role":{{"value":"link"}},"name":{{"value":"item number {}"}},"backendDOMNodeId":{}}})",
                         i, i, 1000 + i);
  }
  RefTable refs;
  const RenderedOutline outline = refs.render(ax_tree(nodes), false);
  EXPECT_TRUE(outline.cut_short);
  const std::string notice = "(snapshot cut short: the page has more; scroll to see the rest)\n";
  ASSERT_TRUE(outline.text.ends_with(notice));
  const std::string shown = outline.text.substr(0, outline.text.size() - notice.size());
  // The limit holds for the outline alone; the notice is added beyond it.
  EXPECT_LE(shown.size(), kOutlineLimit);
  // The longest line here, the one for item 1999, takes 38 bytes with its newline. Less than 60
  // bytes left unused therefore means that the cut came close to the limit.
  EXPECT_GT(shown.size(), kOutlineLimit - 60);
  // Link lines end in the bracket of their ref, so this ending shows that no line was broken.
  EXPECT_TRUE(shown.ends_with("]\n"));

  // An empty tree gives no text and no notice.
  EXPECT_EQ(refs.render(ax_tree(""), false).text, "");
  // The parent "0" is not in the tree, and the node is not taken for a root in its place.
  EXPECT_EQ(refs.render(ax_tree(R"({"nodeId":"1","parentId":"0","role":{"value":"button"}})"), false).text, "");
}

// words(3, "b") gives "b0 b1 b2". The number in each word lets a test rebuild a kept text from
// nothing but its word count.
std::string words(int count, std::string_view stem) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format("{}{}{}", i ? " " : "", stem, i);
  return out;
}

// A page's text is shown whole while the outline has room; names stay clipped.
TEST(PageSnapshot, ThePageTextIsShownWholeWithinTheOutlineLimit) {
  // 2,289 characters, far over the 160 allowed for a name, so a text clipped like a name would
  // show.
  const std::string paragraph = words(300, "word");
  const std::string title = words(40, "title");
  const std::string tree = fmt::format(R"(
    {{"nodeId":"1","role":{{"value":"RootWebArea"}},"childIds":["2","4"]}},
    {{"nodeId":"2","parentId":"1","role":{{"value":"paragraph"}},"childIds":["3"]}},
    {{"nodeId":"3","parentId":"2","role":{{"value":"StaticText"}},"name":{{"value":"{}"}}}},
    {{"nodeId":"4","parentId":"1","role":{{"value":"heading"}},"name":{{"value":"{}"}},"childIds":["5"]}},
    {{"nodeId":"5","parentId":"4","role":{{"value":"StaticText"}},"name":{{"value":"{}"}}}})",
                                       paragraph, title, title);
  RefTable refs;
  const RenderedOutline outline = refs.render(ax_tree(tree), false);
  EXPECT_FALSE(outline.cut_short);
  // The title has 309 characters, and cutting at 160 falls inside title21, leaving "ti" of it. The
  // clipped heading no longer says all that its text says, so the text is kept below it, indented
  // and whole.
  EXPECT_EQ(outline.text, fmt::format("- text \"{}\"\n- heading \"{}\u2026\"\n  - text \"{}\"\n", paragraph,
                                      title.substr(0, 160), title));

  // Texts past the limit: the last one shown holds the words that fit.
  std::string nodes = R"({"nodeId":"root","role":{"value":"RootWebArea"},"childIds":["a","b","c"]})";
  // Each text is 22,889 characters long. The first fits and the limit falls inside the second, so
  // the third is not reached.
  for (const char* id : {"a", "b", "c"}) {
    nodes += fmt::format(R"(,{{"nodeId":"{}","role":{{"value":"StaticText"}},"name":{{"value":"{}"}}}})", id,
                         words(4000, id));
  }
  const RenderedOutline cut = refs.render(ax_tree(nodes), false);
  EXPECT_TRUE(cut.cut_short);
  const std::string notice = "(snapshot cut short: the page has more; scroll to see the rest)\n";
  ASSERT_TRUE(cut.text.ends_with(notice));
  const std::string shown = cut.text.substr(0, cut.text.size() - notice.size());
  EXPECT_LE(shown.size(), kOutlineLimit);
  EXPECT_GT(shown.size(), kOutlineLimit - 20);
  // The newline in the pattern ties the match to the start of a line.
  const std::size_t last = shown.rfind("\n- text \"");
  ASSERT_NE(last, std::string::npos);
  const std::string prefix = "\n- text \"", ending = "\u2026\"\n";
  ASSERT_TRUE(shown.ends_with(ending));
  // Whole words only: the last one shown is the one its count names.
  const std::string kept = shown.substr(last + prefix.size(), shown.size() - last - prefix.size() - ending.size());
  // One space between words, so two spaces mean three words.
  const std::size_t count = std::size_t(std::count(kept.begin(), kept.end(), ' ')) + 1;
  EXPECT_GT(count, 100u);
  // Had the cut split a word, say b123 into b12, the rebuilt text would differ at its end.
  EXPECT_EQ(kept, words(int(count), "b"));
}

}  // namespace
}  // namespace tarn::browser
