#pragma once
// Secrets never reach a bot's memory files: private key blocks, labelled
// values ("senha: …") and token-shaped words become "«redacted N chars»".

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::bots {

/// "«redacted {n} chars»".
std::string redaction_mark(std::size_t chars);

/// `text` with its secrets replaced line by line; lines are split at "\n",
/// a trailing "\r" dropped, and joined again with "\n".
std::string redact_secrets(std::string_view text);

}  // namespace tarn::bots
