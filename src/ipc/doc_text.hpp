#pragma once
// Doc comments as the catalogue keeps them: each line with the one space that
// follows the comment marker, an empty line left empty, lines joined by "\n".
// Sources write them either way; the catalogue holds this one form.

#include <string>
#include <string_view>

namespace tarn::ipc {

/// `text` in the catalogue's form: a space put before each non-empty line
/// that has none.
std::string catalogue_doc(std::string_view text);

}  // namespace tarn::ipc
