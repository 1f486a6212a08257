#pragma once
// What a restart must not hide: the gate keeps held calls in memory only, so
// a restart forgets them while the bot's stored reply still says the person
// was asked. The ledger keeps, in one private file of the home folder, which
// calls each conversation holds (no arguments: only server, tool and where the
// server is reached). At start-up every call the file names was held by an
// earlier run: it has lapsed and can only be dismissed; the bot asks again by
// making the call again, which drops the lapsed one of the same tool.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bots/approvals/mcp_gate.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots::approvals {

inline constexpr std::string_view kLedgerFileName = "mcp-held-calls.json";

/// A held call as the ledger keeps it.
struct LedgerCall {
  std::string id;
  std::string session;
  std::string server;
  std::string tool;
  std::string target;
  tarn_core::UnixSecs at = 0;  // when it was first seen held
  friend bool operator==(const LedgerCall&, const LedgerCall&) = default;
};

class HeldCallLedger {
 public:
  /// Reads the calls an earlier run left in `file` as lapsed; a missing or unreadable file leaves none.
  explicit HeldCallLedger(std::filesystem::path file);

  /// The session's calls held now, as the gate lists them after a change; written through at once.
  void record(const std::string& session, const std::vector<HeldCall>& held);
  /// The session's calls that an earlier run held and nobody answered, oldest first.
  std::vector<LedgerCall> lapsed(const std::string& session) const;
  /// Forgets one lapsed call of the session: false when there is none with that id.
  bool dismiss(const std::string& session, const std::string& id);

 private:
  void write_locked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<LedgerCall> lapsed_;
  std::map<std::string, std::vector<LedgerCall>> live_;
};

}  // namespace tarn::bots::approvals
