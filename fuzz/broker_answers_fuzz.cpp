// Any bytes as each answer of the GitHub broker, and as the sign-in address it
// hands out: an answer that reads writes back to a text that reads as the same
// record, and an address that passes is an https address on github.com's
// authorize page without a fragment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bots/accounts/github_address.hpp"
#include "core/json_record.hpp"
#include "fuzz_check.hpp"
#include "github/broker_client.hpp"
#include "github/github_records.hpp"

using tarn_fuzz::check;
namespace json = tarn_core::json;
namespace broker = tarn_github::broker_client;

namespace {

template <typename Record>
void round_trip(std::string_view input) {
  auto read = json::from_json<Record>(input);
  if (!read) return;
  const std::string written = json::to_json(*read);
  auto again = json::from_json<Record>(written);
  check(again.has_value(), "a record read writes a text that reads");
  check(json::to_json(*again) == written, "and reads as the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip<broker::Login>(input);
  round_trip<broker::LinkedAccount>(input);
  round_trip<broker::ScopedGrant>(input);
  round_trip<broker::Receipt>(input);
  round_trip<broker::Review>(input);
  round_trip<std::vector<tarn_github::GitHubRepository>>(input);
  round_trip<tarn_github::GitHubPullRequestDetails>(input);
  round_trip<tarn_github::GitHubPullFilesPage>(input);
  round_trip<tarn_github::GitHubSummary>(input);
  round_trip<tarn_github::GitHubPublishedReview>(input);

  if (broker::check_authorization_url(input, tarn::bots::parse_github_address)) {
    auto url = tarn::bots::parse_github_address(input);
    check(url.has_value(), "a passing address parses");
    check(url->href.starts_with("https://github.com/login/oauth/authorize"), "on GitHub's authorize page");
    check(url->href.find('#') == std::string::npos, "without a fragment");
  }
  return 0;
}
