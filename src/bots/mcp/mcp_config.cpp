/*
 * Checks, reviews, saves and lists the MCP servers kept in a bot's mcp.json. A pasted text goes
 * through parse_pasted_config(), which puts each entry through check_server_config();
 * review_against() then compares the result with the stored servers and makes a digest of both
 * sides. save_reviewed_config() repeats that path and writes only if the digest still equals the
 * one it is given, so review_config() has to come first. The functions that save, add and remove
 * hold one lock from reading the file to writing it, while the read, check and write helpers they
 * call take none.
 */
#include "bots/mcp/mcp_config.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "base/url.hpp"
#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kInvalidPrefix = "the MCP servers are not valid: ";

// One lock for every bot's mcp.json: each read-modify-write holds it.
std::mutex& mcp_json_lock() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together. The mutex is not recursive, so nothing called while it is held may ask for it again.
  static std::mutex lock;
  return lock;
}

std::string invalid(std::string_view reason) { return std::string(kInvalidPrefix) + std::string(reason); }

std::string too_many() { return invalid("a bot can have up to " + std::to_string(kMaxMcpServers) + " servers"); }

// The type an entry means: its "type" text, else http with a url, else stdio.
std::string effective_type(const json::Object& entry) {
  if (const auto* type = entry.find("type"); type != nullptr && type->is_string()) return *type->as_string();
  return entry.find("url") != nullptr ? "http" : "stdio";
}

bool valid_server_name(std::string_view name) {
  // Only ASCII letters count, whatever the locale, and the length is in bytes: 40 pass, 41 do not.
  return !name.empty() && name.size() <= 40 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Looks one level deep: a list's items or an object's values. An empty list or object passes,
// while a bare string, number or null does not, so "args":"-v" is refused.
bool holds_text_only(const json::Value& value) {
  const auto is_text = [](const json::Value& v) { return v.is_string(); };
  if (const auto* list = value.as_array()) return std::ranges::all_of(*list, is_text);
  if (const auto* object = value.as_object()) {
    return std::ranges::all_of(*object, [&](const json::Object::Member& m) { return is_text(m.second); });
  }
  return false;
}

// JSON equality where object members compare regardless of order.
bool same_json(const json::Value& a, const json::Value& b) {
  // Equal types are what make the unchecked dereferences of b below valid.
  if (a.type() != b.type()) return false;
  if (const auto* x = a.as_object()) {
    const auto& y = *b.as_object();
    // With equal sizes it is enough to look up the members of x in y; without this test, extra
    // members in y would go unnoticed.
    if (x->size() != y.size()) return false;
    return std::ranges::all_of(*x, [&](const json::Object::Member& m) {
      const auto* other = y.find(m.first);
      return other != nullptr && same_json(m.second, *other);
    });
  }
  if (const auto* x = a.as_array()) {
    const auto& y = *b.as_array();
    // Arrays compare item by item in order, so ["-q","-v"] differs from ["-v","-q"]. Objects
    // inside them still compare regardless of order, because same_json() calls itself.
    return std::ranges::equal(*x, y, same_json);
  }
  return a == b;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two digits for each of the 32 digest bytes and one place for the final zero that
  // sodium_bin2hex() writes: 65 chars, giving a string of 64.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::vector<BotMcpServer> listing(const json::Object& servers) {
  std::vector<BotMcpServer> out;
  out.reserve(servers.size());
  for (const auto& [name, entry] : servers) out.push_back(list_mcp_server(name, entry));
  std::ranges::sort(out, {}, &BotMcpServer::name);
  return out;
}

// The review of `pasted` (already checked) against the stored `current`.
std::expected<BotMcpReview, std::string> review_against(const json::Object& pasted, const json::Object& current) {
  // Only names not stored yet use up room. With s0 to s14 stored, pasting s10 to s15 adds one, and
  // 1 + 15 = 16 still fits; pasting s15 and s16 gives 17 and is refused.
  const auto added = std::ranges::count_if(
      pasted, [&](const json::Object::Member& m) { return current.find(m.first) == nullptr; });
  if (static_cast<std::size_t>(added) + current.size() > kMaxMcpServers) return std::unexpected(too_many());
  json::Object replaced;
  BotMcpReview review;
  for (const auto& [name, entry] : pasted) {
    const auto* stored = current.find(name);
    if (stored == nullptr) continue;
    // Every stored entry the paste names goes into the digest, even one equal to its pasted twin,
    // while `replacing` lists only those that would really change. An edit to such an entry
    // between review and save therefore changes the digest; an edit to any other server does not.
    replaced.append(name, *stored);
    if (!same_json(*stored, entry)) review.replacing.push_back(name);
  }
  // Hashes the array [pasted, replaced] as written back from parsed values, so white space in the
  // paste has no effect but the order of its members does.
  review.digest = sha256_hex(json::write(json::Value(json::Array{json::Value(pasted), json::Value(replaced)})));
  review.servers = listing(pasted);
  return review;
}

}  // namespace

