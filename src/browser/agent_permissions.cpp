/*
 * Decides whether an address falls under a list of sites, and turns a refusal into the sentence an
 * agent reads. site_allowed and site_label both take the host from parse_url, so the label in a
 * refusal names the host the rule looked at. Nothing here keeps state.
 */
#include "browser/agent_permissions.hpp"

#include <fmt/format.h>

#include "base/url.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace text = tarn_core::text;

std::string agent_refusal_message(const AgentRefusal& refusal) {
  switch (refusal.kind) {
    case AgentRefusal::Kind::BrowserOff:
      return "the user turned the browser off for agents in Tarn's settings";
    case AgentRefusal::Kind::ReadOnlyAccess:
      return "the browser is read-only for agents: it can open and read pages but not click, type or choose";
    case AgentRefusal::Kind::SiteNotAllowed:
      return fmt::format("{} is not on the list of sites the user lets agents visit (Settings > Browser)",
                         refusal.site);
    case AgentRefusal::Kind::PersonHolds:
      return "the person is using this tab now; you cannot act on it until they give it back";
    case AgentRefusal::Kind::PersonTyped:
      return "the person typed in this tab: until you load it yourself, you get its structure without what they "
             "typed, and no picture, console or network";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new kind has no sentence.
  return {};
}

bool site_allowed(const std::vector<std::string>& sites, std::string_view address) {
  if (sites.empty() || address.empty() || address == "about:blank") return true;
  auto url = parse_url(address);
  if (!url || !url->host) return false;
  const std::string host = text::lower_ascii(*url->host);
  for (const std::string& listed : sites) {
    std::string_view entry = text::trim(listed);
    while (entry.starts_with("*.")) entry.remove_prefix(2);
    const std::string site = text::lower_ascii(entry);
    // ends_with is true for an empty suffix, so without this skip an empty entry would match a
    // host that ends in a dot.
    if (site.empty()) continue;
    // The character before the suffix must be a dot: "badexample.com" ends with "example.com", but
    // index 14 - 11 - 1 = 2 holds "d", so it does not match.
    if (host == site || (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::string site_label(std::string_view address) {
  auto url = parse_url(address);
  if (url && url->host) return *url->host;
  return std::string(address);
}

}  // namespace tarn::browser
