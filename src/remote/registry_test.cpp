/*
 * Runs the registry functions against an app.db in a temporary folder, so a result has gone
 * through the database and, for the legacy tests, through real JSON files. A fixture owns the
 * folder, the open database and the registry, and can replace the last two to imitate a restart.
 * The first groups cover the text rules, host edits and whole-list checkout saves. The import
 * tests then write hosts.json and checkouts.json before the first registry call, because that call
 * is what triggers the import. From there they follow the files on disk and the `legacy_checked`
 * flag.
 */
#include "remote/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text_rules.hpp"
#include "support/temp_env.hpp"

namespace tarn::remote::registry {
namespace {

namespace fs = std::filesystem;

// Lower case matters here: the import refuses the first of these ids when it is written in
// capitals, as a bad-file case below shows.
constexpr const char* kHostA = "6f1c2d3e-0000-4000-8000-000000000001";
constexpr const char* kHostB = "6f1c2d3e-0000-4000-8000-000000000002";

// A registry on a fresh app.db file, its legacy folder beside it.
struct Fixture {
  // Must stay above `legacy`: members are initialised in declaration order, and `legacy` is built
  // from this path.
  fs::path folder = test_support::make_temp_dir("registry");
  fs::path legacy = folder / "remote";
  std::shared_ptr<persistence::AppDatabase> database;
  std::unique_ptr<RemoteRegistry> registry;

  Fixture() { reopen(); }
  // A new process on the same files.
  void reopen() {
    // The registry shares ownership of the database, so both pointers must be dropped before the
    // old database can be destroyed and the file opened afresh.
    registry.reset();
    database.reset();
    auto opened = persistence::open_app_database(folder / "app.db");
    ASSERT_TRUE(opened);
    database = *opened;
    // The new registry starts with `legacy_checked` false, so the next operation has to settle the
    // import question again.
    registry = std::make_unique<RemoteRegistry>(legacy, database);
  }
  // A failed listing is recorded as a test failure and gives an empty vector, so a comparison with
  // an empty list cannot hide an error.
  std::vector<std::string> aliases() {
    auto hosts = list_hosts(*registry);
    EXPECT_TRUE(hosts) << (hosts ? "" : fmt_registry_error(hosts.error()));
    std::vector<std::string> out;
    for (const auto& host : hosts.value_or(std::vector<RemoteHost>{})) out.push_back(host.alias);
    return out;
  }
  // Success gives an empty string, which lets callers compare one value for both outcomes.
  std::string error_of_list() {
    auto hosts = list_hosts(*registry);
    return hosts ? "" : fmt_registry_error(hosts.error());
  }
};

// Leaves the branch and the scope unset; a test that needs them fills them in afterwards.
RemoteWorkspace checkout(std::string id, std::string host, std::string path) {
  RemoteWorkspace w{.id = std::move(id), .host_id = std::move(host)};
  w.checkout = {.path = std::move(path), .git_common_dir = "/g", .git_identity = "1:2", .branch = std::nullopt, .head = "abc"};
  return w;
}

// The arguments go into the JSON unescaped, so they must not contain quotes or backslashes. No
// server directory is written, which the import accepts as a host without one.
std::string host_json(const std::string& id, const std::string& alias) {
  return R"({"id":")" + id + R"(","label":"L )" + alias + R"(","alias":")" + alias + R"("})";
}

std::string checkout_json(const std::string& id, const std::string& host, const std::string& path) {
  return R"({"id":")" + id + R"(","hostId":")" + host + R"(","checkout":{"path":")" + path +
         R"(","gitCommonDir":"/g","gitIdentity":"1:2","branch":"main","head":"abc"},"scopeId":"s1"})";
}