std::expected<json::Object, std::string> read_mcp_json(const std::filesystem::path& folder) {
  auto text = read_text_file_if_any(folder / kMcpJsonName);
  if (!text) return std::unexpected(folder_error(text.error()));
  // The outer result tells of a failed read, the inner optional of a missing file. A missing file
  // counts as no servers, so a bot's first server can be added without preparing the file.
  if (!*text) return json::Object{};
  auto parsed = json::parse(**text);
  if (!parsed) return std::unexpected(invalid("the bot's mcp.json is not valid JSON"));
  const auto* top = parsed->as_object();
  const auto* servers = top != nullptr ? top->find("mcpServers") : nullptr;
  // Valid JSON without an "mcpServers" object also reads as no servers; only text that cannot be
  // parsed is an error.
  if (servers == nullptr || !servers->is_object()) return json::Object{};
  // Looks the object up again because `top` and `servers` point to const, and moving from a const
  // object would copy it.
  return std::move(*parsed->as_object()->find("mcpServers")->as_object());
}

std::expected<std::vector<BotMcpServer>, std::string> load_mcp_servers(const std::filesystem::path& folder) {
  auto servers = read_mcp_json(folder);
  if (!servers) return std::unexpected(std::move(servers.error()));
  return listing(*servers);
}

BotMcpServer list_mcp_server(std::string_view name, const json::Value& value) {
  // This starting value is also the answer for an entry that cannot be understood: the listing
  // still shows the name, as a command with an empty target. That matters because stored entries
  // reach this point unchecked.
  BotMcpServer server{.name = std::string(name), .kind = McpKind::Command, .target = {}};
  const auto* entry = value.as_object();
  if (entry == nullptr) return server;
  const auto type = effective_type(*entry);
  if (type == "stdio") {
    if (const auto* command = entry->find("command"); command != nullptr && command->is_string()) {
      server.target = *command->as_string();
    }
  } else if (type == "http" || type == "sse") {
    const auto* url = entry->find("url");
    if (url == nullptr || !url->is_string()) return server;
    // Set before the address is parsed, so an entry whose url is malformed is still listed as a
    // Url, with an empty target.
    server.kind = McpKind::Url;
    // Only scheme, host and port: user information, path and query stay out.
    if (auto parsed = parse_url(*url->as_string()); parsed && parsed->host && !parsed->host->empty()) {
      server.target = parsed->scheme + "://" + *parsed->host;
      if (parsed->port) server.target += ":" + std::to_string(*parsed->port);
    }
  }
  return server;
}

