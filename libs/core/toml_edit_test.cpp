// The layout-keeping TOML editor on real-looking files: the lines it changes
// are the only bytes that differ.

#include "core/toml_edit.hpp"

#include <gtest/gtest.h>

namespace tarn_core::toml_edit {
namespace {

TEST(TomlEdit, SetsAValueInPlaceOrAfterTheTablesLastKey) {
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      // The value is replaced; its comment and the quoting around stay.
      {"[features]\nhooks = false # off for now\nother = 1\n", "[features]\nhooks = true # off for now\nother = 1\n"},
      // Added after the last key, before the comment and blank line that lead to the next table.
      {"[features]\na = 1\n\n# next\n[b]\nx = 2\n", "[features]\na = 1\nhooks = true\n\n# next\n[b]\nx = 2\n"},
      // A multi-line array and a multi-line string holding a header-like line are skipped over whole.
      {"[features]\nlist = [\n  1, # one\n  2,\n]\ntext = \"\"\"\n[b]\n\"\"\"\n[b]\n",
       "[features]\nlist = [\n  1, # one\n  2,\n]\ntext = \"\"\"\n[b]\n\"\"\"\nhooks = true\n[b]\n"},
      // A header written with blanks and quotes is still the same table; a file without a final line break.
      {"[ \"features\" ]\nx = 'a'", "[ \"features\" ]\nx = 'a'\nhooks = true\n"},
  };
  for (const Case& c : cases) {
    auto doc = Document::parse(c.before);
    ASSERT_TRUE(doc) << c.before;
    ASSERT_TRUE(doc->set_in_header_table({"features"}, "hooks", "true")) << c.before;
    EXPECT_EQ(doc->text(), c.after);
    EXPECT_EQ(doc->get_bool({"features", "hooks"}), true);
  }
}

TEST(TomlEdit, AppendsAndRemovesTablesWithQuotedKeys) {
  const std::string user = "# mine\nmodel = \"x\"\n\n[profiles.fast]\ntools = { web = true }\n";
  auto doc = Document::parse(user);
  ASSERT_TRUE(doc);
  const KeyPath record{"hooks", "state", "/h/hooks.json:stop:0:0"};
  ASSERT_TRUE(doc->append_table(record, "trusted_hash = \"sha256:1\"\n"));
  EXPECT_EQ(doc->text(), user + "\n[hooks.state.\"/h/hooks.json:stop:0:0\"]\ntrusted_hash = \"sha256:1\"\n");
  EXPECT_EQ(doc->kind({"hooks"}), NodeKind::OtherTable);
  EXPECT_EQ(doc->kind(record), NodeKind::HeaderTable);
  EXPECT_EQ(doc->kind({"profiles", "fast", "tools"}), NodeKind::InlineTable);
  EXPECT_EQ(doc->get_string({"hooks", "state", "/h/hooks.json:stop:0:0", "trusted_hash"}), "sha256:1");
  EXPECT_EQ(doc->remove_header_table(record), "trusted_hash = \"sha256:1\"\n");
  EXPECT_EQ(doc->text(), user);
}

TEST(TomlEdit, RefusesAnEditThatWouldBreakTheFile) {
  EXPECT_FALSE(Document::parse("model = \n"));
  // hooks.state made by dotted keys cannot take a [hooks.state."k"] header.
  auto doc = Document::parse("[hooks]\nstate.k.trusted_hash = \"a\"\n");
  ASSERT_TRUE(doc);
  const std::string before = doc->text();
  EXPECT_FALSE(doc->append_table({"hooks", "state", "k"}, "trusted_hash = \"b\"\n"));
  EXPECT_EQ(doc->text(), before);
  EXPECT_FALSE(doc->set_in_header_table({"absent"}, "x", "1"));
}

TEST(TomlEdit, GivesInlineAndDottedTablesAHeaderOfTheirOwn) {
  struct Case {
    KeyPath table;
    std::string before;
    std::string after;
  } cases[] = {
      // An inline table's entries become its lines; its comment stays on the header.
      {{"features"}, "model = \"x\"\nfeatures = { codex_hooks = true, 'a,b' = [1, 2] } # mine\n\n[other]\nk = 1\n",
       "model = \"x\"\n\n[features] # mine\ncodex_hooks = true\n'a,b' = [1, 2]\n\n[other]\nk = 1\n"},
      // Dotted keys leave their place among the root's keys; comments between them stay.
      {{"features"}, "# top\nfeatures.codex_hooks = true # on\n# between\nfeatures.web.search = false\nmodel = \"x\"\n",
       "# top\n# between\nmodel = \"x\"\n\n[features]\ncodex_hooks = true # on\nweb.search = false\n"},
      // An inline table inside another: the outer one is opened first.
      {{"hooks", "state"}, "hooks = { state = { \"k\" = { trusted_hash = \"h\" } }, other = 1 }\n",
       "[hooks]\nother = 1\n\n[hooks.state]\n\"k\" = { trusted_hash = \"h\" }\n"},
      // Dotted keys under a header; the section follows that header's keys.
      {{"hooks", "state"}, "[hooks]\nstate.k.trusted_hash = \"h\"\nx = 1\n[next]\n",
       "[hooks]\nx = 1\n\n[hooks.state]\nk.trusted_hash = \"h\"\n\n[next]\n"},
      // Already a header table, or absent: unchanged, or one empty section added.
      {{"features"}, "[features]\nhooks = true\n", "[features]\nhooks = true\n"},
      {{"features"}, "model = \"x\"\n", "model = \"x\"\n\n[features]\n"},
  };
  for (const Case& c : cases) {
    auto doc = Document::parse(c.before);
    ASSERT_TRUE(doc) << c.before;
    ASSERT_TRUE(doc->make_header_table(c.table)) << c.before;
    EXPECT_EQ(doc->text(), c.after) << c.before;
    EXPECT_EQ(doc->kind(c.table), NodeKind::HeaderTable) << c.before;
  }
  // A value where a table should be is refused and left alone.
  auto value = Document::parse("features = true\n");
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->make_header_table({"features"}));
  EXPECT_EQ(value->text(), "features = true\n");
}

}  // namespace
}  // namespace tarn_core::toml_edit
