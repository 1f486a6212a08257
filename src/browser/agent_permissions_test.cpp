/*
 * Checks the site rule against a table of lists and addresses, then the label and the refusal
 * sentence that carries it. The functions depend on their arguments alone, so the cases need no
 * set-up and can stand in any order.
 */
#include "browser/agent_permissions.hpp"

#include <gtest/gtest.h>

namespace tarn::browser {
namespace {

TEST(AgentPermissions, TheSiteRuleCoversASiteAndItsSubdomainsByHostAlone) {
  struct Case {
    std::vector<std::string> sites;
    std::string address;
    bool allowed;
  };
  // An entry is compared whole with the host, so one that carries a scheme or a port matches
  // nothing here: "example.com:443" is not "example.com".
  const std::vector<Case> cases = {
      {{}, "not an address", true},
      {{"example.com"}, "", true},
      {{"example.com"}, "about:blank", true},
      {{"example.com"}, "not an address", false},
      {{"example.com"}, "https://example.com/a", true},
      {{"example.com"}, "http://deep.sub.example.com:8080/", true},
      {{"example.com"}, "https://badexample.com/", false},
      {{"example.com"}, "https://example.com.evil.net/", false},
      {{"  Example.COM "}, "https://example.com/", true},
      {{"*.*.example.com"}, "https://example.com/", true},
      {{"*.example.com"}, "https://a.example.com/", true},
      {{"https://example.com"}, "https://example.com/", false},
      {{"example.com:443"}, "https://example.com/", false},
      {{"", "  ", "*."}, "https://example.com/", false},
      {{"0.1"}, "http://127.0.0.1:9/", true},
      {{"other.org", "example.com"}, "https://www.example.com/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(site_allowed(c.sites, c.address), c.allowed) << c.address << " against " << ::testing::PrintToString(c.sites);
  }
}

TEST(AgentPermissions, TheSiteLabelIsTheHostOrTheWholeAddress) {
  // The lower case comes from parse_url, since site_label itself changes no letters; the port,
  // path and query are dropped with the rest of the address.
  EXPECT_EQ(site_label("https://Shop.Example.com:8443/cart?x=1"), "shop.example.com");
  EXPECT_EQ(site_label("not an address"), "not an address");
  EXPECT_EQ(agent_refusal_message({AgentRefusal::Kind::SiteNotAllowed, "shop.example.com"}),
            "shop.example.com is not on the list of sites the user lets agents visit (Settings > Browser)");
}

}  // namespace
}  // namespace tarn::browser
