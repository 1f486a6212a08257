#pragma once
// The scripted fake host of tests/fakes and what the browser hands on from
// it, for the host link's and the browser host's tests.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/browser_host.hpp"
#include "browser/browser_service.hpp"
#include "browser/host_link.hpp"
#include "core/json_member.hpp"
#include "core/release.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser::test {

inline std::filesystem::path fake_host_program() {
  return test_support::source_dir() / "tests/fakes/fake_browser_host.py";
}

/// Lays out an engine in `home` whose host program is the fake host, as an
/// install would: a release folder and the relative "current" link to it.
inline std::filesystem::path lay_fake_engine(const std::filesystem::path& home, std::string_view protocol = "3") {
  const auto release = home / "engine" / "release-test";
  std::filesystem::create_directories(release);
  std::filesystem::create_symlink(fake_host_program(), release / "tarn-browser-host");
  std::FILE* info = std::fopen((release / "engine.json").c_str(), "w");
  std::fprintf(info, "{\"version\":\"test\",\"protocol\":%.*s}\n", static_cast<int>(protocol.size()),
               protocol.data());
  std::fclose(info);
  std::filesystem::create_directory_symlink("release-test", home / "engine" / "current");
  return home;
}

/// The release the build lays out with the real host on Chromium.
inline std::filesystem::path built_engine_release() {
  return test_support::binary_dir() / "engine" / ("release-" + std::string(tarn_core::release::kDesktopVersion));
}

/// Makes the build's own release `home`'s current engine, as an install would.
inline void lay_built_engine(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "engine");
  std::filesystem::create_directory_symlink(built_engine_release(), home / "engine" / "current");
}

/// The page of tests/fixtures/key_log that logs every key, text and focus event it gets.
inline std::string key_log_page() {
  return test_support::read_file(test_support::source_dir() / "tests/fixtures/key_log/page.html");
}

/// What Chromium itself logs on that page for the keys its comment names, typed on a real keyboard.
inline std::string chromium_key_log() {
  std::string log = test_support::read_file(test_support::source_dir() / "tests/fixtures/key_log/chromium.txt");
  while (!log.empty() && log.back() == '\n') log.pop_back();
  return log;
}

/// The key log of `page` so far, one event a line; empty when it cannot be read.
inline std::string page_key_log(BrowserService& service, PageNumber page) {
  auto answer = service.page_request(
      page, "Runtime.evaluate",
      tarn_core::json::Object{{"expression", "keyLog.join('\\n')"}, {"returnByValue", true}}, std::chrono::seconds(10));
  const tarn_core::json::Value* value = answer ? tarn_core::json::member(&*answer, "result") : nullptr;
  value = value ? tarn_core::json::member(value, "value") : nullptr;
  return value && value->as_string() ? *value->as_string() : std::string();
}

/// The picture the fake host paints into `slot`.
inline std::vector<std::uint8_t> fake_picture(std::uint8_t slot) {
  std::vector<std::uint8_t> bytes(4 * 2 * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + slot + 1) % 256);
  return bytes;
}

/// The run folders of this process that exist now.
inline std::vector<std::filesystem::path> run_folders() {
  std::vector<std::filesystem::path> found;
  const std::string prefix = "tarn-browser-" + std::to_string(::getpid()) + "-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(run_folders_home(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

using test_support::process_alive;

/// Collects what the browser host hands on, and waits for it.
class Received {
 public:
  BrowserHostHooks hooks() {
    BrowserHostHooks hooks;
    hooks.wants_frame = [this](PageNumber) { return true; };
    hooks.push_frame = [this](PageFrame frame) {
      std::lock_guard hold(lock_);
      frames_.push_back(std::move(frame));
      changed_.notify_all();
    };
    hooks.page_event = [this](PageNumber page, const browser_protocol::PageEvent& event) {
      std::lock_guard hold(lock_);
      if (auto* title = std::get_if<browser_protocol::page_event::Title>(&event)) {
        titles_.push_back(std::to_string(page) + ": " + title->title);
      }
      changed_.notify_all();
    };
    return hooks;
  }

  /// Waits up to `limit` for `done` (called under the lock).
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, limit, done);
  }
  bool wait_frame() {
    return wait([&] { return !frames_.empty(); });
  }
  bool wait_title(const std::string& text) {
    return wait([&] { return std::find(titles_.begin(), titles_.end(), text) != titles_.end(); });
  }

  std::vector<PageFrame> frames() {
    std::lock_guard hold(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PageFrame> frames_;
  std::vector<std::string> titles_;
};

/// Polls `done` every few milliseconds for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarn::browser::test
