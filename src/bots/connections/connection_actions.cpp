/*
 * Carries out the actions on a bot's webhook connections as edits of one shared connections file.
 * Control enters at `apply_connection_action`, which picks a handler by the type of the action. A
 * handler that edits holds the store's file lock from the read to the save, so a refusal before
 * the save leaves the file as it was. Network traffic, which only a test causes, happens outside
 * that lock, and a generation number on the record shows whether something changed meanwhile.
 * Attached bots are told once the save is done and the lock released.
 */
#include "bots/connections/connection_actions.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "base/http_exchange.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/connections/delivery_signature.hpp"

namespace tarn::bots::bot_connections {
namespace {

namespace act = connection_action;

std::string_view trim(std::string_view text) {
  // The cast matters: `std::isspace` is undefined for negative values, which a plain `char` may
  // hold for bytes above 127.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Works byte by byte. The repository and host texts passed through here for storage are already
// limited to ASCII by their checks.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Needed because `create_connection` stores repositories in lowercase while a grant keeps its own
// spelling: `octo/repo` must match `Octo/Repo`.
bool same_ignoring_case(std::string_view a, std::string_view b) { return lowercase(a) == lowercase(b); }

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part of a parsed URL; none when the URL has no such part.
std::optional<std::string> url_part(const Url& url, CURLUPart part, unsigned flags = 0) {
  // libcurl allocates the text, so it is copied into `out` and then released with `curl_free`.
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The bare HTTPS origin in ASCII form (no trailing slash); none for anything more than an origin.
std::optional<std::string> public_origin_of(std::string_view given) {
  Url url(curl_url(), &curl_url_cleanup);
  const std::string text(given);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (url_part(url, CURLUPART_SCHEME) != "https") return std::nullopt;
  // An international host name comes back in its punycode form. If libcurl can't convert it, the
  // origin is refused.
  auto host = url_part(url, CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host || host->empty()) return std::nullopt;
  // User, password, options, query and fragment would be lost when `/hooks/<id>` is appended, so
  // an origin that carries one is refused instead of being cut down.
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    if (url_part(url, part)) return std::nullopt;
  }
  if (url_part(url, CURLUPART_PATH).value_or("/") != "/") return std::nullopt;
  std::string origin = "https://" + lowercase(*host);
  if (auto port = url_part(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) origin += ":" + *port;
  return origin;
}

bool owner_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }
bool name_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// "owner/name" in lowercase; none when either half breaks GitHub's rules.
std::optional<std::string> repository_of(std::string_view given) {
  const std::string_view text = trim(given);
  // Splits at the first slash. A second one ends up in the name, where it is not an allowed
  // character: `o/r/x` gives owner `o` and name `r/x`, which is refused.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view owner = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  if (owner.empty() || owner.size() > 39 || !std::ranges::all_of(owner, owner_character)) return std::nullopt;
  // `.` and `..` consist of allowed characters, so they need their own check.
  if (name.empty() || name.size() > 100 || name == "." || name == ".." || !std::ranges::all_of(name, name_character)) {
    return std::nullopt;
  }
  return lowercase(text);
}

// The bot's grant of GitHub events on the selected repository, as a record keeps it.
Result<GitEventGrant> webhook_grant(const ConnectionStore& store, std::string_view owner,
                                    std::string_view selection) {
  // An unreadable catalog and a missing grant give the same refusal, so the user is asked to grant
  // access in both cases.
  auto catalog = store.catalog();
  if (!catalog) return change_refused(kGrantFirst);
  auto grant = bot_catalog::resolve_webhook_grant(*catalog, owner, selection);
  if (!grant) return change_refused(kGrantFirst);
  return GitEventGrant{.account_id = std::move(grant->account_id),
                       .selector = std::move(grant->selection),
                       .generation = std::move(grant->webhook_generation),
                       .repository = grant->repository,
                       .name = std::move(grant->label)};
}

Result<ConnectionUpdate> list(const ConnectionStore& store, std::string_view bot, std::string_view owner,
                              ReceiverState receiver, std::optional<std::string> secret = std::nullopt) {
  // Takes the file lock itself, so callers here first leave the block in which they held it. The
  // answer is read afresh and may include a change made by someone else since. Only `create`
  // passes a secret; every other listing leaves it out.
  std::lock_guard hold(store.file_lock());
  auto all = read_connections_file(store);
  if (!all) return std::unexpected(all.error());
  return ConnectionUpdate{.connections = views_for_bot(store, *all, bot, owner, receiver.running, receiver.port),
                          .signingSecret = std::move(secret)};
}

// A GitHub event webhook of any bot that the acting bot may share for `grant`.
bool shareable(const ConnectionStore& store, const std::vector<Connection>& all, const Connection& record,
               const GitEventGrant& grant, std::string_view owner) {
  // A link is never offered as a source, so links always point at an original record and don't
  // form chains.
  if (record.shared_id || record.view.kind != ConnectionKind::GithubEvents) return false;
  if (!same_ignoring_case(record.view.repo, grant.name)) return false;
  // The repository id is compared only when the record stores a grant. A record without one is
  // matched by name alone.
  if (record.github_grant && record.github_grant->repository != grant.repository) return false;
  // Never the bot's own webhooks, nor ones it already shares.
  const bool known = std::ranges::any_of(all, [&](const Connection& other) {
    // The first half finds the bot's own webhook, the second a link the bot already has to this
    // record.
    return other.incarnation == owner && (other.view.id == record.view.id || other.shared_id == record.view.id);
  });
  return !known && owner_is_current(store, record);
}

Result<ConnectionUpdate> create(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                const act::Create& action, ReceiverState receiver) {
  // The new record's local URL is built from the receiver's port, so a running receiver is needed
  // before anything else is checked.
  if (!receiver.running) return change_refused(kReceiverStopped);
  std::string repo;
  std::optional<GitEventGrant> grant;
  // Where the repository comes from depends on the kind: none for Generic, the typed text for
  // Github, and the name in the bot's grant for GithubEvents, where typed text is ignored.
  switch (action.kind) {
    case ConnectionKind::Generic:
      break;
    case ConnectionKind::Github:
      repo = action.repo;
      break;
    case ConnectionKind::GithubEvents: {
      auto granted = webhook_grant(store, owner, action.repositoryId);
      if (!granted) return std::unexpected(granted.error());
      repo = granted->name;
      grant = std::move(*granted);
      break;
    }
  }
  auto made = create_connection(store, bot, owner, action.kind, repo, std::move(grant), action.publicOrigin,
                                receiver.port);
  if (!made) return std::unexpected(made.error());
  return list(store, bot, owner, receiver, std::move(made->secret));
}

Result<ConnectionUpdate> reusable(const ConnectionStore& store, std::string_view owner,
                                  const act::ReusableGitHubEvents& action) {
  auto grant = webhook_grant(store, owner, action.repositoryId);
  if (!grant) return std::unexpected(grant.error());
  // The lock covers only the read; the records are then judged on this copy. An offer can
  // therefore be out of date by the time it is used, which is why `attach` checks it again.
  std::vector<Connection> all;
  {
    std::lock_guard hold(store.file_lock());
    auto read = read_connections_file(store);
    if (!read) return std::unexpected(read.error());
    all = std::move(*read);
  }
  ConnectionUpdate update;
  for (const Connection& record : all) {
    if (shareable(store, all, record, *grant, owner)) update.connections.push_back(record.view);
  }
  return update;
}

Result<ConnectionUpdate> attach(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                const act::AttachGitHubEvents& action, ReceiverState receiver) {
  auto grant = webhook_grant(store, owner, action.repositoryId);
  if (!grant) return std::unexpected(grant.error());
  {
    std::lock_guard hold(store.file_lock());
    auto all = read_connections_file(store);
    if (!all) return std::unexpected(all.error());
    // Repeats the `shareable` check under the lock. A source that was removed, or attached by this
    // bot, since it was offered counts as not found.
    auto source = std::ranges::find_if(*all, [&](const Connection& record) {
      return record.view.id == action.sourceId && shareable(store, *all, record, *grant, owner);
    });
    if (source == all->end()) return change_refused(kNotFound);
    if (all->size() >= kMaxConnections) return change_refused(kTooMany);
    // The link has no token of its own, and `shared_id` names the source it follows. It must be
    // complete before the `push_back` below, which can move the records and leave `source`
    // dangling.
    Connection link{.bot = std::string(bot),
                    .incarnation = std::string(owner),
                    .token = {},
                    .generation = 0,
                    .view = source->view,
                    .shared_id = source->view.id,
                    .github_grant = std::move(*grant)};
    // The copied view still carries the source's id here. The link needs its own, so that it can
    // be removed without touching the source.
    link.view.id = bot_catalog::new_catalog_id();
    link.view.shared = true;
    all->push_back(std::move(link));
    if (auto saved = save_connections_file(store, *all); !saved) return std::unexpected(saved.error());
  }
  return list(store, bot, owner, receiver);
}

// The one change an action asks of an own local record.
struct Change {
  std::string_view id;
  enum class Kind { Test, Enable, Rotate, Remove } kind = Kind::Remove;
  bool enable = false;
};

// Call it only after the other action types have been handled: whatever is not a test, enable or
// rotate is taken as a Remove, and `std::get` throws for any other type.
Change change_of(const ConnectionAction& action) {
  if (const auto* test = std::get_if<act::Test>(&action)) return {test->id, Change::Kind::Test};
  if (const auto* set = std::get_if<act::SetEnabled>(&action)) return {set->id, Change::Kind::Enable, set->enabled};
  if (const auto* rotate = std::get_if<act::Rotate>(&action)) return {rotate->id, Change::Kind::Rotate};
  return {std::get<act::Remove>(action).id, Change::Kind::Remove};
}

Result<ConnectionUpdate> change(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                const Change& asked, ReceiverState receiver) {
  // The test goes out without the lock; the generation check below turns any
  // change in between into a refusal.
  std::optional<std::uint64_t> tested_generation;
  if (asked.kind == Change::Kind::Test) {
    auto effective = find_connection(store, bot, owner, asked.id);
    if (!effective) return std::unexpected(effective.error());
    // For a link or a former relay nothing is sent. The locked part below then refuses the test
    // with the fitting message.
    if (effective->view.localUrl && !effective->shared_id) {
      if (!receiver.running) return change_refused(kReceiverStopped);
      if (auto sent = send_test_delivery(store, *effective, receiver.port); !sent) {
        return std::unexpected(sent.error());
      }
      // Remembers the version of the record whose secret signed the delivery.
      tested_generation = effective->generation;
    }
  }
  ConnectionUpdate update;
  bool own_local_changed = false;
  {
    std::lock_guard hold(store.file_lock());
    auto read = read_connections_file(store);
    if (!read) return std::unexpected(read.error());
    std::vector<Connection>& all = *read;
    // An empty owner key matches no record, not even one whose stored key is empty too.
    auto record = owner.empty() ? all.end() : std::ranges::find_if(all, [&](const Connection& candidate) {
      return candidate.bot == bot && candidate.incarnation == owner && candidate.view.id == asked.id;
    });
    if (record == all.end()) return change_refused(kNotFound);
    // Links and former relay records can only be removed. Removing a link erases just this bot's
    // record and leaves the source in place, so nobody else has to be told.
    if (record->shared_id || !record->view.localUrl) {
      if (asked.kind != Change::Kind::Remove) return change_refused(record->shared_id ? kManageFromSource : kFormerRelay);
      all.erase(record);
    } else {
      // Access is judged on the resolved record, since the stored view doesn't follow a grant that
      // was withdrawn later. Pausing skips this check and so works without the grant.
      if (asked.kind == Change::Kind::Enable && asked.enable &&
          resolve_connection(store, all, *record).view.needsRepositoryAccess) {
        return change_refused(kConnectRepository);
      }
      const std::uint64_t current = record->generation;
      // Every saved change of an own local record raises the number, which is what lets a running
      // test notice it. On a refusal below, the raised number is dropped with the unsaved copy.
      record->generation = current + 1;
      switch (asked.kind) {
        case Change::Kind::Test:
          // Example: the test was signed at generation 0 and a pause was saved during the
          // delivery, so `current` is 1 and the result is refused. The old result says nothing
          // certain about the record as it is now, for instance after a rotation.
          if (tested_generation != current) return change_refused(kChangedDuringTest);
          record->view.tested = true;
          break;
        case Change::Kind::Enable:
          // A stopped receiver and an untested webhook share one refusal. Pausing needs neither
          // condition.
          if (asked.enable && (!receiver.running || !record->view.tested)) return change_refused(kTestFirst);
          record->view.enabled = asked.enable;
          break;
        case Change::Kind::Rotate: {
          auto secret = new_signing_secret();
          if (!secret) return std::unexpected(secret.error());
          record->token = *secret;
          // A rotation puts a generic webhook on signing version 2 whatever it had before; the
          // GitHub kinds carry no version.
          record->view.signingVersion =
              record->view.kind == ConnectionKind::Generic ? std::optional<std::uint8_t>(2) : std::nullopt;
          // The earlier test proved the old secret only, so the connection has to be tested and
          // enabled again.
          record->view.enabled = false;
          record->view.tested = false;
          update.signingSecret = std::move(*secret);
          break;
        }
        case Change::Kind::Remove:
          // `record` is invalid from here on. Links of other bots to this webhook stay in the
          // file.
          all.erase(record);
          break;
      }
      own_local_changed = true;
    }
    if (auto saved = save_connections_file(store, all); !saved) return std::unexpected(saved.error());
    // Built from the vector just saved and under the same lock, so the answer shows exactly the
    // saved state.
    update.connections = views_for_bot(store, all, bot, owner, receiver.running, receiver.port);
  }
  // Bots that share the webhook show its new state too.
  if (own_local_changed) notify_attached_bots(store, asked.id);
  return update;
}

}  // namespace

Result<NewConnection> create_connection(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                        ConnectionKind kind, std::string_view repo,
                                        std::optional<GitEventGrant> grant, std::string_view public_origin,
                                        std::uint16_t port) {
  // Blank text means that no public origin was given, which is allowed; the connection then uses
  // its local address as `url`.
  std::optional<std::string> origin;
  if (const std::string_view given = trim(public_origin); !given.empty()) {
    origin = public_origin_of(given);
    if (!origin) return change_refused(kBadOrigin);
  }
  std::string stored_repo;
  if (kind != ConnectionKind::Generic) {
    auto checked = repository_of(repo);
    if (!checked) return change_refused(kBadRepository);
    stored_repo = std::move(*checked);
  }
  const std::string id = bot_catalog::new_catalog_id();
  const std::string local = local_hook_url(port, id);
  // The input checks and the secret come before the lock, so a failure up to here never touches
  // the file.
  auto secret = new_signing_secret();
  if (!secret) return std::unexpected(secret.error());

  std::lock_guard hold(store.file_lock());
  auto read = read_connections_file(store);
  if (!read) return std::unexpected(read.error());
  std::vector<Connection>& all = *read;
  // Records of an earlier bot with this id never count again; they go now.
  std::erase_if(all, [&](const Connection& record) { return record.bot == bot && record.incarnation != owner; });
  // Counted after the stale records are gone. With 24 records, one of them stale, 23 remain and
  // the new one fits. If the limit still refuses, nothing is saved and the stale records stay in
  // the file too.
  if (all.size() >= kMaxConnections) return change_refused(kTooMany);
  ConnectionView view{.id = id,
                      .relay = {},
                      .url = origin ? *origin + "/hooks/" + id : local,
                      .localUrl = local,
                      .kind = kind,
                      .signingVersion = kind == ConnectionKind::Generic ? std::optional<std::uint8_t>(2) : std::nullopt,
                      .repo = std::move(stored_repo),
                      .enabled = false,
                      .tested = false,
                      .recent = {}};
  all.push_back(Connection{.bot = std::string(bot),
                           .incarnation = std::string(owner),
                           .token = *secret,
                           .generation = 0,
                           .view = std::move(view),
                           .shared_id = std::nullopt,
                           .github_grant = std::move(grant)});
  if (auto saved = save_connections_file(store, all); !saved) return std::unexpected(saved.error());
  // The secret was copied into the record's token above, so it can be moved out here.
  return NewConnection{.id = id, .secret = std::move(*secret)};
}

Result<void> send_test_delivery(const ConnectionStore& store, const Connection& effective, std::uint16_t port) {
  static constexpr std::string_view kBody = "{}";
  // Only signing version 2 has a timestamp. It goes into the signed message and, as the same text,
  // into the header below; if the two differed, the receiver could not reproduce the signature.
  std::optional<std::string> timestamp;
  if (effective.view.signingVersion == 2) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    timestamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  }
  const std::string signature = delivery_signature(effective.token, signed_message(timestamp, kBody));
  http::Request request{.method = "POST",
                        .url = local_hook_url(port, effective.view.id),
                        .headers = {{"content-type", "application/json"},
                                    {"x-tarn-test", "1"},
                                    {"x-hub-signature-256", "sha256=" + signature}},
                        .body = std::string(kBody),
                        .timeout = store.test_timeout};
  if (timestamp) request.headers.emplace_back("x-tarn-timestamp", *timestamp);
  // The target is the local receiver, so the request must not be routed through a configured
  // proxy.
  request.no_proxy = true;
  auto answer = http::exchange(request, {}, [](std::string_view) { return true; });
  // A transport error and any status other than 204 count alike as a miss, so a different program
  // answering on that port with 200 doesn't pass.
  if (!answer || answer->status != 204) return change_refused(kTestMissed);
  return {};
}

Result<ConnectionUpdate> apply_connection_action(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                                 const ConnectionAction& action, ReceiverState receiver) {
  if (std::holds_alternative<act::List>(action)) return list(store, bot, owner, receiver);
  if (const auto* made = std::get_if<act::Create>(&action)) return create(store, bot, owner, *made, receiver);
  if (const auto* asked = std::get_if<act::ReusableGitHubEvents>(&action)) return reusable(store, owner, *asked);
  if (const auto* shared = std::get_if<act::AttachGitHubEvents>(&action)) {
    return attach(store, bot, owner, *shared, receiver);
  }
  if (const auto* refresh = std::get_if<act::Refresh>(&action)) {
    // Refresh changes nothing: it checks that the connection exists for this bot and then answers
    // the normal list.
    if (auto found = find_connection(store, bot, owner, refresh->id); !found) return std::unexpected(found.error());
    return list(store, bot, owner, receiver);
  }
  // What remains is Test, SetEnabled, Rotate or Remove, the four types `change_of` can map.
  return change(store, bot, owner, change_of(action), receiver);
}

}  // namespace tarn::bots::bot_connections
