// Any bytes as a GitHub REST answer, as a pull-request file's patch, as a
// hosted MCP sign-in answer, as the connector settings document, as a
// catalogue request and as a connector tool's arguments: nothing crashes, a
// text that reads writes back to a text that reads as the same record, and
// every anchor of a patch that parses is a positive line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bots/model/catalog_records.hpp"
#include "bots/model/catalog_requests.hpp"
#include "bots/model/connector_read_records.hpp"
#include "bots/model/mcp_sign_in_records.hpp"
#include "core/json_record.hpp"
#include "fuzz_check.hpp"
#include "github/diff_anchors.hpp"
#include "github/rest_records.hpp"

using tarn_fuzz::check;
namespace json = tarn_core::json;
namespace gh = tarn_github;

namespace {

template <typename Record>
void round_trip(std::string_view input) {
  auto read = gh::read_answer<Record>(input);
  if (!read) return;
  const std::string written = json::to_json(*read);
  auto again = gh::read_answer<Record>(written);
  check(again.has_value(), "a record read writes a text that reads");
  check(json::to_json(*again) == written, "and reads as the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip<gh::catalog_github::InstallationPage>(input);
  round_trip<gh::catalog_github::RepoPage>(input);
  round_trip<gh::catalog_github::WorkflowPage>(input);
  round_trip<gh::catalog_github::CheckPage>(input);
  round_trip<gh::catalog_github_pr::Pull>(input);
  round_trip<gh::catalog_github_pr::FileResponse>(input);
  round_trip<gh::catalog_github_pr::ReviewResponse>(input);
  round_trip<gh::catalog_github_tokens::TokenResponse>(input);
  round_trip<tarn::bots::catalog_mcp_oauth::ProtectedResource>(input);
  round_trip<tarn::bots::catalog_mcp_oauth::AuthorizationServer>(input);
  round_trip<tarn::bots::catalog_mcp_oauth::Registration>(input);
  round_trip<tarn::bots::catalog_mcp_oauth::TokenResponse>(input);
  round_trip<tarn::bots::Saved>(input);
  round_trip<tarn::bots::CatalogRequest>(input);
  round_trip<tarn::bots::CatalogRead>(input);
  round_trip<tarn::bots::Pull>(input);
  round_trip<tarn::bots::Prepare>(input);
  round_trip<tarn::bots::PreparedGitHubReview>(input);

  if (auto anchors = gh::catalog_github::patch_anchors(input)) {
    for (const auto& [side, line] : *anchors) check(line > 0, "an anchored line is a line of the file");
  }
  return 0;
}
