/*
 * Answers service addresses through one helper that prefers an environment variable in a test
 * build and the built-in text otherwise. Nothing is cached, so a variable set or cleared takes
 * effect at the next call.
 */
#include "base/service_origins.hpp"

#include <cstdlib>
#include <string_view>

namespace tarn::service {
namespace {

// Without TARN_TEST_OVERRIDES the variable's name is never read, hence the maybe_unused. An empty
// variable counts as unset.
std::string built_in_or_test([[maybe_unused]] const char* variable, std::string_view built_in) {
#ifdef TARN_TEST_OVERRIDES
  if (const char* set = std::getenv(variable); set != nullptr && *set != '\0') return set;
#endif
  return std::string(built_in);
}

}  // namespace

std::string chatgpt_auth_origin() { return built_in_or_test("TARN_TEST_CHATGPT_AUTH_ORIGIN", "https://auth.openai.com"); }

// The override replaces the whole base, so it has to carry its own "/v1".
std::string openai_api_base() { return built_in_or_test("TARN_TEST_OPENAI_API_BASE", "https://api.openai.com/v1"); }

std::string jev_origin() { return built_in_or_test("TARN_TEST_JEV_ORIGIN", "https://api.typesafe.ai"); }

std::string github_api_origin() { return built_in_or_test("TARN_TEST_GITHUB_API_ORIGIN", "https://api.github.com"); }

std::string github_web_origin() { return built_in_or_test("TARN_TEST_GITHUB_WEB_ORIGIN", "https://github.com"); }

std::string linear_mcp_origin() { return built_in_or_test("TARN_TEST_LINEAR_MCP_ORIGIN", "https://mcp.linear.app"); }

std::string sentry_mcp_origin() { return built_in_or_test("TARN_TEST_SENTRY_MCP_ORIGIN", "https://mcp.sentry.dev"); }

}  // namespace tarn::service
