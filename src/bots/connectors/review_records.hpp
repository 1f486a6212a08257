#pragma once
// The record of each review a bot tried to post from its chat, kept in the
// bots folder: written before anything is sent, so an approval whose outcome
// stayed unknown blocks every later one on the same head commit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/unix_secs.hpp"

namespace tarn::bots::review_records {

inline constexpr std::string_view kFileName = "review-publications.sqlite";
inline constexpr std::string_view kRecordFailed = "Could not record this review safely.";

/// One attempt per bot, repository, pull request and head commit.
struct PublicationKey {
  std::string owner;        // the bot's owner key
  std::uint64_t repository = 0;
  std::uint64_t number = 0;
  std::string head;
};

/// True when this attempt was recorded, false when the head already has one;
/// `run` names the attempt so only it can take its record back.
std::expected<bool, std::string> record_publication(const std::filesystem::path& bots_root,
                                                    const PublicationKey& key, std::string_view run,
                                                    tarn_core::UnixSecs at);

/// Removes the record only while it is still `run`'s.
std::expected<void, std::string> delete_publication(const std::filesystem::path& bots_root,
                                                    const PublicationKey& key, std::string_view run);

}  // namespace tarn::bots::review_records
