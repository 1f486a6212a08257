/*
 * Turns the raw result of an isolated run into the record a bot reads, clipping the two output
 * streams separately.
 */
#include "bots/checks/check_outcome.hpp"

#include <sys/wait.h>

#include "core/text_rules.hpp"

namespace tarn::bots::trigger_checks {

std::string clip_output(std::string_view bytes) {
  std::string text = tarn_core::text::lossy_utf8(bytes);
  if (text.size() <= kKeptOutput) return text;
  // With 16,383 one-byte characters and then a two-byte one, byte 16,384 is a continuation byte,
  // so the cut moves back to 16,383.
  std::size_t end = kKeptOutput;
  // Back to the first byte of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

CheckRun check_run_from(std::string_view sha, const isolation::IsolatedOutcome& outcome) {
  CheckRun run;
  run.sha = std::string(sha);
  // A nonzero exit and an end by signal both fail; the signal also leaves `exitCode` unset.
  run.passed = outcome.wait_status == 0;
  if (WIFEXITED(outcome.wait_status)) run.exitCode = WEXITSTATUS(outcome.wait_status);
  run.stdout_text = clip_output(outcome.stdout_bytes);
  run.stderr_text = clip_output(outcome.stderr_bytes);
  return run;
}

}  // namespace tarn::bots::trigger_checks
