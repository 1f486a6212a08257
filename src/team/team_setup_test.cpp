/*
 * Binds terminal sessions to members through the link from session_team_link, with members whose
 * worktrees are on an SSH host. It uses a real service and store, and a test app that receives the
 * events.
 */
#include "team/team_setup.hpp"

#include <gtest/gtest.h>

#include "base/events.hpp"
#include "support/recording_sinks.hpp"
#include "team/team_test_support.hpp"

namespace tarn::team {
namespace {

class TeamLinkTest : public testing_support::TeamStoreTest {};

TEST_F(TeamLinkTest, AWorkerTerminalInItsOwnSshWorktreeBindsToItsMember) {
  test_support::TestApp app;
  // A successful binding emits an event through this app, so the set of event names is installed
  // before the link is used.
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  // The link needs shared ownership, so the service is moved out of the fixture; from here on the
  // test must use shared.
  std::shared_ptr<TeamService> shared(std::move(service));
  auto link = session_team_link(shared, app.handle);
  service.reset();
  auto added = shared->add_members({agent("Builder", std::nullopt, {}, std::nullopt, false,
                                          "tarn-ssh://11111111-1111-4111-8111-111111111111")},
                                   std::nullopt);
  ASSERT_TRUE(added);
  const std::string session = "3f887220-b0e8-49df-b176-78bb84797103";

  // The worker's worktree was made on the host for its task, beside the Team's.
  auto bound = link->attach_ssh_member(added->front().id, session, "tarn-ssh://22222222-2222-4222-8222-222222222222");
  // The worktree passed differs from that of the member, and the binding still succeeds because
  // only member and session are used.
  ASSERT_TRUE(bound) << bound.error();
  auto members = shared->snapshot();
  ASSERT_TRUE(members);
  EXPECT_EQ(members->front().session_id, session);

  // A session another member holds is still refused.
  auto other = shared->add_members({agent("Tester", std::nullopt, {}, std::nullopt, false,
                                          "tarn-ssh://11111111-1111-4111-8111-111111111111")},
                                   std::nullopt);
  ASSERT_TRUE(other);
  // Here the worktree is the member's own, so the refusal can come only from the session being
  // held by Builder.
  auto taken = link->attach_ssh_member(other->front().id, session, "tarn-ssh://11111111-1111-4111-8111-111111111111");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "that terminal already belongs to a member of a team");
}

}  // namespace
}  // namespace tarn::team
