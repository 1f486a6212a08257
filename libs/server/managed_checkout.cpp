#include "server/managed_checkout.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/agents/hook_files.hpp"
#include "core/json.hpp"
#include "core/unique_fd.hpp"
#include "server/checkout_git.hpp"
#include "server/checkout_inspect.hpp"
#include "server/dispatch_checks.hpp"
#include "server/origin_rules.hpp"
#include "server/state_folder.hpp"
#include "server/temp_file.hpp"

namespace tarn_server::checkout {
namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

constexpr const char* kNoHome = "The SSH account does not have a usable home directory.";
constexpr const char* kLocked = "Another checkout is being prepared on this host. Try again shortly.";
constexpr const char* kOtherBase = "This branch already has a remote worktree prepared from another base.";
constexpr const char* kOtherCheckout = "The managed worktree path already belongs to another checkout.";
constexpr const char* kRecordChanged = "The managed worktree record changed.";
constexpr const char* kUnreadableOrigin =
    "The SSH host could not read the Git origin. Check repository access and trusted SSH keys on that host.";
constexpr const char* kNotPublished = "Choose a branch published on origin.";
constexpr const char* kUnpublishedBase =
    "The selected local branch has commits not published on origin. Publish them or choose the origin branch.";
constexpr std::size_t kRecordLimit = 8192;

std::string sha256_hex(std::string_view text) { return tarn_core::agents::hook_files::sha256_hex(text); }

// Removes a temporary folder when the request ends, whatever happened.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

json::Value record_of(const CheckoutRequest& request) {
  const auto text_or_null = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
  json::Object record;
  record.append("operation", json::Value(request.branch ? "bootstrapWorktree" : "cloneProject"));
  record.append("branch", text_or_null(request.branch));
  record.append("base", text_or_null(request.published_base));
  record.append("commit", text_or_null(request.expected_base));
  return json::Value(std::move(record));
}

std::expected<json::Value, CheckoutError> read_record(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kRecordLimit)) {
    return std::unexpected(CheckoutError::refusal(kRecordChanged));
  }
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  std::string text(kRecordLimit + 1, '\0');
  const ssize_t n = ::read(fd.get(), text.data(), text.size());
  if (n < 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  if (static_cast<std::size_t>(n) > kRecordLimit) return std::unexpected(CheckoutError::refusal(kRecordChanged));
  text.resize(static_cast<std::size_t>(n));
  auto value = json::parse(text);
  if (!value) return std::unexpected(CheckoutError::record(value.error().message));
  return std::move(*value);
}

// Members compared whatever their order.
bool same_record(const json::Value& a, const json::Value& b) {
  if (!a.is_object() || !b.is_object()) return a == b;
  const json::Object& left = *a.as_object();
  const json::Object& right = *b.as_object();
  if (left.size() != right.size()) return false;
  for (const auto& [key, value] : left) {
    const json::Value* other = right.find(key);
    if (other == nullptr || !same_record(value, *other)) return false;
  }
  return true;
}

