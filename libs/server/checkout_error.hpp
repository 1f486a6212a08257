#pragma once
// The failure of the checkout code: a fixed refusal, a git failure, a system
// error or a record error, each with the text the desktop shows.

#include <string>
#include <utility>

#include "core/git.hpp"

namespace tarn_server::checkout {

struct CheckoutError {
  enum class Kind { Refusal, Git, Io, Record };
  Kind kind = Kind::Refusal;
  std::string text;                // Refusal: the sentence; Io, Record: the cause
  tarn_core::git::GitError git;    // Git

  static CheckoutError refusal(std::string text) { return {Kind::Refusal, std::move(text), {}}; }
  static CheckoutError io(std::string text) { return {Kind::Io, std::move(text), {}}; }
  static CheckoutError record(std::string text) { return {Kind::Record, std::move(text), {}}; }
  static CheckoutError of(tarn_core::git::GitError error) { return {Kind::Git, {}, std::move(error)}; }

  /// The sentence, the git text, "remote checkout I/O: {}" or "remote checkout record: {}".
  std::string message() const;
};

inline constexpr const char* kAbsolutePath = "Choose an absolute path on the remote host.";
inline constexpr const char* kNotRoot = "Choose the root of a Git checkout, not a subdirectory.";
inline constexpr const char* kCommonNotFolder = "The Git common directory is no longer a directory.";
inline constexpr const char* kNotUtf8 = "This remote path is not UTF-8.";
inline constexpr const char* kBadBranch = "Choose a valid named Git branch.";
inline constexpr const char* kNotPrivate = "The managed Tarn directory must be private to your remote account.";
inline constexpr const char* kBadOrigin = "Choose a direct HTTPS or SSH Git origin without embedded credentials.";
inline constexpr const char* kBusy = "Finish the existing Git operation on the host first.";

}  // namespace tarn_server::checkout
