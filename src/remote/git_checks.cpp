#include "remote/git_checks.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "base/url.hpp"
#include "core/git.hpp"
#include "core/text_rules.hpp"

namespace tarn::remote {
namespace {

namespace text = tarn_core::text;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool plain_name_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

bool user_ok(std::string_view user) {
  return !user.empty() && user.front() != '-' && std::all_of(user.begin(), user.end(), plain_name_char);
}

bool host_ok(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1;
  }
  return !host.empty() && host.front() != '-' && std::all_of(host.begin(), host.end(), plain_name_char) &&
         std::any_of(host.begin(), host.end(), is_alnum);
}

bool path_ok(std::string_view path) {
  const auto allowed = [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '_' || c == '~'; };
  if (!std::all_of(path.begin(), path.end(), allowed)) return false;
  bool named_segment = false;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "." || segment == "..") return false;
    named_segment = named_segment || !segment.empty();
    at = end + 1;
  }
  return named_segment;
}

bool url_form_ok(std::string_view origin) {
  auto url = parse_url(origin);
  if (!url) return false;
  const std::size_t start = origin.find("://") + 3;
  const std::size_t slash = origin.find('/', start);
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = origin.substr(start, slash - start);
  if (!url->host) return false;
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos && (url->scheme != "ssh" || !user_ok(authority.substr(0, at)))) return false;
  if (!url->password.empty()) return false;
  if (!host_ok(*url->host)) return false;
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // A second "@": which part is the user would be git's guess and the host's.
  if (host_port.empty() || host_port.front() == '-' || host_port.back() == ':' ||
      host_port.find('@') != std::string_view::npos) {
    return false;
  }
  if (url->port && *url->port == 0) return false;
  return path_ok(origin.substr(slash + 1));
}

bool short_form_ok(std::string_view origin) {
  const std::size_t colon = origin.find(':');
  if (colon == std::string_view::npos) return false;
  const std::size_t at = origin.substr(0, colon).find('@');
  if (at == std::string_view::npos) return false;
  return user_ok(origin.substr(0, at)) && host_ok(origin.substr(at + 1, colon - at - 1)) &&
         path_ok(origin.substr(colon + 1));
}

bool origin_ok(std::string_view origin) {
  if (origin.empty() || origin.size() > kMaxOriginBytes) return false;
  for (const char c : origin) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '#' || c == '%' || c == '?' || c == '\\') return false;
  }
  if (origin.starts_with("https://") || origin.starts_with("ssh://")) return url_form_ok(origin);
  return short_form_ok(origin);
}

}  // namespace

std::string origin_url_error() {
  return "Choose a direct HTTPS or SSH Git origin, without a password, token, query, or fragment.";
}

std::string branch_name_error() { return "Choose a valid Git branch name."; }

std::expected<std::string, std::string> check_origin_url(std::string_view origin) {
  if (!origin_ok(origin)) return std::unexpected(origin_url_error());
  return std::string(origin);
}

std::expected<void, std::string> check_branch_name(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name.size() > kMaxBranchBytes || name.front() == '-') return std::unexpected(branch_name_error());
  for (std::size_t at = 0; at < name.size();) {
    if (text::is_control(text::next_code_point(name, at))) return std::unexpected(branch_name_error());
  }
  tarn_core::git::GitCommand command(folder);
  command.arg("check-ref-format").arg("refs/heads/" + std::string(name)).time_limit(std::chrono::seconds(10));
  if (!tarn_core::git::output_text(command)) return std::unexpected(branch_name_error());
  return {};
}

}  // namespace tarn::remote
