/*
 * Checks webhook filter settings by reading a text and writing it back, then comparing the entire
 * result. `with_filter` wraps one filter in a minimal valid setting, and `round_trip` gives either
 * the written JSON or the error, so one table covers accepted and refused input. Error texts are
 * compared with their line and column, which means that a change to the wrapper or to a row's
 * spacing moves the expected positions. The last test leaves the table and works on values built
 * in C++, for numbers that need exact comparison or have no JSON form.
 */
#include "bots/model/payload_filter_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace payload_filter_records_tests {

namespace json = tarn_core::json;
using namespace tarn::bots::trigger_webhook_payload;

// Reads `text` as a setting and writes it back; the reading's message when it fails.
std::string round_trip(std::string_view text) {
  auto read = json::from_json<WebhookPayloadConfig>(text);
  // The prefix keeps a failure from looking like written JSON in the shared `expected` column.
  if (!read) return "error: " + read.error().message;
  return json::to_json(*read);
}

std::string with_filter(std::string_view filter) {
  // The opening part is 12 characters long, so the filter starts at column 13. `{"path":"/a"}` has
  // 13 characters and ends at column 25, the position its missing `op` is reported at.
  return R"({"filters":[)" + std::string(filter) + R"(],"contextPaths":[]})";
}

// The written form is a normal form, not a copy of the input: members come out in declared order
// whatever order they arrived in, the number 3 becomes 3.0, an unset filter value becomes null,
// and a scalar of kind null loses its value member.
TEST(PayloadFilterRecords, ReadAndWriteTheirExactForms) {
  const struct {
    const char* name;
    std::string text;
    // In the array forms, `["/b","exists"]` is accepted because the third member, `value`, is
    // defaulted. `["/a"]` is refused: `op` has an initial value in the struct, but its field is
    // not defaulted, so the reader still asks for it. The scalar rows show that the kind decides
    // how the value is read, so "3" passes as a string and fails as a number.
    std::string expected;  // the written form, or "error: " and the message
  } cases[] = {
      {"both lists empty", R"({"contextPaths":[],"filters":[]})", R"({"filters":[],"contextPaths":[]})"},
      {"exists without a value writes null", with_filter(R"({"path":"/a","op":"exists"})"),
       with_filter(R"({"path":"/a","op":"exists","value":null})")},
      {"a whole number gets a fraction", with_filter(R"({"path":"/a","op":"equals","value":{"value":3,"kind":"number"}})"),
       with_filter(R"({"path":"/a","op":"equals","value":{"kind":"number","value":3.0}})")},
      {"null kind without value", with_filter(R"({"path":"/a","op":"notEquals","value":{"kind":"null"}})"),
       with_filter(R"({"path":"/a","op":"notEquals","value":{"kind":"null"}})")},
      {"null kind with a null value", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"null","value":null}})"),
       with_filter(R"({"path":"/a","op":"equals","value":{"kind":"null"}})")},
      {"string and boolean", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"string","value":"3"}})"),
       with_filter(R"({"path":"/a","op":"equals","value":{"kind":"string","value":"3"}})")},
      {"sequence forms", R"([[["/a","equals",["boolean",true]],["/b","exists"]],["/c"]])",
       R"({"filters":[{"path":"/a","op":"equals","value":{"kind":"boolean","value":true}},)"
       R"({"path":"/b","op":"exists","value":null}],"contextPaths":["/c"]})"},
      {"a snake-case key", R"({"filters":[],"context_paths":[]})",
       "error: unknown field `context_paths`, expected `filters` or `contextPaths` at line 1 column 29"},
      {"missing contextPaths", R"({"filters":[]})", "error: missing field `contextPaths` at line 1 column 14"},
      {"a key given twice", R"({"filters":[],"filters":[],"contextPaths":[]})",
       "error: duplicate field `filters` at line 1 column 23"},
      {"short sequence", R"([[]])",
       "error: invalid length 1, expected struct WebhookPayloadConfig with 2 elements at line 1 column 4"},
      {"unknown filter member", with_filter(R"({"path":"/a","op":"exists","note":1})"),
       "error: unknown field `note`, expected one of `path`, `op`, `value` at line 1 column 45"},
      {"filter without op", with_filter(R"({"path":"/a"})"), "error: missing field `op` at line 1 column 25"},
      {"filter sequence without op", with_filter(R"(["/a"])"),
       "error: invalid length 1, expected struct WebhookFilter with 3 elements at line 1 column 18"},
      {"unknown op", with_filter(R"({"path":"/a","op":"contains"})"),
       "error: unknown variant `contains`, expected one of `equals`, `notEquals`, `exists` at line 1 column 40"},
      {"a number given as text", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"number","value":"3"}})"),
       "error: invalid type: string \"3\", expected f64 at line 1 column 75"},
      {"a third scalar member", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"string","value":"x","type":1}})"),
       "error: invalid value: string \"type\", expected \"kind\" or \"value\" at line 1 column 82"},
      {"an unknown member before the kind", with_filter(R"({"path":"/a","op":"equals","value":{"type":1}})"),
       "error: invalid value: string \"type\", expected \"kind\" or \"value\" at line 1 column 54"},
      {"unknown kind", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"integer","value":3}})"),
       "error: unknown variant `integer`, expected one of `string`, `number`, `boolean`, `null` at line 1 column 64"},
      {"missing value", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"string"}})"),
       "error: missing field `value` at line 1 column 64"},
      {"missing kind", with_filter(R"({"path":"/a","op":"equals","value":{"value":"x"}})"),
       "error: missing field `kind` at line 1 column 60"},
      {"null kind with a value", with_filter(R"({"path":"/a","op":"equals","value":{"kind":"null","value":0}})"),
       "error: invalid type: integer `0`, expected unit variant WebhookScalar::Null at line 1 column 71"},
      {"short scalar sequence", with_filter(R"({"path":"/a","op":"equals","value":["null"]})"),
       "error: invalid length 1, expected adjacently tagged enum WebhookScalar at line 1 column 55"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one it
    // was.
    EXPECT_EQ(round_trip(c.text), c.expected) << c.name;
  }
}

TEST(PayloadFilterRecords, NumbersKeepTheirValueAndNonFiniteOnesWriteNull) {
  // 0.1 has no exact binary form, so this catches a writer that prints too few digits to get the
  // same double back.
  const WebhookFilter filter{.path = "/a", .op = WebhookFilterOp::Equals, .value = WebhookScalar(0.1)};
  auto back = json::from_json<WebhookFilter>(json::to_json(filter));
  ASSERT_TRUE(back) << back.error().message;
  // Equality reaches through the optional into the scalar, so the kind has to survive as well as
  // the number.
  EXPECT_EQ(*back, filter);
  // JSON has no spelling for infinity. The writer keeps the kind and puts null in place of the
  // value, so the number itself is lost; only the writing direction is checked here.
  const WebhookScalar huge(std::numeric_limits<double>::infinity());
  EXPECT_EQ(json::to_json(huge), R"({"kind":"number","value":null})");
}

}  // namespace payload_filter_records_tests
