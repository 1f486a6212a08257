#pragma once
// Test helper only: a WorkspaceService on a real app.db in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/test_repos.hpp"
#include "error/app_error.hpp"
#include "persistence/app_database.hpp"
#include "support/temp_env.hpp"
#include "workspace/workspace_service.hpp"

namespace workspace_fixture {

struct Workspace {
  std::filesystem::path root = test_support::make_temp_dir("ws");
  std::filesystem::path db_path = root / "app.db";
  std::shared_ptr<tarn::persistence::AppDatabase> db;
  std::unique_ptr<tarn::workspace::WorkspaceService> service;

  Workspace() { reopen(); }

  /// A fresh service on the same file, as after a restart.
  void reopen() {
    service.reset();
    db.reset();
    auto opened = tarn::persistence::open_app_database(db_path);
    ASSERT_TRUE(opened.has_value());
    db = *opened;
    service = std::make_unique<tarn::workspace::WorkspaceService>(db);
  }

  tarn::workspace::WorkspaceService& operator*() { return *service; }
};

/// The IpcError kind and message of a failed result.
template <typename R>
std::pair<tarn::error::IpcErrorKind, std::string> failure(const R& result) {
  EXPECT_FALSE(result.has_value());
  if (result) return {tarn::error::IpcErrorKind::Internal, "succeeded"};
  auto ipc = tarn::error::ipc_error_from_app_error(result.error());
  return {ipc.kind, ipc.message};
}

}  // namespace workspace_fixture
