/*
 * Keeps the connection records in one private JSON file and works out what each stored record
 * means at the moment it is looked up. A change holds the file lock from read_connections_file to
 * save_connections_file, and a successful save also swaps the signing cache. find_connection and
 * views_for_bot pass their matches through resolve_connection, which lays the source's state and
 * the grant check over a copy. The file, the attached catalogue and listener, and the cache each
 * have their own mutex, so a signing_key lookup does not wait for file work.
 */
#include "bots/connections/connection_store.hpp"

#include <utility>

#include "bots/accounts/connection_grants.hpp"
#include "core/json_record.hpp"
#include "core/private_file.hpp"

namespace tarn::bots::bot_connections {
namespace json = tarn_core::json;

namespace {

bool has_local_url(const Connection& record) { return record.view.localUrl.has_value(); }

// The grant as it would be stored now equals the one the record keeps.
bool grant_holds(const bot_catalog::CatalogState& catalog, const Connection& record) {
  // Dereferenced unchecked: the caller must have tested github_grant first, as resolve_connection
  // does.
  const GitEventGrant& stored = *record.github_grant;
  auto now = bot_catalog::resolve_webhook_grant(catalog, record.incarnation, stored.selector);
  // Every stored field has to match, so a repository granted again with generation "w2" fails
  // against a stored "w1" although repository and account are unchanged.
  return now && now->repository == stored.repository && now->account_id == stored.account_id &&
         now->selection == stored.selector && now->webhook_generation == stored.generation &&
         now->label == stored.name;
}

}  // namespace

void ConnectionStore::attach_catalog(std::shared_ptr<const bot_catalog::CatalogState> catalog) {
  std::lock_guard hold(attach_lock_);
  if (!catalog_) catalog_ = std::move(catalog);
}

std::shared_ptr<const bot_catalog::CatalogState> ConnectionStore::catalog() const {
  std::lock_guard hold(attach_lock_);
  return catalog_;
}

void ConnectionStore::attach_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard hold(attach_lock_);
  if (!listener_) listener_ = std::move(listener);
}

void ConnectionStore::notify(const std::string& bot) const {
  // The listener is copied under the lock and called outside it, because the mutex is not
  // recursive and a listener that reached catalog() or notify() would otherwise block on itself.
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard hold(attach_lock_);
    listener = listener_;
  }
  if (listener) listener(bot);
}

std::optional<SigningKey> ConnectionStore::signing_key(std::string_view id) const {
  std::lock_guard hold(cache_lock_);
  auto found = cache_.find(id);
  if (found == cache_.end()) return std::nullopt;
  return found->second;
}

void ConnectionStore::rebuild_signing_cache(const std::vector<Connection>& connections) {
  std::map<std::string, SigningKey, std::less<>> cache;
  for (const Connection& record : connections) {
    // An attached record gets no entry: its address ends in the source's id, so the source's entry
    // is the one looked up.
    if (record.shared_id || !has_local_url(record)) continue;
    cache[record.view.id] = SigningKey{record.token, record.view.signingVersion};
  }
  std::lock_guard hold(cache_lock_);
  cache_ = std::move(cache);
}

Result<std::vector<Connection>> read_connections_file(const ConnectionStore& store) {
  // The file holds signing secrets: one others may read, or a link, is refused like a broken one.
  auto bytes = tarn_core::private_file::read_private_file(store.file(), kConnectionsFileLimit);
  if (!bytes) return change_refused(kStoreError);
  // The outer result tells a refused read from a good one; an empty inner value means there is no
  // file, which counts as an empty list.
  if (!*bytes) return std::vector<Connection>();
  auto records = json::from_json<std::vector<Connection>>(**bytes);
  if (!records) return change_refused(kStoreError);
  return std::move(*records);
}

Result<void> save_connections_file(ConnectionStore& store, const std::vector<Connection>& connections) {
  if (!tarn_core::private_file::write_private_file(store.file(), json::to_json(connections))) {
    return change_refused(kStoreError);
  }
  // The caller still holds the file lock here, so two saves replace the cache in the same order as
  // they wrote the file. The cache lock is taken inside the file lock.
  store.rebuild_signing_cache(connections);
  return {};
}

bool owner_is_current(const ConnectionStore& store, const Connection& record) {
  auto catalog = store.catalog();
  if (!catalog) return false;
  auto key = broker_client::verify_bot_identity(*catalog, record.bot, /*create=*/false);
  return key && *key && **key == record.incarnation;
}

