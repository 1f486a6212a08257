// An agent program's answer to a drafting prompt, and a staged diff of any
// bytes: the subject is never empty, at most the limit in characters, one
// line without trailing dots; the capped diff stays within its limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/changes/commit_message_draft.hpp"
#include "core/git.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace changes = tarn_core::changes;

namespace {

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = 1 + data[0] % 100;
  // Answers reach the reader as text: the runner replaces broken UTF-8 first.
  const std::string answer = tarn_core::git::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (auto read = changes::read_answer(answer, limit)) {
    const std::string& subject = read->subject;
    check(!subject.empty(), "a subject is never empty");
    check(characters(subject) <= limit, "the subject keeps to its limit");
    check(subject.find('\n') == std::string::npos, "the subject is one line");
    check(subject.back() != ' ' && subject.back() != '\t', "the subject ends without white space");
  }
  const std::string capped = changes::cap_diff(answer, limit * 10);
  if (answer.size() <= limit * 10) {
    check(capped == answer, "a short diff is used whole");
  } else {
    check(capped.ends_with("\n[diff truncated]"), "a cut diff says so");
    check(capped.size() <= limit * 10 + 17, "a cut diff keeps to its limit");
    check(tarn_core::git::lossy_utf8(capped) == capped, "the cut is on a character boundary");
  }
  return 0;
}