std::expected<void, std::string> check_server_config(std::string_view name, const json::Value& value) {
  const auto refuse = [&](std::string_view reason) {
    return std::unexpected(std::string(name) + ": " + std::string(reason));
  };
  // Both names would pass valid_server_name(), so they need a refusal of their own.
  if (name == "tarn-bot" || name == "tarn-actions") return refuse("that name is Tarn's own server");
  if (!valid_server_name(name)) return refuse("the name needs lowercase letters, digits and dashes");
  const auto* entry = value.as_object();
  if (entry == nullptr) return refuse("it must be an object");
  // Must come before effective_type() is used below: any text other than "stdio" would otherwise
  // be treated as an address type and be asked for a url.
  if (const auto* type = entry->find("type"); type != nullptr && type->is_string()) {
    const auto& t = *type->as_string();
    if (t != "stdio" && t != "http" && t != "sse") return refuse("its type is stdio, http or sse");
  }
  const auto type = effective_type(*entry);
  const auto* target = entry->find(type == "stdio" ? "command" : "url");
  if (target == nullptr || !target->is_string()) return refuse("it needs a command, or a url for http or sse");
  const auto& text = *target->as_string();
  if (type == "stdio") {
    if (tarn_core::text::trim(text).empty()) return refuse("its command is empty");
  } else if (!text.starts_with("http://") && !text.starts_with("https://")) {
    return refuse("its url must start with http:// or https://");
  }
  // These three are optional, so a missing one passes. They are checked for every type, even where
  // the type has no use for them.
  for (const std::string_view member : {"args", "env", "headers"}) {
    const auto* found = entry->find(member);
    if (found != nullptr && !holds_text_only(*found)) return refuse(std::string(member) + " must hold text only");
  }
  return {};
}

std::expected<json::Object, std::string> parse_pasted_config(std::string_view text) {
  // Comes before parsing, so an oversized paste never reaches the parser. Exactly 16384 bytes are
  // still accepted.
  if (text.size() > kMaxMcpPasteBytes) return std::unexpected(invalid("the config is longer than 16 KB"));
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(invalid("it is not valid JSON"));
  auto* top = parsed->as_object();
  auto* servers = top != nullptr ? top->find("mcpServers") : nullptr;
  if (servers == nullptr || !servers->is_object()) {
    return std::unexpected(invalid("it needs an \"mcpServers\" object"));
  }
  auto& map = *servers->as_object();
  if (map.empty()) return std::unexpected(invalid("it has no server in it"));
  // Stops at the first entry refused, in the paste's order, so one bad server rejects the whole
  // paste and nothing is taken in part.
  for (const auto& [name, entry] : map) {
    if (auto checked = check_server_config(name, entry); !checked) return std::unexpected(invalid(checked.error()));
  }
  // `map` refers into `parsed`, which ends with this function, so the servers are moved out.
  return std::move(map);
}

std::expected<BotMcpReview, std::string> review_config(const std::filesystem::path& folder, std::string_view pasted) {
  auto servers = parse_pasted_config(pasted);
  if (!servers) return std::unexpected(std::move(servers.error()));
  auto current = read_mcp_json(folder);
  if (!current) return std::unexpected(std::move(current.error()));
  return review_against(*servers, *current);
}

std::expected<std::vector<BotMcpServer>, std::string> save_reviewed_config(const std::filesystem::path& folder,
                                                                           std::string_view pasted,
                                                                           std::string_view digest) {
  auto servers = parse_pasted_config(pasted);
  if (!servers) return std::unexpected(std::move(servers.error()));
  // Taken after the paste is parsed, which needs no file, and kept until the write is done.
  // Without it, another save could land between the read and the write and be lost.
  std::scoped_lock lock(mcp_json_lock());
  auto current = read_mcp_json(folder);
  if (!current) return std::unexpected(std::move(current.error()));
  // Made afresh from the file as it is now. This also repeats the limit check, which the digest
  // cannot replace: servers added since the review under names not in the paste leave the digest
  // unchanged but take up room.
  auto review = review_against(*servers, *current);
  if (!review) return std::unexpected(std::move(review.error()));
  if (review->digest != digest) {
    return std::unexpected(invalid("this config changed after review; review it again before saving"));
  }
  // Moves the entries out of `servers`, so it must come after the review, which hashes them. A
  // replaced server keeps its place in the file and a new one goes to the end.
  for (auto& [name, entry] : *servers) current->set(name, std::move(entry));
  if (auto written = write_mcp_json(folder, *current); !written) return std::unexpected(std::move(written.error()));
  return listing(*current);
}

