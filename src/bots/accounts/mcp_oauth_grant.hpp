#pragma once
// The grant a Linear or Sentry sign-in ends with: the tokens for the
// provider's hosted MCP server and the client they were issued to. The
// catalogue keeps it as the secret of the connected account, so the sign-in
// uses the stored record itself.

#include "bots/model/catalog_records.hpp"

namespace tarn::bots::catalog_mcp_oauth {

using tarn::bots::CatalogApp;
using tarn::bots::OAuthGrant;

}  // namespace tarn::bots::catalog_mcp_oauth
