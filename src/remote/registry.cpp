/*
 * Keeps the saved SSH hosts and checkouts in two SQLite tables and takes over the older JSON lists
 * once. Each public read or write reaches the database through import_legacy_registry, which does
 * any import still due and returns the held Lock, so the caller's own statements run under that
 * same lock. Writes that depend on a read, or consist of several statements, run in a transaction
 * that is dropped unless committed. Failures travel as RegistryError, and the calls that answer
 * with a string turn them into sentences through fmt_registry_error.
 */
#include "remote/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "core/descriptors.hpp"
#include "core/log.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn::remote::registry {
namespace {

namespace sqlite = tarn_core::sqlite;
namespace text = tarn_core::text;
using Lock = sqlite::GuardedConnection::Lock;

constexpr std::string_view kLogTarget = "tarn_ide_lib::remote::registry";

// Rowid order lists hosts in the order they were added; an update by kUpsertHost keeps the row and
// so its place.
constexpr std::string_view kListHosts = "SELECT id, label, alias, server_directory FROM remote_hosts ORDER BY rowid";
// For an id already stored, only label and directory change. The alias is not in the update, so
// the old one stays even if ?3 differs.
constexpr std::string_view kUpsertHost =
    "INSERT INTO remote_hosts (id, label, alias, server_directory)\n"
    "        VALUES (?1, ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET label = excluded.label,\n"
    "        server_directory = excluded.server_directory";
constexpr std::string_view kListCheckouts =
    "SELECT id, host_id, path, git_common_dir, git_identity,\n"
    "            branch, head, linked_repo_id, scope_id, display_name FROM remote_checkouts ORDER BY rowid";
// The placeholders follow the column order, and insert_checkout binds by these positions; the two
// have to change together.
constexpr std::string_view kInsertCheckout =
    "INSERT INTO remote_checkouts (id, host_id, path, git_common_dir, git_identity,\n"
    "        branch, head, linked_repo_id, scope_id, display_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// A RegistryError carries either a text or a nested host error, depending on its kind. These
// builders fill the part that fmt_registry_error reads for that kind; InvalidCheckouts needs
// neither.
RegistryError database_error(const sqlite::Error& error) { return {RegistryError::Kind::Database, error.message, {}}; }
RegistryError host_error(HostRegistryError error) { return {RegistryError::Kind::Host, {}, std::move(error)}; }
RegistryError invalid_hosts(std::string what) {
  return host_error({HostRegistryError::Kind::Invalid, std::move(what)});
}
RegistryError import_io(std::string what) { return {RegistryError::Kind::ImportIo, std::move(what), {}}; }
RegistryError invalid_checkouts() { return {RegistryError::Kind::InvalidCheckouts, {}, {}}; }

// Steps through the rows until step() answers false. One column that cannot be read fails the
// whole list, so a caller never takes a shortened list for the full one.
sqlite::Result<std::vector<RemoteHost>> read_hosts(sqlite::Connection& connection) {
  auto statement = connection.cached(kListHosts);
  if (!statement) return std::unexpected(statement.error());
  std::vector<RemoteHost> hosts;
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return hosts;
    auto id = (*statement)->column<std::string>(0);
    auto label = (*statement)->column<std::string>(1);
    auto alias = (*statement)->column<std::string>(2);
    // Two layers: the outer result says whether the column could be read, the inner optional is
    // empty for NULL. A host without a directory therefore passes the error check below.
    auto directory = (*statement)->column<std::optional<std::string>>(3);
    if (!id) return std::unexpected(id.error());
    if (!label) return std::unexpected(label.error());
    if (!alias) return std::unexpected(alias.error());
    if (!directory) return std::unexpected(directory.error());
    hosts.push_back(RemoteHost{.id = std::move(*id), .label = std::move(*label), .alias = std::move(*alias),
                               .server_directory = std::move(*directory)});
  }
}

