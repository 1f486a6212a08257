#pragma once
// The Claude Code programs this process runs, one file each in a folder of
// their own ("<pid>-<start time>", locked while it runs), so the next start
// ends those a run killed outright left behind.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/unique_fd.hpp"

namespace tarn::bots::claude {

/// One running program's file; dropping it removes the file.
class EngineRecord {
 public:
  EngineRecord() = default;
  EngineRecord(EngineRecord&& other) noexcept = default;
  EngineRecord& operator=(EngineRecord&& other) noexcept;
  EngineRecord(const EngineRecord&) = delete;
  EngineRecord& operator=(const EngineRecord&) = delete;
  ~EngineRecord();

  /// Records the running process `pid` in `folder`; the error is English text.
  static std::expected<EngineRecord, std::string> write(const std::filesystem::path& folder, int pid);

 private:
  void remove();
  std::filesystem::path path_;
  tarn_core::UniqueFd lock_;
};

/// Ends each program recorded in `folder` whose recording process is gone
/// (its file is not locked) and that still runs, with what it started, and
/// removes its file. Answers how many were ended.
std::size_t end_left_engines(const std::filesystem::path& folder);

}  // namespace tarn::bots::claude
