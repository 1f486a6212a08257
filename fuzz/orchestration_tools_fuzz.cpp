// The arguments of a `tarn_` tool call, as any agent may send them: every
// reader answers a value or its sentence, and the texts typed into terminals
// come out clean whatever the input holds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "orchestration/agent_wake.hpp"
#include "orchestration/guides.hpp"
#include "orchestration/text_units.hpp"
#include "orchestration/tool_arguments.hpp"
#include "orchestration/worker_text.hpp"
#include "terminal/text_delivery.hpp"

namespace json = tarn_core::json;
namespace orchestration = tarn::orchestration;
namespace tools = tarn::orchestration::tools;
using tarn_fuzz::check;

namespace {

// Accepts the result of any argument reader; a value passes as it is, and only a refusal has its
// text checked.
template <typename T>
void read(const tools::Read<T>& result) {
  if (!result) check(!result.error().empty(), "a refused argument has a sentence");
}

// Tests two outputs of the same text: the cleaned form is scanned for leftovers, while the wake
// must carry the paste markers at its ends.
void clean_for_a_terminal(std::string_view text) {
  const std::string cleaned = orchestration::service::normalise_for_terminal(text);
  check(cleaned.find('\r') == std::string::npos, "no carriage return is left");
  // This prefix is shared by the opening marker, ending in 200~, and the closing one, ending in
  // 201~, so one search covers both.
  check(cleaned.find("\x1b[20") == std::string::npos, "no paste marker is left");
  const std::string wake = orchestration::agent_wake::wake_message(text);
  check(wake.starts_with("\x1b[200~") && wake.ends_with("\x1b[201~"), "a wake is one paste");
  std::size_t i = 0;
  // Nothing else in the loop moves i, so next_scalar has to advance it on every call for the scan
  // to end.
  while (i < cleaned.size()) {
    const char32_t c = orchestration::text_units::next_scalar(cleaned, i);
    check(!orchestration::text_units::is_control(c) || c == '\t' || c == '\n', "only tab and line feed stay");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orchestration::agent_wake::draft_after(false, text);
  (void)tarn::terminal::screen_text(text);
  // The calls above take raw bytes and run on every input; everything below needs a parsed value.
  auto arguments = json::parse(text);
  if (!arguments) return 0;
  read(tools::text_argument(*arguments, "memberId"));
  read(tools::agent_argument(*arguments));
  read(tools::model_and_effort(*arguments));
  read(tools::worktree_choice(*arguments));
  read(tools::outcome_argument(*arguments));
  read(tools::ask_wait(*arguments, "bot:helper:t1"));
  read(tools::check_wait(*arguments, "session"));
  read(tools::project_target(*arguments));
  read(tools::member_spec_argument(*arguments));
  // Chained: only a list that argv_list accepts goes on to the command check.
  if (auto argv = tools::argv_list(*arguments)) read(tools::check_command_argv(*argv));
  if (const json::Object* object = arguments->as_object()) {
    // A missing key or a value of another type skips its block: {"members": 3} never reaches
    // member_specs.
    if (const json::Value* members = object->find("members"); members && members->as_array()) {
      read(tools::member_specs(*members->as_array()));
    }
    if (const json::Value* batch = object->find("batch"); batch && batch->as_array()) {
      read(tools::batch_items(*batch->as_array()));
    }
    if (const json::Value* summary = object->find("summary"); summary && summary->as_string()) {
      clean_for_a_terminal(*summary->as_string());
      (void)orchestration::service::quoted_name(*summary->as_string());
    }
  }
  // Outside the object block, so an array or a plain number is tried as well.
  if (auto docs = tools::docs_tool(*arguments); !docs) check(!docs.error().empty(), "a refused guide has a sentence");
  return 0;
}