sqlite::Result<std::vector<RemoteWorkspace>> read_checkouts(sqlite::Connection& connection) {
  auto statement = connection.cached(kListCheckouts);
  if (!statement) return std::unexpected(statement.error());
  std::vector<RemoteWorkspace> checkouts;
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return checkouts;
    // Columns 0-4 and 6 are NOT NULL; 5 and 7-9 may be NULL.
    std::string texts[7];
    // Both arrays are indexed by column number, so some slots stay unused, such as texts[5].
    // Column 5, the branch, lands in optionals[5], and column 6, the head, in texts[6]. A column
    // added to the SELECT affects the loop bound, the array sizes and the test for NOT NULL
    // columns.
    std::optional<std::string> optionals[10];
    for (int i = 0; i < 10; ++i) {
      if (i < 5 || i == 6) {
        auto value = (*statement)->column<std::string>(i);
        if (!value) return std::unexpected(value.error());
        texts[i] = std::move(*value);
      } else {
        auto value = (*statement)->column<std::optional<std::string>>(i);
        if (!value) return std::unexpected(value.error());
        optionals[i] = std::move(*value);
      }
    }
    checkouts.push_back(RemoteWorkspace{
        .id = std::move(texts[0]),
        .host_id = std::move(texts[1]),
        .checkout = {.path = std::move(texts[2]), .git_common_dir = std::move(texts[3]),
                     .git_identity = std::move(texts[4]), .branch = std::move(optionals[5]), .head = std::move(texts[6])},
        .linked_repo_id = std::move(optionals[7]),
        .scope_id = std::move(optionals[8]),
        .display_name = std::move(optionals[9]),
    });
  }
}

// Text and Null are different argument types, so the choice is between two whole calls. Saving a
// known host without a directory overwrites the stored one with NULL.
sqlite::Result<void> upsert_host(sqlite::Connection& connection, const RemoteHost& host) {
  return host.server_directory
             ? connection.execute(kUpsertHost, host.id, host.label, host.alias, *host.server_directory)
             : connection.execute(kUpsertHost, host.id, host.label, host.alias, sqlite::Null{});
}

// Bind positions count from 1, while read_checkouts counts columns from 0: the branch is 6 here
// and 5 there.
sqlite::Result<void> insert_checkout(sqlite::Connection& connection, const RemoteWorkspace& w) {
  auto statement = connection.cached(kInsertCheckout);
  if (!statement) return std::unexpected(statement.error());
  auto& s = **statement;
  auto bind_optional = [&](int index, const std::optional<std::string>& value) {
    return value ? s.bind(index, *value) : s.bind(index, sqlite::Null{});
  };
  // The braced list makes all ten binds, left to right, before the loop looks at the first result.
  // The statement runs only when each of them succeeded; otherwise the earliest failure is
  // returned.
  for (auto bound : {s.bind(1, w.id), s.bind(2, w.host_id), s.bind(3, w.checkout.path),
                     s.bind(4, w.checkout.git_common_dir), s.bind(5, w.checkout.git_identity),
                     bind_optional(6, w.checkout.branch), s.bind(7, w.checkout.head), bind_optional(8, w.linked_repo_id),
                     bind_optional(9, w.scope_id), bind_optional(10, w.display_name)}) {
    if (!bound) return bound;
  }
  return s.run();
}

// A legacy file's bytes; absent reads as empty. Symbolic links and files
// past the bound are refused, also one that grew after it was measured.
std::expected<std::optional<std::string>, RegistryError> read_legacy_file(const std::filesystem::path& path) {
  // lstat describes the link itself rather than its target, so a symbolic link fails the S_ISREG
  // test below.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(import_io(std::error_code(errno, std::system_category()).message()));
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kMaxLegacyFileBytes) {
    return std::unexpected(import_io("Expected a bounded regular registry file."));
  }
  // The path may have changed since the lstat. With O_NOFOLLOW, open fails on a link put there in
  // the meantime instead of reading its target.
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(import_io(std::error_code(errno, std::system_category()).message()));
  std::string bytes;
  char buffer[65536];
  // The `<=` lets the loop overshoot the bound by at most one buffer. A file of exactly
  // kMaxLegacyFileBytes gets one more read, which returns 0 and ends the loop. A file that grew
  // leaves the loop with more bytes than the bound and is refused below, without being read to its
  // end.
  while (bytes.size() <= kMaxLegacyFileBytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(import_io(std::error_code(errno, std::system_category()).message()));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxLegacyFileBytes) return std::unexpected(import_io("Legacy registry is too large."));
  return std::optional<std::string>(std::move(bytes));
}

// Parses the id and writes it out again; only a text that comes back identical passes. Another
// spelling of the same UUID is refused, so ids can be compared as plain text.
bool canonical_uuid(std::string_view id) {
  auto parsed = remote_wire::parse_uuid(id);
  return parsed && remote_wire::uuid_text(*parsed) == id;
}