TEST(HostRules, LabelAliasAndServerDirectory) {
  std::string wide;
  // Each pass adds one two-byte character. At 160 bytes the label still passes, which proves that
  // the limit of 80 counts characters and not bytes.
  for (int i = 0; i < 80; ++i) wide += "\xc3\xa9";  // 80 characters, 160 bytes
  // Lengths 80 and 81 sit on either side of the limit. The last entry ends in U+0085, a control
  // character outside ASCII, so a check for bytes below 0x20 would miss it.
  const struct {
    std::string label;
    bool ok;
  } labels[] = {{"Box", true}, {std::string(80, 'x'), true}, {wide, true}, {std::string(81, 'x'), false},
                {"a\tb", false}, {"   ", false}, {"", false}, {"a\xc2\x85", false}};
  // The check functions return an error or nothing, so `!` turns "no error" into true.
  for (const auto& c : labels) EXPECT_EQ(!check_label(c.label), c.ok) << c.label;

  // 253 characters is the longest alias accepted. A leading hyphen is refused although hyphens are
  // fine further in: ssh would read such a name as an option.
  const struct {
    std::string alias;
    bool ok;
  } aliases[] = {{"a", true}, {"b0x.lan_2-x", true}, {std::string(253, 'a'), true}, {std::string(254, 'a'), false},
                 {"my box", false}, {"a/b", false}, {"-o", false}, {".x", false}, {"u@h", false}};
  for (const auto& c : aliases) EXPECT_EQ(!check_alias(c.alias), c.ok) << c.alias;

  // An empty directory passes. A doubled slash is accepted inside the path but not at its start,
  // and a `..` component is refused wherever it stands here. With its slash, the longest accepted
  // path is 1 + 4095 = 4096 bytes.
  const struct {
    std::string directory;
    bool ok;
  } directories[] = {{"", true}, {"/srv/tarn", true}, {"/srv/./tarn", true}, {"/srv//tarn", true},
                     {"srv/tarn", false}, {"//srv", false}, {"/srv/../etc", false}, {"/..", false},
                     {"/" + std::string(4095, 'd'), true}, {"/" + std::string(4096, 'd'), false}, {"/a\nb", false}};
  for (const auto& c : directories) EXPECT_EQ(!check_server_directory(c.directory), c.ok) << c.directory;
}

TEST(HostRegistry, SavesTrimmedHostsAndKeepsTheirOrderThroughEdits) {
  Fixture f;
  EXPECT_TRUE(f.aliases().empty());
  // With no legacy files present, the first listing is enough to settle the check.
  EXPECT_TRUE(f.registry->legacy_checked);

  // Outer spaces are trimmed from the label and the alias, and a directory of nothing but spaces
  // becomes no directory at all.
  auto first = save_host(*f.registry, std::nullopt, "  First box ", " box1 ", std::string("   "));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->label, "First box");
  EXPECT_EQ(first->alias, "box1");
  EXPECT_FALSE(first->server_directory);
  ASSERT_EQ(first->id.size(), 36u);
  EXPECT_EQ(first->id, tarn_core::text::lower_ascii(first->id));
  // In the 36-character UUID form, index 14 follows 8 + 1 + 4 + 1 characters and holds the version
  // digit; 4 marks a random UUID.
  EXPECT_EQ(first->id[14], '4');
  auto second = save_host(*f.registry, std::nullopt, "Second", "box2", std::string(" /srv/tarn "));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->server_directory, "/srv/tarn");

  // An edit has to repeat the stored alias exactly; the refusals below show that a change of case
  // alone is rejected.
  auto edited = save_host(*f.registry, first->id, "Renamed", "box1", std::string("/opt/t"));
  ASSERT_TRUE(edited) << edited.error();
  // Reading through a new connection shows that the edit reached the file, and that the edited
  // host kept its place before the second one.
  f.reopen();
  auto hosts = list_hosts(*f.registry);
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0], (RemoteHost{.id = first->id, .label = "Renamed", .alias = "box1", .server_directory = "/opt/t"}));
  EXPECT_EQ((*hosts)[1].alias, "box2");

  // For a new host the alias clash ignores case, so BOX1 collides with box1. For an edit the same
  // text counts as an attempt to change the alias and gets a different message. `kHostA` was never
  // saved in this fixture.
  const struct {
    std::optional<std::string> id;
    std::string alias;
    std::string label;
    std::string message;
  } refused[] = {
      {std::nullopt, "BOX1", "x", "That SSH alias is already saved"},
      {first->id, "BOX1", "x", "An existing host's SSH alias cannot be changed. Add a new host instead"},
      {first->id, "other", "x", "An existing host's SSH alias cannot be changed. Add a new host instead"},
      {std::string(kHostA), "box9", "x", "No remote host has that ID"},
      {std::nullopt, "box9", std::string(81, 'x'), "Enter a host name of 1\u201380 characters without control characters"},
      {std::nullopt, "bad alias", "x", "Enter a plain SSH host alias (letters, digits, dots, underscores or hyphens)"},
  };
  for (const auto& c : refused) {
    auto saved = save_host(*f.registry, c.id, c.label, c.alias, std::nullopt);
    ASSERT_FALSE(saved) << c.alias;
    EXPECT_EQ(saved.error(), c.message);
  }
  EXPECT_EQ(save_host(*f.registry, std::nullopt, "x", "box9", std::string("relative")).error(),
            "Enter an absolute Linux path for Server directory");
  EXPECT_EQ(f.aliases(), (std::vector<std::string>{"box1", "box2"}));

  EXPECT_EQ(find_host(*f.registry, second->id)->label, "Second");
  EXPECT_EQ(find_host(*f.registry, "nope").error(), "No remote host has that ID");
  EXPECT_EQ(delete_host(*f.registry, second->id), true);
  // Deleting a missing host is a success with the value false, not an error.
  EXPECT_EQ(delete_host(*f.registry, second->id), false);
  EXPECT_EQ(f.aliases(), (std::vector<std::string>{"box1"}));
}

