/*
 * Reads the enrollment file and answers whether a bot and owner belong to this host. Parsing is
 * all or nothing: callers get a fully validated enrollment or an error. Because accepted ids have
 * a single spelling, later comparisons can work on plain strings.
 */
#include "bots/headless/host_enrollment.hpp"

#include <string>
#include <utility>

#include "bots/headless/host_files.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;

namespace {

// Uppercase letters give -1, which keeps one spelling per id.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Two digits make one byte: "af" is 10 * 16 + 15 = 175. The length test first keeps the index 2 *
// i + 1 within the text.
std::optional<HostId> parse_canonical_id(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  HostId id{};
  bool any = false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
    // Remembers whether some byte was non-zero, since an id of zeros is refused; run_host_job
    // treats such a job id as no job.
    any = any || id[i] != 0;
  }
  if (!any) return std::nullopt;
  return id;
}

// A missing, shared, oversized or malformed file all end as NotEnrolled, so callers cannot tell
// these cases apart.
HostResult<Enrollment> load_host_profile(const fs::path& profile, uid_t uid) {
  const auto bytes = read_private_file(profile / kEnrollmentFile, uid);
  if (!bytes) return host_error(HostErrorKind::NotEnrolled);
  auto enrollment = tarn_core::json::from_json<Enrollment>(*bytes);
  if (!enrollment || enrollment->version != 1 || enrollment->bots.empty() ||
      enrollment->bots.size() > kMaxEnrolledBots || !parse_canonical_id(enrollment->instance)) {
    return host_error(HostErrorKind::NotEnrolled);
  }
  // One bad entry rejects the whole enrollment, including its valid bots.
  for (const auto& [bot, owner] : enrollment->bots) {
    if (!valid_folder_id(bot) || !parse_canonical_id(owner)) return host_error(HostErrorKind::NotEnrolled);
  }
  return std::move(*enrollment);
}

HostResult<void> check_enrolled(const fs::path& profile, uid_t uid, std::string_view instance, std::string_view bot,
                                std::string_view owner) {
  auto enrollment = load_host_profile(profile, uid);
  if (!enrollment) return std::unexpected(std::move(enrollment.error()));
  if (enrollment->instance != instance) return host_error(HostErrorKind::NotAssigned);
  const auto found = enrollment->bots.find(std::string(bot));
  // An unlisted bot and a bot listed under another owner give the same answer.
  if (found == enrollment->bots.end() || found->second != owner) return host_error(HostErrorKind::NotAssigned);
  return {};
}

}  // namespace tarn::bots::trigger_headless