// Checks the whole document before handing out any host, so one bad entry refuses the file. An
// absent file gives an empty list, whereas a file of zero bytes still goes to the JSON parser.
std::expected<std::vector<RemoteHost>, RegistryError> legacy_hosts(const std::filesystem::path& path) {
  auto bytes = read_legacy_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<RemoteHost>();
  auto document = tarn_core::json::from_json<HostDocument>(**bytes, {.objects_only = true});
  if (!document) return std::unexpected(invalid_hosts(document.error().message));
  if (document->version != 1) return std::unexpected(invalid_hosts("unknown format version"));
  if (document->hosts.size() > kMaxHosts) return std::unexpected(invalid_hosts("too many hosts"));
  std::set<std::string> ids;
  std::set<std::string> aliases;
  for (const auto& host : document->hosts) {
    // The two checks return an error when something is wrong, so a filled optional means a bad
    // entry.
    if (!canonical_uuid(host.id) || check_label(host.label) || check_alias(host.alias)) {
      return std::unexpected(invalid_hosts("invalid host entry"));
    }
    // Aliases are compared without regard to ASCII case, so "Box" and "box" are duplicates, as
    // they are for a new host in save_host.
    if (!ids.insert(host.id).second || !aliases.insert(text::lower_ascii(host.alias)).second) {
      return std::unexpected(invalid_hosts("duplicate host entry"));
    }
  }
  return std::move(document->hosts);
}

// Ids must parse as UUIDs but, unlike those of hosts, need not be in canonical spelling;
// duplicates are found by exact text. Malformed JSON keeps the parser's message, while a wrong
// version, too many entries or a bad id all give InvalidCheckouts.
std::expected<std::vector<RemoteWorkspace>, RegistryError> legacy_checkouts(const std::filesystem::path& path) {
  auto bytes = read_legacy_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<RemoteWorkspace>();
  auto document = tarn_core::json::from_json<CheckoutDocument>(**bytes, {.objects_only = true});
  if (!document) return std::unexpected(RegistryError{RegistryError::Kind::ImportJson, document.error().message, {}});
  if (document->version != 1 || document->workspaces.size() > kMaxCheckouts) return std::unexpected(invalid_checkouts());
  std::set<std::string> ids;
  for (const auto& workspace : document->workspaces) {
    if (!remote_wire::parse_uuid(workspace.id) || !remote_wire::parse_uuid(workspace.host_id) ||
        !ids.insert(workspace.id).second) {
      return std::unexpected(invalid_checkouts());
    }
  }
  return std::move(document->workspaces);
}

// Steps inside the import transaction; the caller rolls back on failure.
std::expected<void, RegistryError> import_rows(sqlite::Connection& connection, const std::filesystem::path& folder) {
  // The marker row, not the presence of the files, tells whether the import has run. It is written
  // in the same transaction as the imported rows, so both exist or neither does, and a later call
  // adds nothing even when the files could not be renamed.
  auto done = connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM remote_registry_import)");
  if (!done) return std::unexpected(database_error(done.error()));
  if (done->value_or(false)) return {};
  auto hosts = legacy_hosts(folder / "hosts.json");
  if (!hosts) return std::unexpected(hosts.error());
  for (const auto& host : *hosts) {
    if (auto saved = upsert_host(connection, host); !saved) return std::unexpected(database_error(saved.error()));
  }
  auto checkouts = legacy_checkouts(folder / "checkouts.json");
  if (!checkouts) return std::unexpected(checkouts.error());
  for (const auto& checkout : *checkouts) {
    if (auto saved = insert_checkout(connection, checkout); !saved) return std::unexpected(database_error(saved.error()));
  }
  // Reached with both files absent as well, so a registry that never had legacy files is marked
  // too. JSON files that appear afterwards are not imported.
  if (auto marked = connection.execute("INSERT INTO remote_registry_import(id) VALUES (1)"); !marked) {
    return std::unexpected(database_error(marked.error()));
  }
  return {};
}

// Renames `name` to its ".json.migrated" form; false when that failed for
// another reason than the file being absent.
bool archive(const std::filesystem::path& folder, std::string_view name) {
  const auto from = folder / name;
  // replace_extension swaps the old ".json" for the whole new ending: hosts.json becomes
  // hosts.json.migrated.
  auto to = from;
  to.replace_extension(".json.migrated");
  // An earlier archive of the same name is replaced by rename. An absent file counts as archived,
  // since there is nothing left to move.
  if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return true;
  tarn_core::log::warn(kLogTarget, "Could not archive legacy remote registry {}: {}", from.string(),
                       std::error_code(errno, std::system_category()).message());
  return false;
}