TEST(HostRegistry, AtMost256HostsButEditsStillWork) {
  Fixture f;
  std::string last_id;
  for (int i = 0; i < 256; ++i) {
    auto saved = save_host(*f.registry, std::nullopt, "h", "host" + std::to_string(i), std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    last_id = saved->id;
  }
  EXPECT_EQ(save_host(*f.registry, std::nullopt, "h", "one-more", std::nullopt).error(),
            "At most 256 remote hosts can be saved");
  // `last_id` belongs to host255, so the alias matches its row. The edit goes through with the
  // table full because the limit applies to additions.
  EXPECT_TRUE(save_host(*f.registry, last_id, "edited", "host255", std::nullopt));
}

TEST(CheckoutRegistry, WholeListSavesKeepTheirOrderAndFailWhole) {
  Fixture f;
  auto host = save_host(*f.registry, std::nullopt, "Box", "box", std::nullopt);
  ASSERT_TRUE(host);
  // The ids and paths run in descending order, so a listing sorted by either would not match.
  std::vector<RemoteWorkspace> list = {checkout("c2", host->id, "/b"), checkout("c1", host->id, "/a")};
  // One entry has a scope and a branch and the other has neither, so both set and unset values
  // make the round trip.
  list[1].scope_id = "scope";
  list[1].checkout.branch = "main";
  ASSERT_TRUE(save_checkouts(*f.registry, list));
  EXPECT_EQ(list_checkouts(*f.registry), list);

  // Both lists begin with a valid entry, so a save that stopped halfway would leave c3 behind. The
  // first fails on an unknown host, the second on the same path twice on one host.
  const std::vector<std::vector<RemoteWorkspace>> refused = {
      {checkout("c3", host->id, "/c"), checkout("c4", "no-such-host", "/d")},
      {checkout("c3", host->id, "/c"), checkout("c4", host->id, "/c")},
  };
  for (const auto& bad : refused) {
    auto saved = save_checkouts(*f.registry, bad);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Remote registry: ")) << saved.error();
    EXPECT_EQ(list_checkouts(*f.registry), list);
  }

  auto resolved = resolve_checkout(*f.registry, "c1");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->host.alias, "box");
  EXPECT_EQ(resolved->checkout, list[1]);
  EXPECT_EQ(resolve_checkout(*f.registry, "gone").error(), "That remote checkout is no longer registered");

  // A host that checkouts still name stays.
  EXPECT_FALSE(delete_host(*f.registry, host->id));
  // Saving an empty list clears the table, after which nothing refers to the host and it can be
  // deleted.
  ASSERT_TRUE(save_checkouts(*f.registry, {}));
  EXPECT_EQ(delete_host(*f.registry, host->id), true);
}