Connection resolve_connection(const ConnectionStore& store, const std::vector<Connection>& all,
                              const Connection& record) {
  Connection result = record;
  ConnectionView& view = result.view;
  if (record.shared_id) {
    view.shared = true;
    const Connection* source = nullptr;
    for (const Connection& candidate : all) {
      // A source must not be attached itself, so there are no chains to follow. Repository names
      // are compared exactly, letter case included, and the first match in file order wins.
      if (!candidate.shared_id && candidate.view.kind == ConnectionKind::GithubEvents &&
          candidate.view.id == *record.shared_id && candidate.view.repo == record.view.repo &&
          owner_is_current(store, candidate)) {
        source = &candidate;
        break;
      }
    }
    if (source) {
      result.token = source->token;
      result.generation = source->generation;
      view.url = source->view.url;
      view.localUrl = source->view.localUrl;
      view.signingVersion = source->view.signingVersion;
      view.enabled = source->view.enabled;
      view.tested = source->view.tested;
      view.recent = source->view.recent;
    } else {
      // Without a source the stored addresses and recent deliveries stay as they are, so the check
      // for a local URL below can still pass.
      view.enabled = false;
      view.tested = false;
    }
  }
  if (record.github_grant) {
    auto catalog = store.catalog();
    if (!catalog || !grant_holds(*catalog, record)) {
      view.enabled = false;
      view.needsRepositoryAccess = true;
    }
  }
  // Checked last because the source's localUrl may have replaced the record's own above.
  if (!view.localUrl) {
    view.enabled = false;
    view.needsReconfiguration = true;
  }
  return result;
}

Result<Connection> find_connection(const ConnectionStore& store, std::string_view bot, std::string_view owner,
                                   std::string_view id) {
  std::lock_guard hold(store.file_lock());
  auto all = read_connections_file(store);
  if (!all) return std::unexpected(all.error());
  // Without this, an empty owner would match a record stored with an empty incarnation. It follows
  // the read, so a broken file is reported as a store error even then.
  if (owner.empty()) return change_refused(kNotFound);
  for (const Connection& record : *all) {
    if (record.bot == bot && record.incarnation == owner && record.view.id == id) {
      return resolve_connection(store, *all, record);
    }
  }
  return change_refused(kNotFound);
}

Result<bool> connection_view(const ConnectionStore& store, std::string_view bot, std::string_view owner,
                             std::string_view id) {
  auto found = find_connection(store, bot, owner, id);
  if (!found) return std::unexpected(found.error());
  return found->view.localUrl.has_value();
}

std::string local_hook_url(std::uint16_t port, std::string_view id) {
  return "http://127.0.0.1:" + std::to_string(port) + "/hooks/" + std::string(id);
}

std::vector<ConnectionView> views_for_bot(const ConnectionStore& store, const std::vector<Connection>& all,
                                          std::string_view bot, std::string_view owner, bool receiver_running,
                                          std::uint16_t receiver_port) {
  std::vector<ConnectionView> views;
  if (owner.empty()) return views;
  for (const Connection& record : all) {
    if (record.bot != bot || record.incarnation != owner) continue;
    ConnectionView view = resolve_connection(store, all, record).view;
    if (receiver_running && view.localUrl) {
      const std::string now = local_hook_url(receiver_port, record.shared_id.value_or(record.view.id));
      // A URL without a public origin is the local one, and follows it.
      if (view.url == *view.localUrl) view.url = now;
      // Replaced after the comparison above, which needs the stored address: with 47180 stored and
      // 47181 running, the reverse order would leave view.url on the old port.
      view.localUrl = now;
    }
    views.push_back(std::move(view));
  }
  return views;
}

namespace {

// The bots of the records `pick` chooses, read under the lock and told after it.
template <typename Pick>
void notify_bots_of(const ConnectionStore& store, Pick&& pick) {
  std::vector<std::string> bots;
  {
    std::lock_guard hold(store.file_lock());
    auto all = read_connections_file(store);
    if (all) {
      for (const Connection& record : *all) {
        if (pick(record)) bots.push_back(record.bot);
      }
    }
  }
  // The file lock is free by now, so a listener may call find_connection, which takes it. A bot
  // with two chosen records is told twice, and after a failed read nobody is told.
  for (const std::string& bot : bots) store.notify(bot);
}

}  // namespace

void notify_attached_bots(const ConnectionStore& store, std::string_view source_id) {
  notify_bots_of(store, [&](const Connection& record) { return record.shared_id == source_id; });
}

void notify_grant_holders(const ConnectionStore& store) {
  // Looks at the stored record rather than the resolved one, so a bot whose grant has just been
  // lost is told as well.
  notify_bots_of(store, [](const Connection& record) { return record.github_grant.has_value(); });
}

void notify_local_holders(const ConnectionStore& store) {
  notify_bots_of(store, [](const Connection& record) { return record.view.localUrl.has_value(); });
}

}  // namespace tarn::bots::bot_connections