std::string trimmed(std::string_view value) { return std::string(text::trim_unicode(value)); }

}  // namespace

std::string fmt_host_registry_error(const HostRegistryError& error) {
  using K = HostRegistryError::Kind;
  // There is no default case, so a compiler can warn about a kind added without a sentence. The
  // empty text after the switch serves a value that matches no case.
  switch (error.kind) {
    case K::Invalid: return fmt::format("Remote host registry is invalid: {}. It was not changed", error.text);
    case K::LabelInvalid:
      return fmt::format("Enter a host name of 1\u2013{} characters without control characters", kMaxLabelChars);
    case K::AliasInvalid: return "Enter a plain SSH host alias (letters, digits, dots, underscores or hyphens)";
    case K::ServerDirectoryInvalid: return "Enter an absolute Linux path for Server directory";
    case K::AliasChanged: return "An existing host's SSH alias cannot be changed. Add a new host instead";
    case K::AliasTaken: return "That SSH alias is already saved";
    case K::UnknownHost: return "No remote host has that ID";
    case K::TooManyHosts: return fmt::format("At most {} remote hosts can be saved", kMaxHosts);
  }
  return {};
}

// Database and import failures get a prefix in front of their text; a host error passes on its own
// sentence without one.
std::string fmt_registry_error(const RegistryError& error) {
  using K = RegistryError::Kind;
  switch (error.kind) {
    case K::Database: return fmt::format("Remote registry: {}", error.text);
    case K::ImportJson:
    case K::ImportIo: return fmt::format("Could not import remote registry: {}", error.text);
    case K::Host: return fmt_host_registry_error(error.host);
    case K::InvalidCheckouts: return "The remote checkout list is invalid. It was not changed.";
  }
  return {};
}

// Returns the error, or nothing for a good label. Only the test for blankness trims; length and
// control characters are judged on the label as given, so outer spaces count towards
// kMaxLabelChars. save_host trims before it calls this.
std::optional<HostRegistryError> check_label(std::string_view label) {
  const HostRegistryError invalid{HostRegistryError::Kind::LabelInvalid, {}};
  if (text::trim_unicode(label).empty() || text::char_count(label) > kMaxLabelChars) return invalid;
  // next_code_point moves `at` past the character it returns, which is why the loop has no step of
  // its own.
  for (std::size_t at = 0; at < label.size();) {
    if (text::is_control(text::next_code_point(label, at))) return invalid;
  }
  return std::nullopt;
}

// The first character must be an ASCII letter or digit, so "-v" and ".box" fail while "box-1.lan"
// passes. An empty alias is refused before front() is called, which would be undefined on it. The
// length is counted in bytes, which equal characters here because only ASCII passes.
std::optional<HostRegistryError> check_alias(std::string_view alias) {
  auto ascii_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  bool valid = !alias.empty() && alias.size() <= 253 && ascii_alnum(alias.front());
  for (char c : alias) valid = valid && (ascii_alnum(c) || c == '.' || c == '_' || c == '-');
  if (!valid) return HostRegistryError{HostRegistryError::Kind::AliasInvalid, {}};
  return std::nullopt;
}

