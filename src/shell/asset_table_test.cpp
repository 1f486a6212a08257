/*
 * Tests lookup on small tables compressed in memory, then the table built into the program against
 * the UI's build folder. TestTable owns the strings and bytes that an AssetTable only points to,
 * and served reduces an answer to "key=content" so that one comparison shows both which candidate
 * won and what it held. The tests of the embedded table check its content in both directions and
 * that its scripts are plain ASCII.
 */
#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "shell/embedded_assets.hpp"
#include "support/machine_needs.hpp"

namespace tarn::shell {
namespace {

// A table built the way asset_pack builds it, from in-memory files.
struct TestTable {
  // Iterating a std::map yields the keys in ascending order, which gives the sorted entries that
  // find_asset needs.
  explicit TestTable(const std::map<std::string, std::string>& files) {
    for (const auto& [key, text] : files) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      // In: the room in out. After the call: the compressed length, which is all that is copied
      // into the blob.
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
      keys.push_back(key);
      // The key stays empty for now, because a later push_back on keys can move the strings and
      // leave a view dangling. The offset is the blob's length before this file's bytes are
      // appended.
      entries.push_back(AssetEntry{{}, static_cast<std::uint32_t>(blob.size()), static_cast<std::uint32_t>(size),
                                   static_cast<std::uint32_t>(text.size())});
      blob.insert(blob.end(), out.begin(), out.begin() + static_cast<long>(size));
    }
    // keys no longer grows from here on, so views into it stay valid as long as this object does.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      entries[i].key = keys[i];
    }
  }
  // The result borrows entries and blob, so the TestTable must outlive it.
  AssetTable table() const { return AssetTable{entries, blob.data()}; }

  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  std::vector<std::uint8_t> blob;
};

std::string served(const AssetTable& table, std::string_view path) {
  auto asset = serve_asset(table, path);
  return asset ? asset->key + "=" + std::string(asset->bytes.begin(), asset->bytes.end()) : "<none>";
}

// For "/docs" the candidates "/docs" and "/docs.html" are absent and "/docs/index.html" answers.
// "/settings" has none of its three, so the entry document does.
TEST(AssetLookup, FollowsTheOrderKeyHtmlIndexEntry) {
  const TestTable files({{"/index.html", "entry"},
                         {"/about.html", "about"},
                         {"/docs/index.html", "docs"},
                         {"/assets/app.js", "js"},
                         {"/about", "bare"}});
  const AssetTable table = files.table();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html=entry"},
      {"/", "/index.html=entry"},
      {"index.html", "/index.html=entry"},
      {"/index.html?window=browser&page=3", "/index.html=entry"},
      {"index.html#top", "/index.html=entry"},
      {"/settings", "/index.html=entry"},
      {"/assets/app.js?v=2", "/assets/app.js=js"},
      {"/about", "/about=bare"},          // the key itself comes first
      {"/docs", "/docs/index.html=docs"},
      {"/assets/missing.js", "/index.html=entry"},
      {"//index.html", "/index.html=entry"},  // only one slash is removed: "//index.html" is no key
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(served(table, path), expected) << path;
  }
  // Without the bare "/about", the same request moves on to the second candidate.
  const TestTable no_bare({{"/index.html", "entry"}, {"/about.html", "about"}});
  EXPECT_EQ(served(no_bare.table(), "/about"), "/about.html=about");
}

TEST(AssetLookup, BrokenEntryCountsAsAbsentAndMissingEntryFails) {
  TestTable files({{"/index.html", "entry"}, {"/assets/app.js", "some script text"}});
  // "/assets/app.js" sorts before "/index.html", so it is entry 0. Its data still decodes, but to
  // one byte less than the size now recorded, so the lookup passes on to the entry document.
  files.entries[0].size += 1;  // /assets/app.js no longer inflates to its recorded size
  EXPECT_EQ(served(files.table(), "/assets/app.js"), "/index.html=entry");
  // One byte is not the whole compressed stream, so decoding fails. With both entries broken, no
  // candidate is left.
  files.entries[1].compressed = 1;  // and now the entry document is broken too
  EXPECT_FALSE(serve_asset(files.table(), "/assets/app.js"));
  const TestTable empty({});
  EXPECT_FALSE(serve_asset(empty.table(), "/"));
}

TEST(AssetLookup, MimeTypes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},       {"/assets/a-1.js", "text/javascript"}, {"/assets/a.CSS", "text/css"},
      {"/assets/f.woff2", "font/woff2"},  {"/assets/f.woff", "font/woff"},        {"/x.svg", "image/svg+xml"},
      {"/x.wasm", "application/wasm"},    {"/LICENSE", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    EXPECT_EQ(mime_type_for(key), type) << key;
  }
}

// The table compiled into the program holds every file of the UI build, byte for byte.
TEST(EmbeddedAssets, MatchTheUiBuildOutput) {
  namespace fs = std::filesystem;
  const fs::path dist = TARN_UI_DIST;
  TARN_NEED(fs::exists(dist / "index.html"), "needs the UI built");
  const AssetTable& table = embedded_assets();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    ++files;
    // generic_string writes forward slashes on every platform, as the table's keys have them.
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    const AssetEntry* found = find_asset(table, key);
    ASSERT_NE(found, nullptr) << key;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(inflate_asset(table, *found), expected) << key;
  }
  // Every file was found under its own key above, so equal counts mean that the table holds no
  // entry without a file.
  EXPECT_EQ(table.entries.size(), files);
}

// WebKit holds a script with any non-ASCII character as 16-bit text, which
// parses slower: the build escapes every such character.
TEST(EmbeddedAssets, ScriptsAreAscii) {
  const AssetTable& table = embedded_assets();
  for (const AssetEntry& entry : table.entries) {
    if (!entry.key.ends_with(".js")) {
      continue;
    }
    const auto bytes = inflate_asset(table, entry);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(bytes) << entry.key;
    EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b < 0x80; })) << entry.key;
  }
}

}  // namespace
}  // namespace tarn::shell
