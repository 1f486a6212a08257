#pragma once
// The addresses of the outside services whose hosts are fixed in the program.
// Only a test build (TARN_TEST_OVERRIDES) lets the environment point them at
// a local fake; a packaged build always answers the built-in value.

#include <string>

namespace tarn::service {

/// The OpenAI account sign-in service's origin: https, no path, no trailing slash.
std::string chatgpt_auth_origin();

/// The OpenAI API's base address, path "/v1", which tokens are also requested for.
std::string openai_api_base();

/// The Jev decision service's origin: https, no path, no trailing slash.
std::string jev_origin();

/// GitHub's REST interface origin: https, no path, no trailing slash.
std::string github_api_origin();

/// GitHub's web origin, where user tokens are refreshed: https, no path, no trailing slash.
std::string github_web_origin();

/// The Linear hosted MCP server's origin, its sign-in issuer: https, no path, no trailing slash.
std::string linear_mcp_origin();

/// The Sentry hosted MCP server's origin, its sign-in issuer: https, no path, no trailing slash.
std::string sentry_mcp_origin();

}  // namespace tarn::service