TEST(LegacyImport, ImportsOnceThenArchivesBothFiles) {
  Fixture f;
  // The unknown key and the trailing whitespace are both tolerated by the import.
  test_support::write_file(f.legacy / "hosts.json",
                           R"({"version":1,"extra":true,"hosts":[)" + host_json(kHostA, "alpha") + "," +
                               host_json(kHostB, "beta") + "]}\n  ");
  test_support::write_file(f.legacy / "checkouts.json",
                           R"({"version":1,"workspaces":[)" + checkout_json("{7f1c2d3e-0000-4000-8000-000000000009}", kHostB, "/w") + "]}");
  // Listing hosts imports the checkouts as well: both files are archived by this one call.
  EXPECT_EQ(f.aliases(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_TRUE(f.registry->legacy_checked);
  EXPECT_FALSE(fs::exists(f.legacy / "hosts.json"));
  EXPECT_FALSE(fs::exists(f.legacy / "checkouts.json"));
  EXPECT_TRUE(fs::exists(f.legacy / "hosts.json.migrated"));
  EXPECT_TRUE(fs::exists(f.legacy / "checkouts.json.migrated"));
  auto checkouts = list_checkouts(*f.registry);
  ASSERT_TRUE(checkouts);
  ASSERT_EQ(checkouts->size(), 1u);
  EXPECT_EQ((*checkouts)[0].scope_id, "s1");
  EXPECT_EQ((*checkouts)[0].checkout.branch, "main");

  // A file that shows up again later is never read: the import is done.
  test_support::write_file(f.legacy / "hosts.json", R"({"version":1,"hosts":[)" + host_json(kHostA, "gamma") + "]}");
  // The new registry's flag is false again, so it cannot be the in-memory flag that keeps gamma
  // out.
  f.reopen();
  EXPECT_EQ(f.aliases(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST(LegacyImport, ABadFileBlocksEveryOperationAndImportsNothing) {
  const std::string upper = "6F1C2D3E-0000-4000-8000-000000000001";
  // One byte over `kMaxLegacyFileBytes`. Appended to valid JSON as plain spaces, it leaves size as
  // the reason for refusal.
  const std::string big(262'145, ' ');
  // An empty `checkouts` means that no such file is written, and an empty `message` that any error
  // will do. Version 300 does not fit the document's 8-bit field. Alpha and alpha count as
  // duplicates, so the import ignores case as saving does.
  const struct {
    std::string hosts;
    std::string checkouts;
    std::string message;
  } cases[] = {
      {R"({"version":1,"hosts":[)" + host_json(upper, "alpha") + "]}", "",
       "Remote host registry is invalid: invalid host entry. It was not changed"},
      {R"({"version":1,"hosts":[)" + host_json(kHostA, "Alpha") + "," + host_json(kHostB, "alpha") + "]}", "",
       "Remote host registry is invalid: duplicate host entry. It was not changed"},
      {R"({"version":2,"hosts":[]})", "", "Remote host registry is invalid: unknown format version. It was not changed"},
      {R"({"version":1,"hosts":[]}x)", "", ""},
      {R"({"version":300,"hosts":[]})", "", ""},
      {"{\"version\":1,\"hosts\":[]}" + big, "", "Could not import remote registry: Expected a bounded regular registry file."},
      {R"({"version":1,"hosts":[)" + host_json(kHostA, "alpha") + "]}", R"({"version":2,"workspaces":[]})",
       "The remote checkout list is invalid. It was not changed."},
      {R"({"version":1,"hosts":[)" + host_json(kHostA, "alpha") + "]}",
       R"({"version":1,"workspaces":[)" + checkout_json(kHostB, kHostA, "/a") + "," + checkout_json(kHostB, kHostA, "/b") + "]}",
       "The remote checkout list is invalid. It was not changed."},
      {R"({"version":1,"hosts":[]})", R"({"version":1,"workspaces":[{"id":"x"}]})", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    test_support::write_file(f.legacy / "hosts.json", c.hosts);
    if (!c.checkouts.empty()) test_support::write_file(f.legacy / "checkouts.json", c.checkouts);
    // The second attempt proves that a failed import is not remembered as finished, which would
    // let later calls run on an empty table.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string error = f.error_of_list();
      if (c.message.empty()) {
        EXPECT_FALSE(error.empty()) << c.hosts;
      } else {
        EXPECT_EQ(error, c.message) << c.hosts.substr(0, 200);
      }
      EXPECT_FALSE(save_host(*f.registry, std::nullopt, "x", "zeta", std::nullopt));
    }
    EXPECT_FALSE(f.registry->legacy_checked);
    EXPECT_TRUE(fs::exists(f.legacy / "hosts.json"));
    // Fixed by removing the file: the next operation imports the rest.
    fs::remove(f.legacy / "hosts.json");
    // Several cases have no such file; `fs::remove` then returns false without throwing.
    fs::remove(f.legacy / "checkouts.json");
    EXPECT_EQ(f.error_of_list(), "");
    // Where hosts.json was valid and checkouts.json was not, the empty list shows that alpha had
    // not been kept: the two files are imported together or not at all.
    EXPECT_TRUE(f.aliases().empty());
  }
}

TEST(LegacyImport, TooManyEntriesAndSymbolicLinksAreRefused) {
  std::string many = R"({"version":1,"workspaces":[)";
  for (int i = 0; i < 129; ++i) {
    // The prefix has 24 characters and the padded number 12, which with the terminating zero makes
    // 37.
    char id[37];
    std::snprintf(id, sizeof id, "7f1c2d3e-0000-4000-8000-%012d", i);
    many += (i ? "," : "") + checkout_json(id, kHostA, "/p" + std::to_string(i));
  }
  many += "]}";
  {
    Fixture f;
    // The checkouts name `kHostA`, so it must be a known host here; otherwise that, and not their
    // number, could cause the refusal.
    test_support::write_file(f.legacy / "hosts.json", R"({"version":1,"hosts":[)" + host_json(kHostA, "alpha") + "]}");
    test_support::write_file(f.legacy / "checkouts.json", many);
    EXPECT_EQ(f.error_of_list(), "The remote checkout list is invalid. It was not changed.");
  }
  {
    Fixture f;
    const fs::path real = f.folder / "real-hosts.json";
    // The target would be acceptable as a regular file, so the refusal comes from the link itself.
    test_support::write_file(real, R"({"version":1,"hosts":[]})");
    fs::create_directories(f.legacy);
    fs::create_symlink(real, f.legacy / "hosts.json");
    EXPECT_EQ(f.error_of_list(), "Could not import remote registry: Expected a bounded regular registry file.");
  }
}

TEST(LegacyImport, AFailedArchiveIsRetriedWithoutImportingTwice) {
  Fixture f;
  test_support::write_file(f.legacy / "hosts.json", R"({"version":1,"hosts":[)" + host_json(kHostA, "alpha") + "]}");
  // A folder in the way makes the rename fail, also for root.
  fs::create_directories(f.legacy / "hosts.json.migrated" / "busy");
  // The imported rows are served although archiving failed, and the flag stays false so that the
  // next operation tries the rename again.
  EXPECT_EQ(f.aliases(), (std::vector<std::string>{"alpha"}));
  EXPECT_FALSE(f.registry->legacy_checked);
  EXPECT_TRUE(fs::exists(f.legacy / "hosts.json"));

  // Removing the imported host makes a second import visible: with hosts.json still in place,
  // alpha would come back.
  ASSERT_TRUE(delete_host(*f.registry, kHostA));
  EXPECT_TRUE(f.aliases().empty());  // not imported again
  fs::remove_all(f.legacy / "hosts.json.migrated");
  // This call also performs the delayed archiving, so it has to come before the checks on the flag
  // and the file.
  EXPECT_TRUE(f.aliases().empty());
  EXPECT_TRUE(f.registry->legacy_checked);
  EXPECT_TRUE(fs::is_regular_file(f.legacy / "hosts.json.migrated"));
}

}  // namespace
}  // namespace tarn::remote::registry
