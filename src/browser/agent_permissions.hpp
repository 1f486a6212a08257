#pragma once
// How far agents may go in the browser: the access level and allowed sites
// the person set, the rule that says whether an agent may be on an address,
// and the refusals an agent receives.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarn::browser {

/// How far an agent may go in the page.
enum class AgentBrowserAccess {
  Off,       // The agent gets no browser tools at all.
  ReadOnly,  // It can open pages, read them and take screenshots, but not click, type or choose.
  Full,      // It can use the page like a person.
};

/// The two settings as they are now; nothing is cached, so a change applies to the next check.
class AgentAccessSettings {
 public:
  virtual ~AgentAccessSettings() = default;
  virtual AgentBrowserAccess access_level() const = 0;
  virtual std::vector<std::string> allowed_sites() const = 0;
};

struct AgentRefusal {
  enum class Kind { BrowserOff, ReadOnlyAccess, SiteNotAllowed, PersonHolds, PersonTyped };
  Kind kind = Kind::BrowserOff;
  std::string site;  // the site label, for SiteNotAllowed
  friend bool operator==(const AgentRefusal&, const AgentRefusal&) = default;
};

std::string agent_refusal_message(const AgentRefusal& refusal);

/// Whether an agent may be on `address`: any address with no sites listed,
/// the empty address and "about:blank" always, else a host that is a listed
/// site or below one.
bool site_allowed(const std::vector<std::string>& sites, std::string_view address);

/// The address's host when it parses with one, else the address as given.
std::string site_label(std::string_view address);

}  // namespace tarn::browser
