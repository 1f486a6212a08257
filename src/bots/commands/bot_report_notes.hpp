#pragma once
// Workers' reports as wake notes of the bot that started them: the
// orchestration wakes a bot session with an empty note, and the delivery asks
// this hook for the text, the unread reports of that session with their digest.

#include <memory>

#include "bots/chat/bot_chat.hpp"
#include "orchestration/report_source.hpp"

namespace tarn::bots {

/// The hook over `reports`: an empty note takes the session's unread reports (none: the note is dropped);
/// a delivered turn hands them over, a turn not delivered puts them back among the unread.
WorkItemHook report_notes_hook(std::shared_ptr<orchestration::ReportSource> reports);

}  // namespace tarn::bots
