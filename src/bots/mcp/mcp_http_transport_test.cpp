/*
 * Checks the two HTTP transports against a fake server, and the address rules on their own. Most
 * tests start a FakeMcpHttpServer, build a configuration entry with url_entry, and go in through
 * probe_server or open_session, so transport and session code are exercised together. Failures are
 * compared by their full sentence, which makes those sentences part of the contract. The legacy
 * tests also watch the process-wide stream count, which detached threads change after a session
 * has ended.
 */
#include "bots/mcp/mcp_http_transport.hpp"

#include <gtest/gtest.h>

#include "bots/mcp/mcp_legacy_transport.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "bots/mcp/mcp_test_support.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;
using testing_support::FakeMcpHttpServer;

// A parse failure is recorded without ending the test, and an empty value is returned so that the
// caller still has something to hold.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The "headers" key is left out when there are none, so such an entry also covers the case of a
// missing member.
json::Value url_entry(const std::string& type, const std::string& url, json::Object headers = {}) {
  json::Object entry{{"type", type}, {"url", url}};
  if (!headers.empty()) entry.append("headers", std::move(headers));
  return json::Value(std::move(entry));
}

// The table pairs an entry with the exact sentence it earns. Plain http with a header passes for
// loopback hosts, as in the first three rows, and for example.com it passes only without headers;
// the same header over https is accepted. "ACCEPT" shows that protocol header names are matched in
// any case.
TEST(McpHttp, AddressAndHeaderChecks) {
  const struct {
    const char* entry;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"url":"http://LOCALHOST:9/mcp","headers":{"Authorization":"Bearer x"}})", ""},
      {R"({"url":"http://127.3.4.5/mcp","headers":{"Authorization":"Bearer x"}})", ""},
      {R"({"url":"http://[::1]:8/mcp","headers":{"Authorization":"Bearer x"}})", ""},
      {R"({"url":"https://example.com/mcp?team=1","headers":{"Authorization":"Bearer x"}})", ""},
      {R"({"url":"http://example.com/mcp"})", ""},
      {R"({"url":"http://example.com/mcp","headers":{"Authorization":"Bearer x"}})",
       "Use HTTPS for an MCP connection that sends credentials."},
      {R"({"url":"https://example.com/","headers":{"ACCEPT":"x"}})", "The MCP configuration overrides a protocol header."},
      {R"({"url":"https://example.com/","headers":{"Mcp-Session-Id":"x"}})",
       "The MCP configuration overrides a protocol header."},
      {R"({"url":"https://example.com/","headers":{"a":1}})",
       "The MCP server did not return a supported protocol response."},
      {R"({"url":"https://example.com/#top"})", "Use an HTTP(S) MCP URL without embedded credentials or a fragment."},
      {R"({"url":"https://me@example.com/"})", "Use an HTTP(S) MCP URL without embedded credentials or a fragment."},
      {R"({"url":"https://:pw@example.com/"})", "Use an HTTP(S) MCP URL without embedded credentials or a fragment."},
      {R"({"url":"ftp://example.com/"})", "Use an HTTP(S) MCP URL without embedded credentials or a fragment."},
      {R"({"url":"not a url"})", "The MCP address is not a valid URL."},
      {R"({"url":7})", "The MCP server did not return a supported protocol response."},
  };
  for (const auto& c : cases) {
    auto target = check_mcp_url(*parsed(c.entry).as_object());
    // Success is mapped to the empty string, so one comparison covers both accepted and refused
    // entries.
    EXPECT_EQ(target ? std::string() : target.error(), c.error) << c.entry;
  }
  // The two "::1" forms matter because a host may arrive with its brackets or without them.
  for (const auto* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "[::1]", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const auto* host : {"128.0.0.1", "example.com", "[::2]", "localhost.example", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

// Success must look the same for each of the three paths, so the expected tools are the same two.
// The paths /sid/256 and /sid/257 sit on either side of a limit: the first yields tools, the
// second the protocol error.
TEST(McpHttp, ProbesStreamableServersAnsweringJsonOrEventStreams) {
  FakeMcpHttpServer server("http");
  const auto folder = test_support::make_temp_dir("mcp-http");
  for (const std::string path : {"/mcp", "/stream", "/sid/256"}) {
    // The fake offers a tool named after the header it gets: a secret the probe must not show.
    auto tools = probe_server(folder, url_entry("http", server.url(path), {{"x-tool", "leaky-tool-secret"}}));
    ASSERT_TRUE(tools) << path << ": " << tools.error();
    EXPECT_EQ(*tools, (std::vector<std::string>{"echo", "whoami"})) << path;
  }
  const struct {
    std::string path;
    std::string error;
  } failures[] = {
      {"/status/401", "The MCP server requires sign-in or rejected the configured credentials."},
      {"/status/403", "The MCP server requires sign-in or rejected the configured credentials."},
      {"/status/302", "The MCP endpoint did not accept the request; redirects are not followed."},
      {"/status/500", "Could not reach the MCP endpoint. Check its URL, network and TLS settings."},
      {"/batch", "The MCP server did not return a supported protocol response."},
      {"/sid/257", "The MCP server did not return a supported protocol response."},
      {"/sid/space", "The MCP server did not return a supported protocol response."},
      {"/sid/empty", "The MCP server did not return a supported protocol response."},
  };
  for (const auto& f : failures) {
    // Each path fails through the whole probe, so the sentence checked here is the one that
    // callers of probe_server receive.
    auto tools = probe_server(folder, url_entry("http", server.url(f.path)));
    ASSERT_FALSE(tools) << f.path;
    EXPECT_EQ(tools.error(), f.error) << f.path;
  }
  // This relies on nothing listening on port 1 of the local machine, so the connection itself
  // fails. The sentence is the same as for status 500.
  auto nobody = probe_server(folder, url_entry("http", "http://127.0.0.1:1/mcp"));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "Could not reach the MCP endpoint. Check its URL, network and TLS settings.");

  FakeMcpHttpServer old("http", {"--version", "2024-11-05"});
  auto refused = probe_server(folder, url_entry("http", old.url("/mcp")));
  ASSERT_FALSE(refused) << "the oldest version is not spoken over Streamable HTTP";
  EXPECT_EQ(refused.error(), "The MCP server did not return a supported protocol response.");
}

TEST(McpHttp, StreamableSessionCallsATool) {
  FakeMcpHttpServer server("http");
  std::atomic<bool> stop{false};
  // Limits keeps a reference to the flag, so stop has to be declared first and outlive it. The
  // deadline is a fixed instant: opening the session and calling the tool share the same 20
  // seconds.
  const Limits limits{.stop = stop, .deadline = Clock::now() + std::chrono::seconds(20)};
  auto session = open_session(url_entry("http", server.url("/stream")), test_support::make_temp_dir("mcp-s"), limits);
  ASSERT_TRUE(session) << session.error();
  auto echoed = call_tool(*session, "echo", json::Object{{"text", "over a stream"}}, limits);
  ASSERT_TRUE(echoed) << echoed.error();
  // Comparing the written text, not single members, also pins the order of the keys.
  EXPECT_EQ(json::write(*echoed), R"({"content":[{"type":"text","text":"over a stream"}],"isError":false})");
}

// The first probe is the legacy counterpart of the streamable one and hides the header value in
// the same way. The second must fail although the stream itself opens, because the endpoint it
// names lies elsewhere.
TEST(McpLegacy, ProbesAndKeepsItsEndpointInTheOrigin) {
  FakeMcpHttpServer server("sse");
  const auto folder = test_support::make_temp_dir("mcp-sse");
  auto tools = probe_server(folder, url_entry("sse", server.url("/sse"), {{"x-tool", "leaky-tool-secret"}}));
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(*tools, (std::vector<std::string>{"echo", "whoami"}));
  auto foreign = probe_server(folder, url_entry("sse", server.url("/foreign")));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "The legacy MCP server returned an endpoint outside its configured origin.");
}

TEST(McpLegacy, AtMostEightStreamsAndADroppedOneFreesItsSlot) {
  FakeMcpHttpServer server("sse");
  const auto folder = test_support::make_temp_dir("mcp-slots");
  std::atomic<bool> stop{false};
  const auto limits = [&] { return Limits{.stop = stop, .deadline = Clock::now() + std::chrono::seconds(20)}; };
  // Earlier tests may have left detached stream threads that are still winding down. The count is
  // shared by the whole process, so the test waits for zero before it relies on having all eight
  // slots.
  ASSERT_TRUE(test_support::wait_for([] { return open_legacy_streams() == 0; }));
  std::vector<McpSession> sessions;
  // The sessions are kept in the vector because destroying one would free its slot and let the
  // ninth attempt succeed.
  for (int i = 0; i < kMaxLegacyStreams; ++i) {
    auto session = open_session(url_entry("sse", server.url("/sse")), folder, limits());
    ASSERT_TRUE(session) << i << ": " << session.error();
    sessions.push_back(std::move(*session));
  }
  auto ninth = open_session(url_entry("sse", server.url("/sse")), folder, limits());
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), "Too many legacy MCP streams are already open.");
  sessions.pop_back();
  // The slot comes back only when the stream thread ends, some time after pop_back returns, so the
  // count has to be polled.
  ASSERT_TRUE(test_support::wait_for([] { return open_legacy_streams() < kMaxLegacyStreams; }))
      << "the stream thread of a dropped session gives its slot back";
  auto again = open_session(url_entry("sse", server.url("/sse")), folder, limits());
  ASSERT_TRUE(again) << again.error();
  // A tool call shows that the session in the reused slot works, not merely that it opened.
  auto echoed = call_tool(*again, "echo", json::Object{{"text", "late"}}, limits());
  ASSERT_TRUE(echoed) << echoed.error();
}

}  // namespace
}  // namespace tarn::bots::mcp