std::expected<void, CheckoutError> write_record(const fs::path& project, const fs::path& target, const json::Value& record) {
  auto temp = create_temp_file(project);
  if (!temp) return std::unexpected(CheckoutError::io(temp.error()));
  const std::string text = json::write(record);
  const auto fail = [&](int code) -> std::expected<void, CheckoutError> {
    ::unlink(temp->path.c_str());
    return std::unexpected(CheckoutError::io(os_error_text(code)));
  };
  if (::write(temp->fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return fail(errno);
  if (::fsync(temp->fd.get()) != 0) return fail(errno);
  if (::rename(temp->path.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<remote_wire::RemoteCheckout, CheckoutError> reuse(const CheckoutRequest& request, const fs::path& repo,
                                                                const fs::path& worktree, const fs::path& record_path) {
  if (auto checked = check_repository_config(repo, request.origin); !checked) return std::unexpected(checked.error());
  auto record = read_record(record_path);
  if (!record) return std::unexpected(record.error());
  if (!same_record(*record, record_of(request))) return std::unexpected(CheckoutError::refusal(kOtherBase));
  auto worktree_text = path_text(worktree);
  if (!worktree_text) return std::unexpected(worktree_text.error());
  auto repo_text = path_text(repo);
  if (!repo_text) return std::unexpected(repo_text.error());
  auto found = absolute_remote_path(*worktree_text);
  if (!found) return std::unexpected(found.error());
  if (found->path != *worktree_text || found->git_common_dir != *repo_text ||
      (request.branch && found->branch != request.branch)) {
    return std::unexpected(CheckoutError::refusal(kOtherCheckout));
  }
  return found;
}

struct RemoteRef {
  std::string resolved;
  bool present = false;
  std::size_t id_length = 40;
};

RemoteRef read_ls_remote(std::string_view answer, const std::string& base_ref) {
  RemoteRef ref{base_ref, false, 40};
  std::size_t at = 0;
  while (at < answer.size()) {
    const std::size_t end = std::min(answer.find('\n', at), answer.size());
    const std::string_view line = answer.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(tab + 1) != base_ref) continue;
    const std::string_view left = line.substr(0, tab);
    if (left.starts_with("ref: ")) {
      ref.resolved = std::string(left.substr(5));
    } else if (dispatch::is_full_commit_hash(left)) {
      ref.present = true;
      ref.id_length = left.size();
    }
  }
  return ref;
}

std::expected<void, CheckoutError> run(tarn_core::git::GitCommand command) {
  auto out = git_output(command);
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<void, CheckoutError> create_repository(const fs::path& project, const fs::path& repo,
                                                     const std::string& origin, std::size_t id_length) {
  auto made = create_temp_folder(project);
  if (!made) return std::unexpected(CheckoutError::io(made.error()));
  TempFolder scratch{*made};
  const fs::path fresh = scratch.path / "repo.git";
  auto init = plain_git(scratch.path);
  init.args({"init", "--bare", "--template=", "--quiet"});
  if (id_length == 64) init.arg("--object-format=sha256");
  init.arg(fresh.native());
  if (auto done = run(init); !done) return done;
  auto url = plain_git(fresh);
  url.args({"config", "--local", "remote.origin.url", origin});
  if (auto done = run(url); !done) return done;
  auto fetch = plain_git(fresh);
  fetch.args({"config", "--local", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
  if (auto done = run(fetch); !done) return done;
  if (::rename(fresh.c_str(), repo.c_str()) != 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  return {};
}

std::expected<remote_wire::RemoteCheckout, CheckoutError> prepare(const CheckoutRequest& request,
                                                                  const OriginPolicy& policy, const fs::path& project,
                                                                  const fs::path& repo, const fs::path& worktree,
                                                                  const fs::path& record_path) {
  const std::string base_ref = request.published_base ? "refs/heads/" + *request.published_base : "HEAD";
  auto made = create_temp_folder(project);
  if (!made) return std::unexpected(CheckoutError::io(made.error()));
  TempFolder scratch{*made};
  auto ask = hardened_git(scratch.path);
  ask.args(policy.network_options);
  ask.arg("--git-dir=" + (scratch.path / "isolated.git").native()).args({"ls-remote", "--symref", "--"});
  ask.arg(request.origin).arg(base_ref);
  auto answer = git_output(ask);
  if (!answer) return std::unexpected(CheckoutError::refusal(kUnreadableOrigin));
  const RemoteRef ref = read_ls_remote(*answer, base_ref);
  if (!ref.present || !ref.resolved.starts_with("refs/heads/")) return std::unexpected(CheckoutError::refusal(kNotPublished));
  const std::string origin_branch = ref.resolved.substr(11);
  if (auto named = require_branch_name(project, origin_branch); !named) return std::unexpected(named.error());
  struct stat info {};
  if (::lstat(repo.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(CheckoutError::io(os_error_text(errno)));
    if (auto created = create_repository(project, repo, request.origin, ref.id_length); !created) {
      return std::unexpected(created.error());
    }
  }
  if (auto checked = check_repository_config(repo, request.origin); !checked) return std::unexpected(checked.error());
  auto fetch = hardened_git(repo);
  fetch.args(policy.network_options);
  fetch.args({"fetch", "--quiet", "--no-tags", "--no-recurse-submodules", "--no-write-fetch-head", "--"});
  fetch.arg(request.origin).arg("+" + ref.resolved + ":refs/remotes/origin/" + origin_branch);
  if (!git_output(fetch)) return std::unexpected(CheckoutError::refusal(kUnreadableOrigin));
  auto tip_command = plain_git(repo);
  tip_command.args({"rev-parse", "--verify"}).arg("refs/remotes/origin/" + origin_branch + "^{commit}");
  auto tip = git_output(tip_command);
  if (!tip) return std::unexpected(tip.error());
  std::string start = *tip;
  if (request.expected_base) {
    if (!dispatch::is_full_commit_hash(*request.expected_base)) return std::unexpected(CheckoutError::refusal(kUnpublishedBase));
    auto base = plain_git(repo);
    base.args({"merge-base"}).arg(*request.expected_base).arg(*tip);
    auto found = git_output(base);
    if (!found || *found != *request.expected_base) return std::unexpected(CheckoutError::refusal(kUnpublishedBase));
    start = *request.expected_base;
  }
  if (auto written = write_record(project, record_path, record_of(request)); !written) return std::unexpected(written.error());
  if (!request.branch) {
    auto remote = plain_git(repo);
    remote.args({"config", "--local"}).arg("branch." + origin_branch + ".remote").arg("origin");
    if (auto done = run(remote); !done) return std::unexpected(done.error());
    auto merge = plain_git(repo);
    merge.args({"config", "--local"}).arg("branch." + origin_branch + ".merge").arg(ref.resolved);
    if (auto done = run(merge); !done) return std::unexpected(done.error());
    auto head = plain_git(repo);
    head.args({"symbolic-ref", "refs/remotes/origin/HEAD"}).arg("refs/remotes/origin/" + origin_branch);
    if (auto done = run(head); !done) return std::unexpected(done.error());
  }
  auto add = filter_safe_git(repo);
  if (!add) return std::unexpected(add.error());
  add->args({"worktree", "add", "--no-track", "-b"}).arg(request.branch.value_or(origin_branch));
  add->arg("--").arg(worktree.native()).arg(start);
  if (auto done = run(*add); !done) return std::unexpected(done.error());
  auto text = path_text(worktree);
  if (!text) return std::unexpected(text.error());
  return absolute_remote_path(*text);
}

}  // namespace

std::string folder_slug(std::string_view text) {
  std::string slug;
  for (char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    slug += keep ? c : '-';
  }
  const std::size_t first = slug.find_first_not_of("-.");
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of("-.") - first + 1);
  if (slug.empty()) slug = "workspace";
  if (slug.size() > 48) slug.resize(48);
  return slug + "-" + sha256_hex(text).substr(0, 16);
}

std::string project_folder_name(std::string_view origin) {
  std::string_view name = origin;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t cut = name.find_last_of("/:"); cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name.size() > 4 && name.ends_with(".git")) name.remove_suffix(4);
  return folder_slug(name) + "-" + sha256_hex(origin).substr(0, 24);
}

std::expected<remote_wire::RemoteCheckout, CheckoutError> handle_checkout_request(const CheckoutRequest& request,
                                                                                  const OriginPolicy& policy) {
  if (!(policy.allowed ? policy.allowed : check_origin)(request.origin)) return std::unexpected(CheckoutError::refusal(kBadOrigin));
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::unexpected(CheckoutError::refusal(kNoHome));
  char* resolved = ::realpath(home, nullptr);
  if (resolved == nullptr) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  const fs::path canonical_home(resolved);
  std::free(resolved);
  auto root = private_dir(canonical_home, ".tarn-remote-workspaces");
  if (!root) return std::unexpected(root.error());
  auto project = private_dir(*root, project_folder_name(request.origin));
  if (!project) return std::unexpected(project.error());
  // The lock lives as long as this handle: until the request ends.
  tarn_core::UniqueFd lock(::open(project->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(CheckoutError::refusal(kLocked));
    return std::unexpected(CheckoutError::io(os_error_text(errno)));
  }
  if (request.published_base) {
    if (auto named = require_branch_name(*project, *request.published_base); !named) return std::unexpected(named.error());
  }
  if (request.branch) {
    if (auto named = require_branch_name(*project, *request.branch); !named) return std::unexpected(named.error());
  }
  const std::string folder = request.branch ? "work-" + folder_slug(*request.branch) : "project";
  auto worktrees = private_dir(*project, "worktrees");
  if (!worktrees) return std::unexpected(worktrees.error());
  const fs::path worktree = *worktrees / folder;
  const fs::path record_path = *project / (folder + ".json");
  const fs::path repo = *project / "repo.git";
  struct stat info {};
  if (::lstat(worktree.c_str(), &info) == 0) return reuse(request, repo, worktree, record_path);
  return prepare(request, policy, *project, repo, worktree, record_path);
}

}  // namespace tarn_server::checkout
