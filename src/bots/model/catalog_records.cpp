/*
 * Prints secrets and scopes with the credentials replaced by "<hidden>", and gives each provider
 * its JSON name.
 */
#include "bots/model/catalog_records.hpp"

#include <ostream>

namespace tarn::bots {

void PrintTo(const Secret& secret, std::ostream* out) {
  // Indexed by the variant's position, so the order must follow the alternatives of Secret.
  static constexpr std::string_view kKinds[] = {"github", "officialmcp", "githubofficial"};
  *out << "Secret{" << kKinds[secret.index()] << ", <hidden>}";
}

void PrintTo(const OfficialScope& scope, std::ostream* out) {
  *out << "OfficialScope{" << scope.origin << ", " << scope.generation << ", <hidden>}";
}

std::string_view provider_name(CatalogProvider provider) {
  switch (provider) {
    case CatalogProvider::Github:
      return "github";
    case CatalogProvider::Linear:
      return "linear";
    case CatalogProvider::Sentry:
      return "sentry";
  }
  // Reached only by a value outside the enumerators; the switch returns for all three.
  return "github";
}

}  // namespace tarn::bots
