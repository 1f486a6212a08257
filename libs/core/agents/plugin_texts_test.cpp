// The generated OpenCode plugin and OMP extension run under node for any
// relay path, and behave as their node tests expect.

#include <filesystem>

#include <gtest/gtest.h>

#include "core/agents/plugin_texts.hpp"
#include "core/process.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::agents {
namespace {

namespace fs = std::filesystem;

// Renders the plugin for a relay that really exists under an awkward path, then lets the node test
// file load it and read what the relay logged.
TEST(OpencodePlugin, RunsUnderNodeWithAQuotedRelayPath) {
  const fs::path dir = test_support::make_temp_dir("plugin");
  // The folder name holds a double quote and a backslash, the two characters that would end or
  // distort a string literal if they were pasted in unescaped.
  const fs::path relay_dir = dir / "re\"l\\ay";
  const fs::path relay = relay_dir / "tarn-ide";
  const fs::path log = dir / "relay.log";
  // This relay appends its arguments as one line, then its stdin, to the file named by
  // `TARN_RELAY_LOG`.
  test_support::write_file(relay, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$TARN_RELAY_LOG\"\ncat >> \"$TARN_RELAY_LOG\"\n");
  fs::permissions(relay, fs::perms::owner_all);
  const std::string text = plugin_texts::opencode_plugin_text(relay.string());
  ASSERT_TRUE(text.starts_with(plugin_texts::kOpencodeMarker));
  test_support::write_file(dir / "tarn-agent-status.mjs", text);

  process::Command node;
  node.program = "node";
  node.args = {"--test", test_support::source_dir().string() + "/libs/core/agents/plugins/opencode_status.test.mjs"};
  node.env.set = {{"TARN_PLUGIN", (dir / "tarn-agent-status.mjs").string()}, {"TARN_RELAY_LOG", log.string()}};
  // A session id inherited from the terminal that runs the tests would otherwise reach the plugin.
  node.env.unset = {"TARN_SESSION_ID"};
  node.time_limit = std::chrono::seconds(60);
  auto out = process::run(node);
  // Stops here when node could not be run at all, since `out` then holds an error and no output to
  // look at.
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->success()) << out->stdout_bytes << out->stderr_bytes;
}

TEST(OmpExtension, RunsUnderNodeOnceCompiled) {
  const fs::path tsc = test_support::source_dir() / "ui/node_modules/.bin/tsc";
  TARN_NEED_INSTALLED(fs::exists(tsc), "the UI's TypeScript compiler");
  const fs::path dir = test_support::make_temp_dir("omp");
  const fs::path relay = dir / "tarn-ide";
  const fs::path log = dir / "relay.log";
  test_support::write_file(relay, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$TARN_RELAY_LOG\"\ncat >> \"$TARN_RELAY_LOG\"\n");
  fs::permissions(relay, fs::perms::owner_all);
  test_support::write_file(dir / "tarn-agent-status.ts", plugin_texts::omp_extension_text(relay.string()));
  // The compiler emits ES modules into `.js` files, and node loads those as modules only when the
  // nearest `package.json` says so.
  test_support::write_file(dir / "out/package.json", "{\"type\": \"module\"}\n");

  process::Command compile;
  compile.program = tsc.string();
  // `--noCheck` skips type checking, so this step only turns TypeScript into JavaScript.
  compile.args = {(dir / "tarn-agent-status.ts").string(), "--outDir", (dir / "out").string(), "--module", "esnext",
                  "--target", "es2022", "--noCheck", "--skipLibCheck"};
  compile.time_limit = std::chrono::seconds(60);
  auto compiled = process::run(compile);
  ASSERT_TRUE(compiled) << compiled.error().message;
  // A compiler that ran but failed is caught here, with its output, before node is given a file
  // that may not exist.
  ASSERT_TRUE(compiled->success()) << compiled->stdout_bytes << compiled->stderr_bytes;

  process::Command node;
  node.program = "node";
  node.args = {"--test", test_support::source_dir().string() + "/libs/core/agents/plugins/omp_status.test.mjs"};
  node.env.set = {{"TARN_PLUGIN", (dir / "out/tarn-agent-status.js").string()}, {"TARN_RELAY_LOG", log.string()}};
  node.env.unset = {"TARN_SESSION_ID"};
  node.time_limit = std::chrono::seconds(60);
  auto out = process::run(node);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->success()) << out->stdout_bytes << out->stderr_bytes;
}

// Needs neither node nor the compiler: it compares the rendered text itself. The expected array
// has no spaces after its commas, so a change in how `json::write` formats arrays fails here too.
TEST(OmpExtension, NamesTheRelayAndEveryForwardedEvent) {
  const std::string text = plugin_texts::omp_extension_text("/a\"b/tarn-ide");
  EXPECT_TRUE(text.starts_with("// Installed by Tarn: omp status extension.\n"));
  EXPECT_NE(text.find("const RELAY = \"/a\\\"b/tarn-ide\";"), std::string::npos);
  EXPECT_NE(text.find("const FORWARDED = [\"session_start\",\"agent_start\",\"agent_end\",\"agent_settled\","
                      "\"session_shutdown\",\"tool_call\",\"tool_execution_start\",\"tool_execution_end\","
                      "\"tool_approval_requested\",\"tool_approval_resolved\"];"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn_core::agents