std::expected<void, std::string> add_server(const std::filesystem::path& folder, std::string_view name,
                                            const json::Value& entry) {
  if (auto checked = check_server_config(name, entry); !checked) return std::unexpected(invalid(checked.error()));
  auto current = read_mcp_json(folder);
  if (!current) return std::unexpected(std::move(current.error()));
  if (const auto* stored = current->find(name)) {
    // An equal entry passes before the limit is looked at, so repeating an addition succeeds even
    // with 16 servers stored.
    if (same_json(*stored, entry)) return {};
    return std::unexpected(invalid(std::string(name) + ": that name is already in use"));
  }
  // Uses >= because one more server is about to be added: 15 stored leave room, 16 do not.
  if (current->size() >= kMaxMcpServers) return std::unexpected(too_many());
  return {};
}

std::expected<std::vector<BotMcpServer>, std::string> add_reviewed_server(const std::filesystem::path& folder,
                                                                          std::string_view name,
                                                                          const json::Value& entry) {
  // Covers the check as well as the write, so the answer of add_server() still holds when the
  // entry is appended.
  std::scoped_lock lock(mcp_json_lock());
  if (auto checked = add_server(folder, name, entry); !checked) return std::unexpected(std::move(checked.error()));
  auto current = read_mcp_json(folder);
  if (!current) return std::unexpected(std::move(current.error()));
  // add_server() passes in two cases, a free name and an equal entry already stored. Only the
  // first needs a write; the second leaves the file untouched.
  if (current->find(name) == nullptr) {
    current->append(std::string(name), entry);
    if (auto written = write_mcp_json(folder, *current); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  return listing(*current);
}

std::expected<std::vector<BotMcpServer>, std::string> remove_mcp_server(const std::filesystem::path& folder,
                                                                        std::string_view name) {
  std::scoped_lock lock(mcp_json_lock());
  auto current = read_mcp_json(folder);
  if (!current) return std::unexpected(std::move(current.error()));
  auto at = std::ranges::find(*current, name, &json::Object::Member::first);
  if (at == current->end()) return std::unexpected(std::string(kNoMcpServerWithThatName));
  // The last entry takes the removed one's place, as stored files expect.
  json::Object kept;
  // std::prev() needs a non-empty object, which the successful find above ensures.
  const auto last = std::prev(current->end());
  for (auto it = current->begin(); it != current->end(); ++it) {
    // The last entry is not copied at its own position. If it is the one to remove, it is simply
    // dropped; otherwise it has been put in the removed one's place by now. Removing "one" from
    // one, two, three leaves three, two.
    if (it == last) break;
    if (it == at) {
      kept.append(last->first, last->second);
    } else {
      kept.append(it->first, it->second);
    }
  }
  if (auto written = write_mcp_json(folder, kept); !written) return std::unexpected(std::move(written.error()));
  // Lists what the file now holds by reading it again, still under the lock.
  return load_mcp_servers(folder);
}

std::expected<void, std::string> write_mcp_json(const std::filesystem::path& folder, const json::Object& servers) {
  // Builds the whole file from `servers` alone, so other top-level members of an earlier mcp.json
  // are not carried over.
  const auto text = json::write_pretty(json::Value(json::Object{{"mcpServers", json::Value(servers)}}));
  if (auto written = write_private(folder / kMcpJsonName, text); !written) {
    return std::unexpected(folder_error(written.error()));
  }
  return {};
}

}  // namespace tarn::bots
