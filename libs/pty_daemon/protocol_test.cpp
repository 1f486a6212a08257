/*
 * Pins the wire format of the daemon protocol by comparing whole encoded lines, then feeding lines
 * back through the parsers. Values pass from a request or message struct into `Request` or
 * `Message`, through the encoder to one JSON line, and back to a variant that must compare equal.
 * Further cases hand-write lines an encoder would not produce, to fix what the parsers tolerate
 * and which fault text they give. The tests share no state and touch no descriptor, so they run in
 * any order.
 */
#include "pty_daemon/protocol.hpp"

#include <gtest/gtest.h>

namespace pty_daemon {
namespace {

// `pid` is mapped without `omit_empty()`, so an empty one is still written as null; members mapped
// with it vanish instead, as the tables of the next test show.
TEST(Protocol, WritesTypeFirstAndEveryOptionalMember) {
  EXPECT_EQ(encode_message_line(message::Created{"s1", std::nullopt}), "{\"type\":\"created\",\"id\":\"s1\",\"pid\":null}\n");
  EXPECT_EQ(encode_message_line(message::Output{"a", 7, "\x1b[1m\"x\"\n"}),
            "{\"type\":\"output\",\"id\":\"a\",\"seq\":7,\"data\":\"\\u001b[1m\\\"x\\\"\\n\"}\n");
  EXPECT_EQ(encode_request_line(request::AttachAfter{"a", 3}), "{\"type\":\"attachAfter\",\"id\":\"a\",\"after_seq\":3}\n");
  EXPECT_EQ(encode_request_line(request::List{}), "{\"type\":\"list\"}\n");
}

// The exact bytes of one line of each kind: tag first, members in wire order,
// optional members as null, integers at their range limits.
TEST(Protocol, ExactLineOfEveryKind) {
  // `line` holds the expected JSON without its line feed; the loop below appends it.
  struct RequestLine {
    Request request;
    const char* line;
  };
  // The Create rows show two mapping rules: an empty `id` is still written, since `defaulted()`
  // alone does not drop it, while the unset `spool_bytes` is left out. `env` becomes an array of
  // two-element arrays, which keeps its order. 65535 and 4294967295 are the largest values of
  // `rows` and `after_seq`.
  const RequestLine requests[] = {
      {request::Hello{"t\"1"}, R"({"type":"hello","token":"t\"1"})"},
      {request::Create{"", "/", "sh", {}, {}, 1, 65535, false},
       R"({"type":"create","id":"","cwd":"/","program":"sh","args":[],"env":[],"cols":1,"rows":65535,)"
       R"("outside_app":false})"},
      {request::Create{"x", "/tmp", "sh", {"-c", "true"}, {{"A", "1"}, {"B", ""}}, 80, 24, true},
       R"({"type":"create","id":"x","cwd":"/tmp","program":"sh","args":["-c","true"],"env":[["A","1"],["B",""]],)"
       R"("cols":80,"rows":24,"outside_app":true})"},
      {request::Write{"x", "ls\r\t\x01"}, R"({"type":"write","id":"x","data":"ls\r\t\u0001"})"},
      {request::Resize{"x", 100, 30}, R"({"type":"resize","id":"x","cols":100,"rows":30})"},
      {request::Attach{"x"}, R"({"type":"attach","id":"x"})"},
      {request::AttachAfter{"x", 4294967295u}, R"({"type":"attachAfter","id":"x","after_seq":4294967295})"},
      {request::Kill{"x"}, R"({"type":"kill","id":"x"})"},
      {request::Foreground{"x"}, R"({"type":"foreground","id":"x"})"},
      {request::List{}, R"({"type":"list"})"},
      {request::Event{"s", "claude", "{\"a\":1}"},
       R"({"type":"event","session":"s","harness":"claude","payload":"{\"a\":1}"})"},
      {request::Take{"s"}, R"({"type":"take","session":"s"})"},
      {request::Outside{}, R"({"type":"outside"})"},
      {request::Adopt{"s"}, R"({"type":"adopt","session":"s"})"},
      {request::Hibernate{"x"}, R"({"type":"hibernate","id":"x"})"},
      {request::Wake{"x"}, R"({"type":"wake","id":"x"})"},
      {request::Usage{}, R"({"type":"usage"})"},
      {request::Shutdown{}, R"({"type":"shutdown"})"},
  };
  for (const RequestLine& c : requests) {
    EXPECT_EQ(encode_request_line(c.request), std::string(c.line) + "\n");
  }
  struct MessageLine {
    Message message;
    const char* line;
  };
  // DEL (0x7f) and UTF-8 text go out unescaped; only control characters below 0x20, quotes and
  // backslashes are escaped. The first Snapshot omits its unset offsets and false `gap`, the
  // second writes all three. 18446744073709551615 would lose digits if numbers went through a
  // double. The lowest `code` is written as a difference because 2147483648 does not fit an int.
  const MessageLine messages[] = {
      {message::Created{"s1", std::nullopt}, R"({"type":"created","id":"s1","pid":null})"},
      {message::Created{"s1", 4294967295u}, R"({"type":"created","id":"s1","pid":4294967295})"},
      {message::Ok{}, R"({"type":"ok"})"},
      {message::Error{"no \\ way"}, R"({"type":"error","message":"no \\ way"})"},
      {message::Sessions{{}}, R"({"type":"sessions","ids":[]})"},
      {message::Sessions{{"a", "b"}}, R"({"type":"sessions","ids":["a","b"]})"},
      {message::Snapshot{"x", "\x1b[0m\x7f", 0, 12},
       R"({"type":"snapshot","id":"x","data":"\u001b[0m)" "\x7f" R"(","last_seq":0,"pid":12})"},
      {message::Snapshot{"x", "", 9, 12, 40, 40, true},
       R"({"type":"snapshot","id":"x","data":"","last_seq":9,"pid":12,"start_offset":40,"end_offset":40,"gap":true})"},
      {message::Output{"x", 7, "é\b\f\n"}, R"({"type":"output","id":"x","seq":7,"data":"é\b\f\n"})"},
      {message::Exit{"x", std::nullopt}, R"({"type":"exit","id":"x","code":null})"},
      {message::Exit{"x", -2147483647 - 1}, R"({"type":"exit","id":"x","code":-2147483648})"},
      {message::Foreground{"x", 2147483647}, R"({"type":"foreground","id":"x","group":2147483647})"},
      {message::Usage{{{"x", 18446744073709551615u, 0}}},
       R"({"type":"usage","sessions":[{"id":"x","memory_kib":18446744073709551615,"cpu_millis":0}]})"},
      {message::Events{{{"claude", "{}"}, {"codex", ""}}},
       R"({"type":"events","events":[{"harness":"claude","payload":"{}"},{"harness":"codex","payload":""}]})"},
      {message::Outside{{{"x", "/tmp", "sh"}}},
       R"({"type":"outside","sessions":[{"id":"x","cwd":"/tmp","program":"sh"}]})"},
  };
  for (const MessageLine& c : messages) {
    EXPECT_EQ(encode_message_line(c.message), std::string(c.line) + "\n");
  }
}

TEST(Protocol, EveryVariantReadsBackAsWritten) {
  // Create appears with and without `spool_bytes`, so both the written member and the omitted one
  // must read back to the same optional.
  const Request requests[] = {
      request::Hello{"t"},
      request::Create{"x", "/tmp", "sh", {"-c", "true"}, {{"A", "1"}}, 80, 24, true},
      request::Create{"x", "/tmp", "sh", {}, {}, 80, 24, false, 67108864},
      request::Acknowledge{"x", 7},
      request::Write{"x", "ls\r"},
      request::Resize{"x", 100, 30},
      request::Attach{"x"},
      request::AttachAfter{"x", 4294967295u},
      request::Kill{"x"},
      request::Foreground{"x"},
      request::List{},
      request::Event{"s", "claude", "{\"a\":1}"},
      request::Take{"s"},
      request::Outside{},
      request::Adopt{"s"},
      request::Hibernate{"x"},
      request::Wake{"x"},
      request::Usage{},
      request::Shutdown{},
  };
  for (const Request& request : requests) {
    std::string line = encode_request_line(request);
    // The encoder includes the line feed, but the parser takes a line without its end.
    line.pop_back();
    auto parsed = parse_daemon_request(line);
    // ASSERT, not EXPECT: dereferencing a failed result below would be undefined. `error()` is
    // evaluated only when the check fails, since calling it on a success is undefined too.
    ASSERT_TRUE(parsed) << line << ": " << parsed.error();
    // Variant equality compares the alternative first and then its members, so a line read as the
    // wrong kind fails even when the members match.
    EXPECT_EQ(*parsed, request) << line;
  }
  const Message messages[] = {
      message::Created{"x", 12},
      message::Ok{},
      message::Error{"no"},
      message::Sessions{{"a", "b"}},
      message::Snapshot{"x", "data", 9, std::nullopt},
      message::Output{"x", 1, "é"},
      message::Exit{"x", -1},
      message::Foreground{"x", std::nullopt},
      message::Usage{{{"x", 18446744073709551615u, 2}}},
      message::Events{{{"claude", "{}"}}},
      message::Outside{{{"x", "/tmp", "sh"}}},
  };
  for (const Message& message : messages) {
    std::string line = encode_message_line(message);
    line.pop_back();
    auto parsed = parse_daemon_message(line);
    ASSERT_TRUE(parsed) << line << ": " << parsed.error();
    EXPECT_EQ(*parsed, message) << line;
  }
}

TEST(Protocol, DefaultsOfCreate) {
  // The tag comes last and the members are out of wire order: writing has a fixed order, reading
  // an object does not.
  auto parsed = parse_daemon_request(R"({"cols":80,"rows":24,"cwd":"/","program":"sh","type":"create"})");
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& create = std::get<request::Create>(*parsed);
  EXPECT_EQ(create.id, "");
  EXPECT_TRUE(create.args.empty());
  EXPECT_TRUE(create.env.empty());
  EXPECT_FALSE(create.outside_app);
}

TEST(Protocol, AbsentOrNullOptionalsReadAsNone) {
  // `pid` is not marked `defaulted()`, yet a line without it is accepted, because its type is
  // optional.
  for (const char* line : {R"({"type":"created","id":"a"})", R"({"type":"created","id":"a","pid":null})"}) {
    auto parsed = parse_daemon_message(line);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(std::get<message::Created>(*parsed).pid, std::nullopt);
  }
}

struct Refusal {
  const char* line;
  const char* fault;  // a part of the description
};

TEST(Protocol, RefusesMalformedRequests) {
  const Refusal cases[] = {
      {R"({"type":"create","cwd":"/","program":"sh","rows":24})", "missing field `cols`"},
      {R"({"type":"kill","id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"type":"resize","id":"a","cols":65536,"rows":1})", "u16"},
      {R"({"type":"resize","id":"a","cols":-1,"rows":1})", "u16"},
      {R"({"type":"resize","id":"a","cols":80.0,"rows":1})", "u16"},
      {R"({"type":"jump"})", "unknown variant `jump`"},
      {R"({"type":"List"})", "unknown variant"},
      {R"({"id":"a"})", "missing field `type`"},
      {R"({"type":"list"}{"type":"list"})", "trailing characters"},
      {"", "EOF"},
      {R"({"type":"create","cwd":"/","program":"sh","cols":1,"rows":1,"env":[["A"]]})", "size 2"},
      {R"({"type":"write","id":"a","data":null})", "invalid type"},
      {R"({"type":"kill"})", "missing field `id`"},
      {R"({"type":1})", "expected variant identifier"},
      {R"({"type":"kill","type":"list"})", "duplicate field `type`"},
      {R"("list")", "expected internally tagged enum"},
      {R"(["kill"])", "invalid length 0"},
      {R"(["kill","a","b"])", "invalid length 2"},
      {"{\"type\":\"kill\",\"id\":\"a\"", "EOF"},
  };
  for (const Refusal& c : cases) {
    auto parsed = parse_daemon_request(c.line);
    ASSERT_FALSE(parsed) << c.line;
    // Matching a substring leaves the rest of the wording, such as a position, free to change.
    EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << c.line << " -> " << parsed.error();
  }
}

TEST(Protocol, ReadsTheArrayForm) {
  // Array members are matched by position, so the field order in a `Mapping` matters for reading
  // as well as writing.
  auto kill = parse_daemon_request(R"(["kill","a"])");
  ASSERT_TRUE(kill) << kill.error();
  EXPECT_EQ(*kill, Request(request::Kill{"a"}));
  auto exit = parse_daemon_message(R"(["exit","a",null])");
  ASSERT_TRUE(exit) << exit.error();
  EXPECT_EQ(*exit, Message(message::Exit{"a", std::nullopt}));
}

TEST(Protocol, NestingBeyondTheParserLimitIsAFault) {
  // The outer object counts as one level, so `depth - 1` arrays follow: nested(128) is 1 + 127
  // levels and passes, nested(129) is one too many. `depth` must be at least 1, or the subtraction
  // wraps. The arrays sit in an unknown member, which shows that skipped values count towards the
  // limit.
  const auto nested = [](size_t depth) {
    return R"({"type":"list","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_daemon_request(nested(128)));
  auto deep = parse_daemon_request(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();
  // Very deep, unclosed input must come back as an error rather than exhaust the stack.
  EXPECT_FALSE(parse_daemon_request(std::string(100'000, '[')));
}

TEST(Protocol, IgnoresUnknownMembersAndTrailingWhiteSpace) {
  // The unknown member is skipped with its nested value. Accepting a trailing carriage return lets
  // a line ended by CR LF parse once its line feed is removed.
  auto kill = parse_daemon_request("{\"type\":\"kill\",\"id\":\"a\",\"force\":[1,{}]} \t\r");
  ASSERT_TRUE(kill) << kill.error();
  EXPECT_EQ(std::get<request::Kill>(*kill).id, "a");
  auto list = parse_daemon_request(R"({"type":"list","extra":1})");
  ASSERT_TRUE(list) << list.error();
}

TEST(Protocol, DebugNotationOfTheRefusal) {
  EXPECT_EQ(debug_text(message::Error{std::string(kTokenRefusal)}),
            "Error { message: \"not allowed: the token is missing or wrong\" }");
  // A set optional prints as Some(...), and a kind without members prints as its bare name,
  // without braces.
  EXPECT_EQ(debug_text(message::Created{"a", 5}), "Created { id: \"a\", pid: Some(5) }");
  EXPECT_EQ(debug_text(message::Ok{}), "Ok");
}

}  // namespace
}  // namespace pty_daemon
