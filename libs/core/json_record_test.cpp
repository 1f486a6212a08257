/*
 * Checks a JSON mapping layer against exact output text and exact error messages. Sample records,
 * an enumeration and unions each get a Mapping specialisation in tarn_core::json, and the tests
 * then write, read and compare them. Reading has two routes: from_json takes text and reports a
 * line and column, while from_value takes an already parsed tree and reports none. Writing
 * likewise goes through to_json or through to_value and write, and both must give the same bytes.
 * The shared helpers expect_failures and expect_round_trip push one input through both routes, so
 * a change to one route shows up as a disagreement.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class PrState { Open, Closed, Merged };

struct Label {
  std::string name;
  std::uint32_t color = 0;
  friend bool operator==(const Label&, const Label&) = default;
};

struct PullRequest {
  std::uint32_t number = 0;
  std::string head_branch;
  PrState state = PrState::Open;
  std::optional<std::string> details_url;
  bool is_draft = false;
  std::vector<Label> labels;
  std::map<std::string, std::int64_t> counts;
  std::optional<std::string> agent_label;
  bool start_when_released = false;  // lives in memory only
  friend bool operator==(const PullRequest&, const PullRequest&) = default;
};

struct Strict {
  std::string id;
  std::uint8_t level = 0;
};
struct Empty {};

struct WrappedSecs {
  std::uint32_t secs = 0;
  friend bool operator==(const WrappedSecs&, const WrappedSecs&) = default;
};

// The member initialisers double as the values for members absent from the input: reading
// {"fontSize":15} leaves theme at "dark".
struct Settings {
  std::string theme = "dark";
  std::uint32_t font_size = 13;
};

struct Digest {
  tarn_core::json::Value metadata;  // free JSON, passed through
};

}  // namespace

namespace tarn_core::json {

template <>
struct Mapping<PrState> {
  // The strings are matched exactly, so "Open" is refused, and their order here is the order in
  // which the unknown-variant message lists them.
  static constexpr auto names =
      enum_names<PrState>({{PrState::Open, "open"}, {PrState::Closed, "closed"}, {PrState::Merged, "merged"}});
};
template <>
struct Mapping<Label> {
  static constexpr std::string_view name = "Label";
  static constexpr auto fields = std::tuple{field("name", &Label::name), field("color", &Label::color)};
};
template <>
struct Mapping<PullRequest> {
  static constexpr std::string_view name = "PullRequest";
  // The order of this tuple is a contract: it fixes the order of members in the output and the
  // meaning of each element in the positional array form. The memory_only entry takes no slot, so
  // nine entries give the "8 elements" in the length errors. The flags act on different sides:
  // defaulted() lets a member be absent when read, omit_empty() drops it when written. A plain
  // optional such as detailsUrl may be absent too, but is written as null.
  static constexpr auto fields = std::tuple{
      field("number", &PullRequest::number),
      field("headBranch", &PullRequest::head_branch),
      field("state", &PullRequest::state),
      field("detailsUrl", &PullRequest::details_url),
      field("isDraft", &PullRequest::is_draft).defaulted(),
      field("labels", &PullRequest::labels).defaulted().omit_empty(),
      field("counts", &PullRequest::counts).defaulted().omit_empty(),
      field("agentLabel", &PullRequest::agent_label).omit_empty(),
      field("startWhenReleased", &PullRequest::start_when_released).memory_only(),
  };
};
template <>
struct Mapping<Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr auto fields = std::tuple{field("id", &Strict::id), field("level", &Strict::level)};
  // An unknown member is an error here, and the message lists the accepted names. PullRequest does
  // not set this, so its reader skips members it does not know.
  static constexpr bool deny_unknown = true;
};
template <>
struct Mapping<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto fields = std::tuple{};
  static constexpr bool deny_unknown = true;
};
template <>
struct Mapping<WrappedSecs> {
  // There is no field list: the type is written and read as the bare member, so
  // WrappedSecs{1700000000} becomes 1700000000 with no object around it.
  static constexpr auto wrapped = &WrappedSecs::secs;
};
template <>
struct Mapping<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{field("theme", &Settings::theme), field("fontSize", &Settings::font_size)};
  // Applies to the whole record instead of a single field, so any member may be left out when
  // reading. Writing is unaffected: a default Settings still prints both members.
  static constexpr bool defaulted = true;
};
template <>
struct Mapping<Digest> {
  static constexpr std::string_view name = "Digest";
  static constexpr auto fields = std::tuple{field("metadata", &Digest::metadata)};
};

}  // namespace tarn_core::json

namespace {

using namespace tarn_core::json;

// ---- the union forms ----

struct Existing {
  std::string id;
  friend bool operator==(const Existing&, const Existing&) = default;
};
struct Fresh {
  std::string name;
  std::optional<std::uint32_t> seat;
  friend bool operator==(const Fresh&, const Fresh&) = default;
};
struct Nobody {
  friend bool operator==(const Nobody&, const Nobody&) = default;
};

// Deriving from std::variant gives each union a type of its own to hang a Mapping on, and the
// using declaration brings in the constructors so that an alternative can be passed directly. The
// alternatives here are all records, because the tag is written among the members of the
// alternative's own object.
struct Internal : std::variant<Existing, Fresh, Nobody> {
  using variant::variant;
};
// Holds a bare string as well as records, which works because the content sits under its own key
// and need not be an object.
struct Adjacent : std::variant<Existing, std::string, Nobody> {
  using variant::variant;
};
struct External : std::variant<Existing, std::uint32_t, Nobody> {
  using variant::variant;
};
// With no tag in the JSON, the alternatives have to differ in form: 5 is the number, {"id":"m1"}
// the record and [1,2] the list.
struct Untagged : std::variant<std::uint32_t, Existing, std::vector<std::uint32_t>> {
  using variant::variant;
};

}  // namespace

namespace tarn_core::json {
template <>
struct Mapping<Existing> {
  static constexpr std::string_view name = "Existing";
  static constexpr auto fields = std::tuple{field("id", &Existing::id)};
};
template <>
struct Mapping<Fresh> {
  static constexpr std::string_view name = "Fresh";
  static constexpr auto fields = std::tuple{field("name", &Fresh::name), field("seat", &Fresh::seat)};
};
template <>
struct Mapping<Nobody> {
  static constexpr std::string_view name = "Nobody";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<Internal> {
  static constexpr std::string_view name = "Internal";
  static constexpr auto tagging = internally_tagged("kind");
  // Names pair with the variant's alternatives by position, so index 1, Fresh, is tagged "fresh".
  // Reordering either list alone would attach tags to the wrong types.
  static constexpr std::array<std::string_view, 3> names = {"existing", "fresh", "nobody"};
};
template <>
struct Mapping<Adjacent> {
  static constexpr std::string_view name = "Adjacent";
  // The first key holds the tag, the second the content. An alternative without data is written
  // with the tag alone, as {"type":"nobody"}.
  static constexpr auto tagging = adjacently_tagged("type", "data");
  static constexpr std::array<std::string_view, 3> names = {"existing", "text", "nobody"};
};
template <>
struct Mapping<External> {
  static constexpr std::string_view name = "External";
  // The name itself is the single key around the content, as in {"count":5}; an alternative
  // without data becomes the bare string "nobody".
  static constexpr auto tagging = externally_tagged();
  static constexpr std::array<std::string_view, 3> names = {"existing", "count", "nobody"};
};
template <>
struct Mapping<Untagged> {
  static constexpr std::string_view name = "Untagged";
  static constexpr auto tagging = untagged();
  static constexpr std::array<std::string_view, 3> names = {"number", "existing", "list"};
};
}  // namespace tarn_core::json

namespace {

TEST(JsonRecord, WritesDeclarationOrderAndReadsAnyOrder) {
  PullRequest pr;
  pr.number = 7;
  pr.head_branch = "feature/x";
  pr.state = PrState::Merged;
  pr.labels = {{"bug", 0xff0000}};
  // Set to a non-default value so that its absence from the expected text proves that the writer
  // skips it.
  pr.start_when_released = true;
  const std::string text = to_json(pr);
  // Empty counts and agent_label vanish, while the null detailsUrl and the false isDraft stay
  // because neither is marked omit_empty. The colour 0xff0000 appears in decimal as 16711680.
  EXPECT_EQ(text,
            R"({"number":7,"headBranch":"feature/x","state":"merged","detailsUrl":null,"isDraft":false,)"
            R"("labels":[{"name":"bug","color":16711680}]})");
  EXPECT_EQ(write(to_value(pr)), text);

  // Members come in a different order, detailsUrl and isDraft are left out, and the unknown "x"
  // holds nested arrays and objects that the reader must skip as a whole.
  auto back = from_json<PullRequest>(
      R"({"labels":[{"color":16711680,"name":"bug"}],"state":"merged","x":{"deep":[1,{"y":2}]},)"
      R"("headBranch":"feature/x","number":7})");
  // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
  // after a failed read.
  ASSERT_TRUE(back) << back.error().message;
  PullRequest expected = pr;
  expected.start_when_released = false;  // never read
  EXPECT_EQ(*back, expected);
}

TEST(JsonRecord, OptionalAbsentAndNullReadAlikeAndDefaultsFillIn) {
  auto a = from_json<PullRequest>(R"({"number":1,"headBranch":"b","state":"open","detailsUrl":null})");
  auto b = from_json<PullRequest>(R"({"number":1,"headBranch":"b","state":"open"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->details_url);
  EXPECT_EQ(to_json(*a), to_json(*b));

  auto settings = from_json<Settings>(R"({"fontSize":15})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->theme, "dark");
  EXPECT_EQ(settings->font_size, 15u);
  EXPECT_TRUE(from_json<Settings>("[]"));  // a record with every member defaulted takes any shorter array
}

TEST(JsonRecord, PositionalFormReadsLikeTheObjectForm) {
  // Elements follow the field tuple. The last null stands for agentLabel, which is optional but
  // not defaulted and therefore needs its element.
  auto pr = from_json<PullRequest>(R"([3,"main","closed","https://x",true,[],{},null])");
  ASSERT_TRUE(pr) << pr.error().message;
  EXPECT_EQ(pr->number, 3u);
  EXPECT_EQ(pr->state, PrState::Closed);
  EXPECT_EQ(pr->details_url, "https://x");
  EXPECT_TRUE(pr->is_draft);
  // Optional members need an element too; defaulted ones may be left out.
  EXPECT_EQ(from_json<PullRequest>(R"([3,"main","closed"])").error().message,
            "invalid length 3, expected struct PullRequest with 8 elements at line 1 column 19");
}

TEST(JsonRecord, ObjectsOnlyRefusesEveryPositionalForm) {
  const ReadRules strict{.objects_only = true};
  // Column 0 means the refusal came before any character was consumed.
  EXPECT_EQ(from_json<PullRequest>(R"([3,"main","closed","https://x",true,[],{},null])", strict).error().message,
            "invalid type: sequence, expected struct PullRequest at line 1 column 0");
  // The union reports column 17, the closing bracket, so here the array has been read to its end
  // before being refused.
  EXPECT_EQ(from_json<Internal>(R"(["fresh","Ana",3])", strict).error().message,
            "invalid type: sequence, expected internally tagged enum Internal at line 1 column 17");
  EXPECT_EQ(from_value<Internal>(Value(Array{Value("nobody")}), strict).error().message,
            "invalid type: sequence, expected internally tagged enum Internal");
  // The object forms and pairs, which are arrays by nature, still read.
  EXPECT_TRUE(from_json<Internal>(R"({"kind":"fresh","name":"Ana"})", strict));
  EXPECT_TRUE((from_json<std::pair<std::string, int>>(R"(["a",1])", strict)));
}

TEST(JsonRecord, WrapperIsTheBareValue) {
  EXPECT_EQ(to_json(WrappedSecs{1700000000}), "1700000000");
  EXPECT_EQ(from_json<WrappedSecs>("42")->secs, 42u);
}

TEST(JsonRecord, WideIntegersRoundTripByteExact) {
  // The number has 39 digits, far beyond 64 bits. Because metadata is a free Value, the digits
  // must come back unchanged; a detour through a double would lose most of them.
  const std::string text = R"({"metadata":{"size":340282366920938463463374607431768211455}})";
  auto digest = from_json<Digest>(text);
  ASSERT_TRUE(digest);
  EXPECT_EQ(to_json(*digest), text);
}

struct FailureCase {
  const char* what;
  std::string text;
  std::string from_text;   // the failure read from JSON text
  std::string from_value;  // the same input read from a parsed value ("" = same text, no position)
};

// Runs each case through both readers. Inputs must be well-formed JSON, since the parse step has
// to succeed before from_value can fail. An input that just one reader refuses, such as a
// duplicate key, cannot go in these tables.
template <typename T>
void expect_failures(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto from_text = from_json<T>(c.text);
    ASSERT_FALSE(from_text) << c.text;
    EXPECT_EQ(from_text.error().message, c.from_text) << c.text;
    auto parsed = parse(c.text, Duplicates::KeepLast);
    ASSERT_TRUE(parsed) << c.text;
    auto from_value_ = from_value<T>(*parsed);
    ASSERT_FALSE(from_value_) << c.text;
    std::string expected = c.from_value;
    if (expected.empty()) {
      expected = c.from_text.substr(0, c.from_text.rfind(" at line "));
    }
    EXPECT_EQ(from_value_.error().message, expected) << c.text;
  }
}

TEST(JsonRecordFailures, RecordTexts) {
  // Columns count from 1 and usually name the last character consumed: in {"number":"7"} the
  // closing quote is column 13, whereas {"number":{}} fails at column 10, the colon, with the
  // brace still unread. 4294967296 is one above the u32 maximum, and 18446744073709551616, one
  // above the 64-bit maximum, is reported as floating point. Rows with a fourth string are those
  // where the readers differ: with nine elements the text reader stops at the surplus 9 as
  // trailing characters, while the value reader knows the full length.
  expect_failures<PullRequest>({
      {"required member absent", R"({"number":1,"state":"open"})", "missing field `headBranch` at line 1 column 27"},
      {"wrong type", R"({"number":"7"})", R"(invalid type: string "7", expected u32 at line 1 column 13)"},
      {"map for a number", R"({"number":{}})", "invalid type: map, expected u32 at line 1 column 10"},
      {"negative unsigned", R"({"number":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"too wide", R"({"number":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {"fraction", R"({"number":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
      {"beyond 64 bits", R"({"number":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 30"},
      {"null for a defaulted member", R"({"number":1,"headBranch":"b","state":"open","isDraft":null})",
       "invalid type: null, expected a boolean at line 1 column 58"},
      {"unknown enumeration name", R"({"number":1,"headBranch":"b","state":"Open"})",
       "unknown variant `Open`, expected one of `open`, `closed`, `merged` at line 1 column 43"},
      {"enumeration of the wrong type", R"({"number":1,"headBranch":"b","state":5})",
       "expected value at line 1 column 38", "invalid type: integer `5`, expected string or map"},
      {"nested failure", "{\"number\":1,\n \"labels\": [{\"name\":\"a\",\"color\":1}, {\"name\":false}]}",
       "invalid type: boolean `false`, expected a string at line 2 column 49"},
      {"not a record", R"("pr")", R"(invalid type: string "pr", expected struct PullRequest at line 1 column 4)"},
      {"positional too short", R"([1,"b"])",
       "invalid length 2, expected struct PullRequest with 8 elements at line 1 column 7"},
      {"positional too long", R"([1,"b","open",null,true,[],{},null, 9])", "trailing characters at line 1 column 37",
       "invalid length 9, expected fewer elements in array"},
  });
  // The unknown member fails at column 27, the end of its key, before its value is read. 256 is
  // one above the u8 maximum.
  expect_failures<Strict>({
      {"unknown member", R"({"id":"a","level":1,"extra":2})",
       "unknown field `extra`, expected `id` or `level` at line 1 column 27"},
      {"u8 range", R"({"id":"a","level":256})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
  });
  expect_failures<Empty>({
      {"record without members", R"({"a":1})", "unknown field `a`, there are no fields at line 1 column 4"},
  });
  // An unknown tag is reported at column 23, the closing brace, because the tag may come last and
  // the object is read through first. In the array form the tag is not counted:
  // ["existing","a","b"] has length 2.
  expect_failures<Internal>({
      {"tag missing", R"({"id":"x"})", "missing field `kind` at line 1 column 10"},
      {"unknown tag", R"({"id":"x","kind":"old"})",
       "unknown variant `old`, expected one of `existing`, `fresh`, `nobody` at line 1 column 23"},
      {"member missing inside the variant", R"({"kind":"fresh"})", "missing field `name` at line 1 column 16"},
      {"not an object", "true", "invalid type: boolean `true`, expected internally tagged enum Internal at line 1 column 4"},
      {"tag not a string", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
      {"empty array", "[]", "missing field `kind` at line 1 column 2"},
      {"array too long", R"(["existing","a","b"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 20"},
  });
  // When all alternatives fail, one general message replaces their separate reasons.
  expect_failures<Untagged>({
      {"no variant reads", R"({"name":1})", "data did not match any variant of untagged enum Untagged at line 1 column 10"},
  });
  // Unlike the internal form, an unknown tag is reported as soon as it is read, at column 11, with
  // the content still ahead.
  expect_failures<Adjacent>({
      {"content missing", R"({"type":"text"})", "missing field `data` at line 1 column 15"},
      {"unknown tag", R"({"type":"x","data":1})",
       "unknown variant `x`, expected one of `existing`, `text`, `nobody` at line 1 column 11"},
      {"not an object", "1", "invalid type: integer `1`, expected adjacently tagged enum Adjacent at line 1 column 1"},
      {"content of a variant without data", R"({"type":"nobody","data":{}})",
       "invalid type: map, expected unit variant Adjacent::Nobody at line 1 column 24"},
  });
}

TEST(JsonRecordFailures, TextOnlyFailures) {
  // The text reader refuses a repeated member at the end of the second key, column 20.
  auto dup = from_json<PullRequest>(R"({"number":1,"number":2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `number` at line 1 column 20");
  EXPECT_EQ(dup.error().line, 1u);
  EXPECT_EQ(dup.error().column, 20u);
  // The same kind of repetition is accepted on the tree route, because parse with KeepLast has
  // already reduced it to the later value, "b".
  auto kept = from_value<Strict>(*parse(R"({"id":"a","id":"b","level":1})", Duplicates::KeepLast));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, "b");

  auto trailing = from_json<Strict>(R"({"id":"a","level":1} {})");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 22");
  // Neither member of Strict has a default, so the empty array that Settings accepts fails here.
  EXPECT_EQ(from_value<Strict>(*parse("[]")).error().message, "invalid length 0, expected struct Strict with 2 elements");
}

TEST(JsonRecord, EnumerationsAcceptTheOneMemberObjectForm) {
  // The object form carries the name as its key, and its content must be null; any other content,
  // such as 1, is an error.
  EXPECT_EQ(*from_json<PrState>(R"({"closed":null})"), PrState::Closed);
  EXPECT_EQ(from_json<PrState>(R"({"closed":1})").error().message,
            "invalid type: integer `1`, expected unit at line 1 column 11");
  EXPECT_EQ(from_json<PrState>(R"("Open")").error().message,
            "unknown variant `Open`, expected one of `open`, `closed`, `merged` at line 1 column 6");
}

// U must derive from std::variant, because the comparison names the base through U::variant.
// Equality there requires the same alternative to be held as well as an equal value.
template <typename U>
void expect_round_trip(const U& value, const std::string& text) {
  EXPECT_EQ(to_json(value), text);
  EXPECT_EQ(write(to_value(value)), text);
  auto back = from_json<U>(text);
  ASSERT_TRUE(back) << text << ": " << back.error().message;
  EXPECT_EQ(static_cast<const typename U::variant&>(*back), static_cast<const typename U::variant&>(value)) << text;
}

TEST(JsonUnion, EachFormRoundTrips) {
  expect_round_trip(Internal{Existing{"m1"}}, R"({"kind":"existing","id":"m1"})");
  expect_round_trip(Internal{Fresh{"Ana", 2}}, R"({"kind":"fresh","name":"Ana","seat":2})");
  expect_round_trip(Internal{Nobody{}}, R"({"kind":"nobody"})");
  expect_round_trip(Adjacent{Existing{"m1"}}, R"({"type":"existing","data":{"id":"m1"}})");
  expect_round_trip(Adjacent{std::string("hi")}, R"({"type":"text","data":"hi"})");
  expect_round_trip(Adjacent{Nobody{}}, R"({"type":"nobody"})");
  // The content precedes its tag, so it has to be kept until the alternative is known. An explicit
  // null is accepted for an alternative without data, although the writer leaves the key out.
  EXPECT_EQ(from_json<Adjacent>(R"({"data":null,"type":"nobody"})"), (Adjacent{Nobody{}}));
  expect_round_trip(External{Existing{"m1"}}, R"({"existing":{"id":"m1"}})");
  expect_round_trip(External{std::uint32_t{5}}, R"({"count":5})");
  expect_round_trip(External{Nobody{}}, R"("nobody")");
  expect_round_trip(Untagged{std::uint32_t{5}}, "5");
  expect_round_trip(Untagged{Existing{"m1"}}, R"({"id":"m1"})");
  expect_round_trip(Untagged{std::vector<std::uint32_t>{1, 2}}, "[1,2]");
}

TEST(JsonUnion, InternalTagMayStandAnywhereOrLeadAnArray) {
  // The members before the tag must be kept until "kind" says which record they belong to; "other"
  // is then ignored as unknown.
  auto last = from_json<Internal>(R"({"name":"Ana","seat":null,"other":[1],"kind":"fresh"})");
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_EQ(std::get<Fresh>(*last), (Fresh{"Ana", std::nullopt}));
  // The tag leads the array and the rest follow the field order of Fresh: name, then seat.
  auto array = from_json<Internal>(R"(["fresh","Ana",3])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(std::get<Fresh>(*array), (Fresh{"Ana", 3}));
}

using Pairs = std::vector<std::pair<std::string, std::uint16_t>>;

TEST(JsonRecord, PairsAreTwoElementArrays) {
  // 65535 is the largest value the second element can hold.
  const Pairs pairs = {{"A", 1}, {"B", 65535}};
  EXPECT_EQ(to_json(pairs), R"([["A",1],["B",65535]])");
  EXPECT_EQ(write(to_value(pairs)), R"([["A",1],["B",65535]])");
  EXPECT_EQ(from_json<Pairs>(R"([["A",1],["B",65535]])"), pairs);
  // A surplus element again gives different messages: the text reader stops at the 2 in column 9,
  // while the value reader reports the full length 3.
  expect_failures<Pairs>({
      {"too short", R"([["A",1],["B"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 14"},
      {"too long", R"([["A",1,2]])", "trailing characters at line 1 column 9",
       "invalid length 3, expected fewer elements in array"},
      {"not an array", R"([{"A":1}])", "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {"second of the wrong type", R"([["A",-1]])", "invalid value: integer `-1`, expected u16 at line 1 column 8"},
  });
}

TEST(JsonRecord, PrettyFormForFiles) {
  Settings s;
  // Two spaces of indent, a space after each colon and no newline at the end; a caller that wants
  // a final newline has to add it.
  EXPECT_EQ(to_json_pretty(s), "{\n  \"theme\": \"dark\",\n  \"fontSize\": 13\n}");
}

}  // namespace
