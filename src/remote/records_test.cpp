/*
 * Pins the JSON form of the host and checkout records, including key order, nulls, defaults and
 * refused input, and the project id derived from a checkout.
 */
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "remote/checkouts.hpp"
#include "remote/hosts.hpp"

namespace tarn::remote {
namespace {

namespace json = tarn_core::json;

// Absent optional values are written as null rather than left out, and a record with each field
// set must survive a round trip unchanged.
TEST(RemoteRecords, HostIsWrittenInOrderWithNullsAndReadWithDefaults) {
  RemoteHost host{.id = "h1", .label = "Box", .alias = "box"};
  EXPECT_EQ(json::to_json(host),
            R"({"id":"h1","label":"Box","alias":"box","serverDirectory":null,"status":"offline","connectionDetail":null})");
  host.status = ConnectionStatus::Reconnecting;
  host.server_directory = "/srv/tarn";
  host.connection_detail = "lost";
  auto back = json::from_json<RemoteHost>(json::to_json(host));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, host);

  // The unknown key "extra" is skipped, and the missing status reads as offline.
  auto minimal = json::from_json<RemoteHost>(R"({"id":"h","label":"L","alias":"a","extra":[1]})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->status, ConnectionStatus::Offline);
  EXPECT_FALSE(minimal->server_directory);

  // In turn: alias missing, id given twice, a status outside the known names, and a number where
  // the alias needs text.
  for (const char* bad : {R"({"id":"h","label":"L"})", R"({"id":"h","id":"g","label":"L","alias":"a"})",
                          R"({"id":"h","label":"L","alias":"a","status":"asleep"})",
                          R"({"id":"h","label":"L","alias":7})"}) {
    EXPECT_FALSE(json::from_json<RemoteHost>(bad)) << bad;
  }
}

// Optional keys may be missing on input, as linkedRepoId and displayName are here, yet come back
// as null on output. The two refusals lack the checkout and its head.
TEST(RemoteRecords, WorkspaceNeedsItsWholeCheckoutAndWritesNoneAsNull) {
  const char* text =
      R"({"id":"w","hostId":"h","checkout":{"path":"/p","gitCommonDir":"/p/.git","gitIdentity":"1:2","branch":null,"head":"abc"},"scopeId":null})";
  auto read = json::from_json<RemoteWorkspace>(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->scope_id);
  EXPECT_FALSE(read->checkout.branch);
  EXPECT_EQ(json::to_json(*read),
            R"({"id":"w","hostId":"h","checkout":{"path":"/p","gitCommonDir":"/p/.git","gitIdentity":"1:2","branch":null,"head":"abc"},"linkedRepoId":null,"scopeId":null,"displayName":null})");
  EXPECT_FALSE(json::from_json<RemoteWorkspace>(R"({"id":"w","hostId":"h"})"));
  EXPECT_FALSE(json::from_json<RemoteWorkspace>(
      R"({"id":"w","hostId":"h","checkout":{"path":"/p","gitCommonDir":"/g","gitIdentity":"1:2","branch":"main"}})"));
}

// The expected text is fixed because a name-based UUID gives the same result for the same input; a
// change to how the name is built would give existing checkouts a different project id.
TEST(RemoteRecords, ProjectIdIsTheNameBasedUuidOfHostAndGitIdentity) {
  RemoteWorkspace workspace{.id = "w", .host_id = "6f1c2d3e-0000-4000-8000-000000000001"};
  workspace.checkout.git_identity = "2049:131";
  EXPECT_EQ(ssh_project_id(workspace), "tarn-ssh-project:941daff0-7301-5946-b9c5-91c672b31e90");
}

}  // namespace
}  // namespace tarn::remote