// An empty directory means none was chosen and is accepted. Otherwise the path starts with exactly
// one slash, is at most 4096 bytes long and has neither control characters nor a ".." component.
std::optional<HostRegistryError> check_server_directory(std::string_view directory) {
  const HostRegistryError invalid{HostRegistryError::Kind::ServerDirectoryInvalid, {}};
  if (directory.empty()) return std::nullopt;
  if (!directory.starts_with('/') || directory.starts_with("//") || directory.size() > 4096) return invalid;
  for (std::size_t at = 0; at < directory.size();) {
    if (text::is_control(text::next_code_point(directory, at))) return invalid;
  }
  // Compares whole components rather than searching for dots. "/a/../b" is cut into "", "a" and
  // "..", and the third is refused; "/a..b" gives "" and "a..b" and passes. For the last component
  // `slash` is npos, so substr takes all that remains before the loop ends.
  std::string_view rest = directory;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return invalid;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

// Brings the legacy files in if that is still due and returns the database lock, still held.
// Callers keep the result for as long as they use the connection. If the import fails, they get
// the error and no lock, so a legacy file that is refused blocks the registry calls until it can
// be read.
std::expected<Lock, RegistryError> import_legacy_registry(RemoteRegistry& registry) {
  Lock connection = registry.database().lock();
  // The flag is read and set while the lock is held, so threads sharing the registry do not race
  // on it. Once set, later calls skip the marker query and the renames.
  if (registry.legacy_checked) return connection;
  {
    // Immediate takes SQLite's write lock at the start, so two processes cannot both find the
    // marker missing and import twice. Any early return leaves this block without a commit, and
    // the transaction ends before the database lock is let go.
    auto transaction = connection->transaction(sqlite::Begin::Immediate);
    if (!transaction) return std::unexpected(database_error(transaction.error()));
    if (auto imported = import_rows(*connection, registry.legacy_folder()); !imported) {
      return std::unexpected(imported.error());
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(database_error(committed.error()));
  }
  // Renaming waits for the commit. If the program stops in between, the marker is stored and the
  // next start only has the renames left; the other order could put the files aside with their
  // rows never saved. Separate variables make sure the second file is tried even when the first
  // fails.
  const bool hosts_archived = archive(registry.legacy_folder(), "hosts.json");
  const bool checkouts_archived = archive(registry.legacy_folder(), "checkouts.json");
  // A failed rename does not fail the call. The flag stays false, so the next call finds the
  // marker, imports nothing and tries the renames again.
  registry.legacy_checked = hosts_archived && checkouts_archived;
  return connection;
}

// The first dereference opens the expected, the second the Lock inside it. The lock is held until
// the function returns, so the import and the read are not separated by another thread's write.
std::expected<std::vector<RemoteHost>, RegistryError> list_hosts(RemoteRegistry& registry) {
  auto connection = import_legacy_registry(registry);
  if (!connection) return std::unexpected(connection.error());
  auto hosts = read_hosts(**connection);
  if (!hosts) return std::unexpected(database_error(hosts.error()));
  return std::move(*hosts);
}

// Searches the full list by exact id and takes the lock through list_hosts, which has released it
// again by the time the search starts.
std::expected<RemoteHost, std::string> find_host(RemoteRegistry& registry, std::string_view id) {
  auto hosts = list_hosts(registry);
  if (!hosts) return std::unexpected(fmt_registry_error(hosts.error()));
  for (auto& host : *hosts) {
    if (host.id == id) return std::move(host);
  }
  return std::unexpected(fmt_host_registry_error({HostRegistryError::Kind::UnknownHost, {}}));
}

// Adds a host when `id` is empty, else updates the one with that id. Text is trimmed and checked
// before the lock is taken, so bad input is refused without touching the database. The answer is
// the host as written, including a newly made id.
std::expected<RemoteHost, std::string> save_host(RemoteRegistry& registry, std::optional<std::string> id,
                                                 std::string_view label, std::string_view alias,
                                                 std::optional<std::string> server_directory) {
  RemoteHost host{.label = trimmed(label), .alias = trimmed(alias)};
  if (server_directory) {
    std::string directory = trimmed(*server_directory);
    // A directory of nothing but white space counts as not set and is stored as NULL.
    if (!directory.empty()) host.server_directory = std::move(directory);
  }
  // All three checks run before the loop reports the first failure, so a bad label is named before
  // a bad alias, and that before a bad directory.
  for (auto failed : {check_label(host.label), check_alias(host.alias), check_server_directory(host.server_directory.value_or(""))}) {
    if (failed) return std::unexpected(fmt_host_registry_error(*failed));
  }

  auto connection = import_legacy_registry(registry);
  if (!connection) return std::unexpected(fmt_registry_error(connection.error()));
  // The write lock is taken before the list is read, so the limit and the alias test still hold
  // when the row is written, also against another process. The refusals below return without a
  // commit.
  auto transaction = (*connection)->transaction(sqlite::Begin::Immediate);
  if (!transaction) return std::unexpected(fmt_registry_error(database_error(transaction.error())));
  auto hosts = read_hosts(**connection);
  if (!hosts) return std::unexpected(fmt_registry_error(database_error(hosts.error())));
  auto refuse = [](HostRegistryError::Kind kind) { return std::unexpected(fmt_host_registry_error({kind, {}})); };
  if (id) {
    // Points into `*hosts`, which is not changed while the pointer is in use.
    const RemoteHost* existing = nullptr;
    for (const auto& saved : *hosts) {
      if (saved.id == *id) existing = &saved;
    }
    if (!existing) return refuse(HostRegistryError::Kind::UnknownHost);
    // This comparison is exact: turning "Box" into "box" counts as a change. Without it the upsert
    // would keep the old alias in the table while the returned host showed the new one.
    if (existing->alias != host.alias) return refuse(HostRegistryError::Kind::AliasChanged);
    host.id = *id;
  } else {
    // Tested only for a new host, so a full list can still be edited. With kMaxHosts already
    // saved, one more would pass the limit, hence `>=`.
    if (hosts->size() >= kMaxHosts) return refuse(HostRegistryError::Kind::TooManyHosts);
    const std::string lowered = text::lower_ascii(host.alias);
    for (const auto& saved : *hosts) {
      if (text::lower_ascii(saved.alias) == lowered) return refuse(HostRegistryError::Kind::AliasTaken);
    }
    host.id = boost::uuids::to_string(boost::uuids::random_generator()());
  }
  if (auto saved = upsert_host(**connection, host); !saved) {
    return std::unexpected(fmt_registry_error(database_error(saved.error())));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(fmt_registry_error(database_error(committed.error())));
  }
  return host;
}

// True when a row was removed, false when no host has the id, which is not an error. The single
// statement needs no transaction of its own.
std::expected<bool, std::string> delete_host(RemoteRegistry& registry, std::string_view id) {
  auto connection = import_legacy_registry(registry);
  if (!connection) return std::unexpected(fmt_registry_error(connection.error()));
  if (auto deleted = (*connection)->execute("DELETE FROM remote_hosts WHERE id = ?1", id); !deleted) {
    return std::unexpected(fmt_registry_error(database_error(deleted.error())));
  }
  // changes() reports on the connection's latest statement, so it has to be read while the lock
  // still keeps other writes away.
  return (*connection)->changes() > 0;
}

std::expected<std::vector<RemoteWorkspace>, RegistryError> list_checkouts(RemoteRegistry& registry) {
  auto connection = import_legacy_registry(registry);
  if (!connection) return std::unexpected(connection.error());
  auto checkouts = read_checkouts(**connection);
  if (!checkouts) return std::unexpected(database_error(checkouts.error()));
  return std::move(*checkouts);
}

// Puts the given list in place of the stored one, and an empty vector clears it. Clearing and
// inserting share a transaction, so a failure at any row leaves the previous list as it was. Rows
// go in by vector order, which is the order list_checkouts returns.
std::expected<void, RegistryError> replace_checkouts(RemoteRegistry& registry, const std::vector<RemoteWorkspace>& checkouts) {
  auto connection = import_legacy_registry(registry);
  if (!connection) return std::unexpected(connection.error());
  // Deferred is enough because nothing is read first: the DELETE is the first statement and takes
  // the write lock itself.
  auto transaction = (*connection)->transaction(sqlite::Begin::Deferred);
  if (!transaction) return std::unexpected(database_error(transaction.error()));
  if (auto cleared = (*connection)->execute("DELETE FROM remote_checkouts"); !cleared) {
    return std::unexpected(database_error(cleared.error()));
  }
  for (const auto& checkout : checkouts) {
    if (auto saved = insert_checkout(**connection, checkout); !saved) return std::unexpected(database_error(saved.error()));
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(database_error(committed.error()));
  return {};
}

// replace_checkouts for callers that want the failure as a sentence.
std::expected<void, std::string> save_checkouts(RemoteRegistry& registry, const std::vector<RemoteWorkspace>& checkouts) {
  if (auto replaced = replace_checkouts(registry, checkouts); !replaced) {
    return std::unexpected(fmt_registry_error(replaced.error()));
  }
  return {};
}

// Finds the checkout and then its host. A checkout whose host is gone fails with the unknown host
// sentence, distinct from the one for an unknown checkout. list_checkouts has released the lock
// before find_host takes it, so the two lists are read one after the other and not in one
// transaction.
std::expected<ResolvedCheckout, std::string> resolve_checkout(RemoteRegistry& registry, std::string_view checkout_id) {
  auto checkouts = list_checkouts(registry);
  if (!checkouts) return std::unexpected(fmt_registry_error(checkouts.error()));
  for (auto& checkout : *checkouts) {
    if (checkout.id != checkout_id) continue;
    auto host = find_host(registry, checkout.host_id);
    if (!host) return std::unexpected(host.error());
    // Moving out of the local list is fine here because the loop ends with this return.
    return ResolvedCheckout{std::move(checkout), std::move(*host)};
  }
  return std::unexpected(std::string("That remote checkout is no longer registered"));
}

}  // namespace tarn::remote::registry
