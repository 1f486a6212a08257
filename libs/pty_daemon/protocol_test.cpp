#include "pty_daemon/protocol.hpp"

#include <gtest/gtest.h>

namespace pty_daemon {
namespace {

TEST(Protocol, WritesTypeFirstAndEveryOptionalMember) {
  EXPECT_EQ(encode_message_line(message::Created{"s1", std::nullopt}), "{\"type\":\"created\",\"id\":\"s1\",\"pid\":null}\n");
  EXPECT_EQ(encode_message_line(message::Output{"a", 7, "\x1b[1m\"x\"\n"}),
            "{\"type\":\"output\",\"id\":\"a\",\"seq\":7,\"data\":\"\\u001b[1m\\\"x\\\"\\n\"}\n");
  EXPECT_EQ(encode_request_line(request::AttachAfter{"a", 3}), "{\"type\":\"attachAfter\",\"id\":\"a\",\"after_seq\":3}\n");
  EXPECT_EQ(encode_request_line(request::List{}), "{\"type\":\"list\"}\n");
}

TEST(Protocol, EveryVariantReadsBackAsWritten) {
  const Request requests[] = {
      request::Hello{"t"},
      request::Create{"x", "/tmp", "sh", {"-c", "true"}, {{"A", "1"}}, 80, 24, true},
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
    line.pop_back();
    auto parsed = parse_daemon_request(line);
    ASSERT_TRUE(parsed) << line << ": " << parsed.error();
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
  auto parsed = parse_daemon_request(R"({"cols":80,"rows":24,"cwd":"/","program":"sh","type":"create"})");
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& create = std::get<request::Create>(*parsed);
  EXPECT_EQ(create.id, "");
  EXPECT_TRUE(create.args.empty());
  EXPECT_TRUE(create.env.empty());
  EXPECT_FALSE(create.outside_app);
}

TEST(Protocol, AbsentOrNullOptionalsReadAsNone) {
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
  };
  for (const Refusal& c : cases) {
    auto parsed = parse_daemon_request(c.line);
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << c.line << " -> " << parsed.error();
  }
}

TEST(Protocol, IgnoresUnknownMembersAndTrailingWhiteSpace) {
  auto kill = parse_daemon_request("{\"type\":\"kill\",\"id\":\"a\",\"force\":[1,{}]} \t\r");
  ASSERT_TRUE(kill) << kill.error();
  EXPECT_EQ(std::get<request::Kill>(*kill).id, "a");
  auto list = parse_daemon_request(R"({"type":"list","extra":1})");
  ASSERT_TRUE(list) << list.error();
}

TEST(Protocol, DebugNotationOfTheRefusal) {
  EXPECT_EQ(debug_text(message::Error{std::string(kTokenRefusal)}),
            "Error { message: \"not allowed: the token is missing or wrong\" }");
  EXPECT_EQ(debug_text(message::Created{"a", 5}), "Created { id: \"a\", pid: Some(5) }");
  EXPECT_EQ(debug_text(message::Ok{}), "Ok");
}

}  // namespace
}  // namespace pty_daemon
