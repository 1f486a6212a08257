/*
 * Tests the handling of mcp.json with literal JSON and temporary folders. The first two tests need
 * no files: one goes through the refusals of a paste, the other through what a listing shows. The
 * other three run review, save, add and remove in sequence on one folder each, so their later
 * steps depend on the file the earlier ones left. Error texts are compared word for word.
 */
#include "bots/mcp/mcp_config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// Written out again because the constant in the source is local to that file; a change of wording
// there has to be made here too.
const std::string kInvalid = "the MCP servers are not valid: ";

// Builds a paste of `count` servers numbered from `from`: servers_text(0, 2) gives s0 running
// run-0 and s1 running run-1. The same number always gives the same entry, so overlapping ranges
// stand for replacements.
std::string servers_text(int from, int count) {
  std::string text = R"({"mcpServers":{)";
  for (int i = from; i < from + count; ++i) {
    if (i > from) text += ",";
    text += "\"s" + std::to_string(i) + R"(":{"command":"run-)" + std::to_string(i) + "\"}";
  }
  return text + "}}";
}

TEST(McpConfig, PasteChecksGiveTheFirstReason) {
  // The JSON text is 36 bytes long, and the spaces after it fill it up to the limit without making
  // it invalid.
  const std::string exact = R"({"mcpServers":{"a":{"command":"x"}}})" + std::string(kMaxMcpPasteBytes - 36, ' ');
  ASSERT_EQ(exact.size(), kMaxMcpPasteBytes);
  EXPECT_TRUE(parse_pasted_config(exact)) << "16384 bytes are read";
  // Each paste breaks one rule, in roughly the order the code checks them. The first is one byte
  // over the limit; the last has a valid server before the bad one, to show that checking goes on
  // past the first entry.
  const struct {
    std::string paste;
    std::string reason;
  } cases[] = {
      {exact + " ", "the config is longer than 16 KB"},
      {"{nope", "it is not valid JSON"},
      {R"([1])", "it needs an \"mcpServers\" object"},
      {R"({"servers":{"a":{"command":"x"}}})", "it needs an \"mcpServers\" object"},
      {R"({"mcpServers":{}})", "it has no server in it"},
      {R"({"mcpServers":{"tarn-bot":{"command":"x"}}})", "tarn-bot: that name is Tarn's own server"},
      {R"({"mcpServers":{"Tool":{"command":"x"}}})", "Tool: the name needs lowercase letters, digits and dashes"},
      {R"({"mcpServers":{"a_b":{"command":"x"}}})", "a_b: the name needs lowercase letters, digits and dashes"},
      {R"({"mcpServers":{"":{"command":"x"}}})", ": the name needs lowercase letters, digits and dashes"},
      {R"({"mcpServers":{")" + std::string(41, 'a') + R"(":{"command":"x"}}})",
       std::string(41, 'a') + ": the name needs lowercase letters, digits and dashes"},
      {R"({"mcpServers":{"a":[]}})", "a: it must be an object"},
      {R"({"mcpServers":{"a":{"type":"ws","url":"http://x"}}})", "a: its type is stdio, http or sse"},
      {R"({"mcpServers":{"a":{"type":"stdio","url":"http://x"}}})", "a: it needs a command, or a url for http or sse"},
      {R"({"mcpServers":{"a":{"type":"sse","url":"ftp://x"}}})", "a: its url must start with http:// or https://"},
      {R"({"mcpServers":{"mytool":{"command":"   "}}})", "mytool: its command is empty"},
      {R"({"mcpServers":{"a":{"command":"x","args":"-v"}}})", "a: args must hold text only"},
      {R"({"mcpServers":{"a":{"command":"x","env":{"N":1}}}})", "a: env must hold text only"},
      {R"({"mcpServers":{"a":{"url":"http://x","headers":[null]}}})", "a: headers must hold text only"},
      {R"({"mcpServers":{"ok":{"command":"x"},"bad":{"command":""}}})", "bad: its command is empty"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pasted_config(c.paste);
    // Only the first 80 characters are shown on failure, since one of the pastes is over 16 KB.
    ASSERT_FALSE(parsed) << c.paste.substr(0, 80);
    EXPECT_EQ(parsed.error(), kInvalid + c.reason) << c.paste.substr(0, 80);
  }
  // Three forms that must stay accepted: a type that is not text is ignored in favour of the url,
  // args may be an object of texts, and a name may hold a digit and a dash.
  for (const std::string ok : {R"({"mcpServers":{"a":{"type":7,"url":"https://x"}}})",
                               R"({"mcpServers":{"a":{"command":"x","args":{"one":"1"}}}})",
                               R"({"mcpServers":{"a-1":{"url":"http://x","headers":{"A":"b"}}}})"}) {
    EXPECT_TRUE(parse_pasted_config(ok)) << ok;
  }
}

TEST(McpConfig, ListingHidesSecretsAndKeepsOnlyTheOrigin) {
  // Besides dropping secrets, the cases fix the edges: the host is put in lower case, port 80
  // disappears for http, a malformed url stays a Url with no target, and an unknown type or a
  // non-object is a Command with no target, even if it has a "command".
  const struct {
    const char* entry;
    McpKind kind;
    const char* target;
  } cases[] = {
      {R"({"command":"npx","args":["-y","pkg"],"env":{"TOKEN":"abcdefgh"}})", McpKind::Command, "npx"},
      {R"({"url":"https://user:pw@Example.COM:8443/a/b/?q=1#f","headers":{"x":"y"}})", McpKind::Url,
       "https://example.com:8443"},
      {R"({"type":"sse","url":"http://host:80/sse/"})", McpKind::Url, "http://host"},
      {R"({"type":"http","url":"not a url"})", McpKind::Url, ""},
      {R"({"type":"odd","command":"x"})", McpKind::Command, ""},
      {R"("text")", McpKind::Command, ""},
  };
  for (const auto& c : cases) {
    auto entry = json::parse(c.entry);
    ASSERT_TRUE(entry);
    const auto listed = list_mcp_server("s", *entry);
    EXPECT_EQ(listed.kind, c.kind) << c.entry;
    EXPECT_EQ(listed.target, c.target) << c.entry;
  }
}

TEST(McpConfig, ReviewThenSaveWritesExactlyWhatWasReviewed) {
  const auto folder = make_temp_dir("mcp-bot");
  // The extra top-level "note" shows that reading passes over members other than "mcpServers".
  write_file(folder / "mcp.json", R"({"note":"hand","mcpServers":{"old":{"command":"a"},"keep":{"command":"k"}}})");
  const std::string paste = R"({"mcpServers":{"new":{"url":"https://n.example/x"},"old":{"command":"b"}}})";
  auto review = review_config(folder, paste);
  ASSERT_TRUE(review) << review.error();
  // Only "old" is both stored and different in the paste; "new" is not stored and "keep" is not
  // pasted.
  EXPECT_EQ(review->replacing, std::vector<std::string>{"old"});
  ASSERT_EQ(review->servers.size(), 2u);
  EXPECT_EQ(review->servers[0].name, "new");
  // 32 bytes of SHA-256, as two hex digits each.
  EXPECT_EQ(review->digest.size(), 64u);
  EXPECT_EQ(review_config(folder, R"({ "mcpServers" : {"new":{"url":"https://n.example/x"},"old":{"command":"b"}}})")
                ->digest,
            review->digest)
      << "white space between tokens does not count";
  EXPECT_NE(review_config(folder, R"({"mcpServers":{"old":{"command":"b"},"new":{"url":"https://n.example/x"}}})")
                ->digest,
            review->digest)
      << "the order of the paste counts";

  // An unrelated stored server may change between review and save.
  write_file(folder / "mcp.json", R"({"mcpServers":{"old":{"command":"a"},"keep":{"command":"k2"}}})");
  // Still saves, because the digest covers only the stored entries that the paste names, and
  // "keep" is not among them.
  auto saved = save_reviewed_config(folder, paste, review->digest);
  ASSERT_TRUE(saved) << saved.error();
  // Pins the layout and the order: "old" keeps its place with its new command, "keep" has the
  // later value k2, and "new" comes last. There is no line feed at the end.
  EXPECT_EQ(read_file(folder / "mcp.json"), "{\n  \"mcpServers\": {\n    \"old\": {\n      \"command\": \"b\"\n    },\n"
                                            "    \"keep\": {\n      \"command\": \"k2\"\n    },\n    \"new\": {\n"
                                            "      \"url\": \"https://n.example/x\"\n    }\n  }\n}");
  struct stat st{};
  ASSERT_EQ(stat((folder / "mcp.json").c_str(), &st), 0);
  // The file holds tokens and headers, so only its owner may read and write it. The mask leaves
  // out the file type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The replaced server changes after the review: the old digest no longer saves.
  auto again = review_config(folder, R"({"mcpServers":{"old":{"command":"c"}}})");
  ASSERT_TRUE(again);
  write_file(folder / "mcp.json", R"({"mcpServers":{"old":{"command":"edited"}}})");
  // Paste and digest are the reviewed ones; only the stored "old" differs, and that alone must
  // stop the save.
  auto refused = save_reviewed_config(folder, R"({"mcpServers":{"old":{"command":"c"}}})", again->digest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInvalid + "this config changed after review; review it again before saving");
  // A refused save leaves the file byte for byte as it was.
  EXPECT_EQ(read_file(folder / "mcp.json"), R"({"mcpServers":{"old":{"command":"edited"}}})");

  // Pasting the stored entry unchanged replaces nothing.
  auto same = review_config(folder, R"({"mcpServers":{"old":{"command":"edited"}}})");
  ASSERT_TRUE(same);
  // The entry is in both the paste and the file, but being equal it is not reported as replaced.
  EXPECT_TRUE(same->replacing.empty());
}

TEST(McpConfig, SixteenServersAtMost) {
  const auto folder = make_temp_dir("mcp-full");
  // Stores s0 to s14, one below the limit, so that the next steps can fall on either side of it.
  auto review = review_config(folder, servers_text(0, 15));
  ASSERT_TRUE(review) << review.error();
  ASSERT_TRUE(save_reviewed_config(folder, servers_text(0, 15), review->digest));
  // s15 and s16 are both new, which would make 17.
  EXPECT_FALSE(review_config(folder, servers_text(15, 2)));
  // s10 to s14 are stored already and only s15 is new, which makes exactly 16.
  review = review_config(folder, servers_text(10, 6));
  ASSERT_TRUE(review) << "one new server and five replacements fit";
  ASSERT_TRUE(save_reviewed_config(folder, servers_text(10, 6), review->digest));
  // The folder is full now, so a single new name is one too many.
  auto full = review_config(folder, servers_text(16, 1));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), kInvalid + "a bot can have up to 16 servers");
  EXPECT_TRUE(review_config(folder, servers_text(0, 16))) << "replacing all sixteen still fits";
  // Adding one server has a limit check of its own, apart from the one in the review, so it is
  // tested separately.
  auto more = add_server(folder, "s99", *json::parse(R"({"command":"x"})"));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), kInvalid + "a bot can have up to 16 servers");
}

TEST(McpConfig, AddAndRemoveKeepTheFileConsistent) {
  const auto folder = make_temp_dir("mcp-add");
  // "one" is added first so that its later removal leaves a gap at the front of the file.
  const auto entry = *json::parse(R"({"type":"stdio","command":"srv","args":["-q"]})");
  auto added = add_reviewed_server(folder, "one", entry);
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(add_reviewed_server(folder, "two", *json::parse(R"({"type":"http","url":"https://t.example"})")));
  ASSERT_TRUE(add_reviewed_server(folder, "three", *json::parse(R"({"command":"c3"})")));
  // Has the same members as the stored entry in another order, and must not count as a clash.
  EXPECT_TRUE(add_server(folder, "one", *json::parse(R"({"args":["-q"],"command":"srv","type":"stdio"})")))
      << "an equal entry passes";
  auto clash = add_server(folder, "one", *json::parse(R"({"command":"other"})"));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), kInvalid + "one: that name is already in use");

  auto left = remove_mcp_server(folder, "one");
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 2u);
  // The listing is sorted, so "three" comes before "two" wherever they are in the file.
  EXPECT_EQ((*left)[0].name, "three");
  auto stored = read_mcp_json(folder);
  ASSERT_TRUE(stored);
  // Reads the stored order itself, which the sorted listing above cannot show: one, two, three has
  // become three, two.
  EXPECT_EQ(stored->begin()->first, "three") << "the last entry takes the removed one's place";
  auto gone = remove_mcp_server(folder, "one");
  ASSERT_FALSE(gone);
  // This sentence has no "not valid" prefix, as nothing is wrong with the file.
  EXPECT_EQ(gone.error(), kNoMcpServerWithThatName);

  write_file(folder / "mcp.json", "{broken");
  // Three different ways into the same read must all report the broken file in the same words.
  for (const auto& failure : {load_mcp_servers(folder).error(), remove_mcp_server(folder, "two").error(),
                              review_config(folder, servers_text(0, 1)).error()}) {
    EXPECT_EQ(failure, kInvalid + "the bot's mcp.json is not valid JSON");
  }
  // The removal failed on reading, before any write, so the broken text is still there to be
  // repaired by hand.
  EXPECT_EQ(read_file(folder / "mcp.json"), "{broken");
}

}  // namespace
}  // namespace tarn::bots
