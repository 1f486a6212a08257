/*
 * Builds the result in one pass over the lines: "a", an empty line and " b" become " a", an empty
 * line and " b".
 */
#include "ipc/doc_text.hpp"

namespace tarn::ipc {

std::string catalogue_doc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Lines already spaced are kept, so a second run changes nothing.
    if (!line.empty() && line.front() != ' ') {
      out += ' ';
    }
    out += line;
    if (end == std::string_view::npos) {
      break;
    }
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace tarn::ipc
