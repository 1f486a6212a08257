/*
 * Turns the output of gh's run view for one job into a short readable log. check_log takes the job
 * number from the check's address, runs gh, and passes the output through clean_log and then
 * log_tail. Cleaning comes first, so the line and byte limits count the text the user will see,
 * step headings included.
 */
#include "core/pull_request/pull_request_logs.hpp"

#include <charconv>
#include <vector>

namespace tarn_core::pull_request {
namespace {

// Lines end at a line feed, a carriage return before it is dropped, and a
// last line without a line feed counts while an empty remainder does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text and stay valid only as long as the caller keeps it.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

// Accepts only an https address of an Actions run with a number right after the first "/job/". A
// path ending in "/actions/runs/11/job/22?pr=3" gives 22, because reading stops at the first
// character that is not a digit.
std::optional<std::uint64_t> job_id_from_details_url(std::string_view url) {
  if (!url.starts_with("https://") || url.find("/actions/runs/") == std::string_view::npos) return std::nullopt;
  const auto job = url.find("/job/");
  if (job == std::string_view::npos) return std::nullopt;
  auto rest = url.substr(job + 5);
  rest = rest.substr(0, rest.find("/job/"));
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint64_t id = 0;
  // The digits were counted beforehand, so what can still fail here is a number too large for 64
  // bits, which gives no id instead of a wrapped one.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, id);
  if (ec != std::errc() || end != rest.data() + digits) return std::nullopt;
  return id;
}

// Drops each escape sequence from ESC and "[" up to and including the first letter, so
// "\x1b[31mred" becomes "red". A sequence without a letter swallows the rest of the line, and an
// ESC not followed by "[" is kept.
std::string strip_ansi(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !ascii_letter(line[j])) ++j;
      i = j;  // past the letter, or the end of the line
      continue;
    }
    out.push_back(line[i]);
  }
  return out;
}

// Expects lines of job, step and text separated by tabs, the text starting with a time stamp.
// "build, tab, Test, tab, T1 ok" becomes the heading "## Test" and the line "ok".
std::string clean_log(std::string_view output) {
  std::string result;
  std::string step;
  for (std::string_view line : split_lines(output)) {
    const auto first = line.find('\t');
    const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    // Without two tabs there are no columns to remove, so the line is kept whole apart from its
    // escape sequences, and the current step stays as it is.
    if (second == std::string_view::npos) {
      result += strip_ansi(line);
      result += '\n';
      continue;
    }
    const auto line_step = line.substr(first + 1, second - first - 1);
    // A heading appears only when the step changes, with an empty line before it unless it opens
    // the log. A step that returns later gets a second heading.
    if (line_step != step) {
      if (!result.empty()) result += '\n';
      result += "## ";
      result += line_step;
      result += '\n';
      step = std::string(line_step);
    }
    auto rest = line.substr(second + 1);
    while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
    // Cuts through the first space, which removes the time stamp. Text without a space is left
    // whole.
    if (const auto space = rest.find(' '); space != std::string_view::npos) rest.remove_prefix(space + 1);
    // The sequences must go before the group marks are looked for, or a colour code in front would
    // hide an "##[endgroup]" at the start.
    std::string text = strip_ansi(rest);
    if (text.starts_with("##[endgroup]")) continue;
    if (const auto group = text.find("##[group]"); group != std::string::npos) {
      text.replace(group, std::string_view("##[group]").size(), "\u203A ");
    }
    result += text;
    result += '\n';
  }
  return result;
}

// Keeps the end of the log, first by lines and then by bytes. With kLogTailLines + 3 lines the
// first three are dropped. Lines are joined without a final line break, and truncated is set if
// either limit removed something.
CheckLog log_tail(std::string_view cleaned) {
  const auto lines = split_lines(cleaned);
  const std::size_t first = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  CheckLog log;
  log.truncated = first > 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) log.text += '\n';
    log.text += lines[i];
  }
  if (log.text.size() > kLogTailBytes) {
    // The cut may land inside a UTF-8 character, so the start moves forward past continuation
    // bytes. The text may then be slightly shorter than the limit and may begin in the middle of a
    // line.
    std::size_t start = log.text.size() - kLogTailBytes;
    while (start < log.text.size() && (static_cast<unsigned char>(log.text[start]) & 0xC0) == 0x80) ++start;
    log.text.erase(0, start);
    log.truncated = true;
  }
  return log;
}

std::expected<CheckLog, GhError> check_log(const std::filesystem::path& folder, std::string_view details_url,
                                           bool failed_only) {
  const auto job = job_id_from_details_url(details_url);
  // An address without a job number is refused here, before gh is started.
  if (!job) return std::unexpected(GhError::failed("this check has no GitHub Actions log"));
  const std::vector<std::string> args = {"run", "view", "--job", std::to_string(*job),
                                         failed_only ? "--log-failed" : "--log"};
  auto out = gh::run_gh(args, folder, {}, kCheckLogTimeLimit);
  if (!out) return std::unexpected(gh_error_of(out.error()));
  return log_tail(clean_log(*out));
}

}  // namespace tarn_core::pull_request
