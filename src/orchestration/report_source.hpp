#pragma once
// What the agent wake service asks of the orchestration: the unread reports
// of a coordinator session with the text to paste, and how their hand-over went.

#include <optional>
#include <string>
#include <vector>

#include "team/team_model.hpp"

namespace tarn::orchestration {

struct TakenReports {
  std::vector<team::TeamMessage> messages;
  std::string text;
};

class ReportSource {
 public:
  virtual ~ReportSource() = default;
  /// The session's unread reports, now marked read, with their digest; none when there are none.
  virtual std::optional<TakenReports> take_reports(const std::string& session) = 0;
  /// The reports were pasted and submitted.
  virtual void reports_delivered(const std::vector<team::TeamMessage>& messages) = 0;
  /// The paste failed: the reports are unread again.
  virtual void reports_not_delivered(const std::vector<team::TeamMessage>& messages) = 0;
};

}  // namespace tarn::orchestration
