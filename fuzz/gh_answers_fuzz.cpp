// What gh prints, on any bytes: the pull request, the merge settings, the
// conversation, the review threads, a files page and a job log are read or
// refused cleanly, within their limits. Drafted answers: agent_answer_fuzz.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pull_request/pull_request_actions.hpp"
#include "core/pull_request/pull_request_discussion.hpp"
#include "core/pull_request/pull_request_files.hpp"
#include "core/pull_request/pull_request_logs.hpp"
#include "core/pull_request/pull_request_lookup.hpp"
#include "fuzz_check.hpp"

namespace pr = tarn_core::pull_request;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = pr::parse_pull_request(text)) {
    for (const auto& c : read->checks) check(!c.details_url || !c.details_url->empty(), "no empty check link");
  }
  (void)pr::parse_merge_methods(text);
  (void)pr::pull_request_discussion::parse_conversation(text);
  (void)pr::pull_request_discussion::parse_threads(text);
  if (auto page = pr::pull_request_files::parse_file_page(text, 1)) {
    check(page->next_page.has_value() == (page->files.size() == 30), "a full first page has a next one");
    for (const auto& f : page->files) check(!f.patch || f.patch->size() <= 65'536, "long patches are dropped");
  }
  const pr::CheckLog tail = pr::log_tail(pr::clean_log(text));
  check(tail.text.size() <= pr::kLogTailBytes, "the log tail keeps at most its bytes");
  (void)pr::job_id_from_details_url(text);
  return 0;
}
