#include "bots/approvals/held_call_ledger.hpp"

#include <algorithm>
#include <utility>

#include "bots/store/bot_file_io.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"

template <>
struct tarn_core::json::Mapping<tarn::bots::approvals::LedgerCall> {
  using R = tarn::bots::approvals::LedgerCall;
  static constexpr std::string_view name = "LedgerCall";
  static constexpr auto fields = std::tuple{field("id", &R::id),         field("session", &R::session),
                                            field("server", &R::server), field("tool", &R::tool),
                                            field("target", &R::target), field("at", &R::at)};
};

namespace tarn::bots::approvals {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kLedgerLog = "tarn_ide_lib::bots::held_call_ledger";

// A call older than the gate keeps one would have lapsed without a restart too.
bool too_old(const LedgerCall& call, tarn_core::UnixSecs now) {
  return now >= call.at && now - call.at >= static_cast<std::uint64_t>(kHeldCallLife.count());
}

std::vector<LedgerCall> read_ledger(const std::filesystem::path& file) {
  auto text = read_text_file_if_any(file);
  if (!text) {
    tarn_core::log::warn(kLedgerLog, "the held MCP calls could not be read: {}", text.error());
    return {};
  }
  if (!*text) return {};
  auto calls = json::from_json<std::vector<LedgerCall>>(**text);
  if (!calls) {
    tarn_core::log::warn(kLedgerLog, "the held MCP calls file is invalid: {}", calls.error().message);
    return {};
  }
  const auto now = tarn_core::unix_secs::now_secs();
  std::erase_if(*calls, [&](const LedgerCall& call) { return too_old(call, now); });
  std::ranges::stable_sort(*calls, {}, &LedgerCall::at);
  // The gate holds at most this many at once; an older run's leftovers stay within it.
  if (calls->size() > kMaxHeldCalls) calls->erase(calls->begin(), calls->end() - kMaxHeldCalls);
  return std::move(*calls);
}

}  // namespace

HeldCallLedger::HeldCallLedger(std::filesystem::path file) : file_(std::move(file)), lapsed_(read_ledger(file_)) {}

void HeldCallLedger::record(const std::string& session, const std::vector<HeldCall>& held) {
  const auto now = tarn_core::unix_secs::now_secs();
  std::lock_guard lock(mutex_);
  const std::vector<LedgerCall> before = std::move(live_[session]);
  std::vector<LedgerCall> calls;
  for (const HeldCall& call : held) {
    auto seen = std::ranges::find(before, call.fingerprint, &LedgerCall::id);
    calls.push_back({.id = call.fingerprint,
                     .session = session,
                     .server = call.server,
                     .tool = call.tool,
                     .target = call.target,
                     .at = seen != before.end() ? seen->at : now});
  }
  // Held again: the bot asked anew, so the lapsed request of that tool is over.
  std::erase_if(lapsed_, [&](const LedgerCall& old) {
    return old.session == session && std::ranges::any_of(calls, [&](const LedgerCall& call) {
             return call.server == old.server && call.tool == old.tool;
           });
  });
  if (calls.empty()) {
    live_.erase(session);
  } else {
    live_[session] = std::move(calls);
  }
  write_locked();
}

std::vector<LedgerCall> HeldCallLedger::lapsed(const std::string& session) const {
  std::lock_guard lock(mutex_);
  std::vector<LedgerCall> out;
  for (const LedgerCall& call : lapsed_) {
    if (call.session == session) out.push_back(call);
  }
  return out;
}

bool HeldCallLedger::dismiss(const std::string& session, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto gone =
      std::erase_if(lapsed_, [&](const LedgerCall& call) { return call.session == session && call.id == id; });
  if (gone == 0) return false;
  write_locked();
  return true;
}

void HeldCallLedger::write_locked() const {
  std::vector<LedgerCall> all = lapsed_;
  for (const auto& [session, calls] : live_) all.insert(all.end(), calls.begin(), calls.end());
  if (auto written = write_private(file_, json::to_json(all)); !written) {
    tarn_core::log::warn(kLedgerLog, "the held MCP calls could not be saved: {}", written.error());
  }
}

}  // namespace tarn::bots::approvals
