/*
 * Looks for a ".png" name under a list of folders and reads the file whole, up to a byte limit.
 * attach_png first judges the path by its names alone, then open_in walks a folder one descriptor
 * at a time and answers with an open file, an absence or a refusal. An absence lets the search go
 * on, while a refusal or a second match ends it. The bytes come from the descriptor that was
 * checked, so the path is not resolved again.
 */
#include "bots/tools/png_attachment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <variant>

#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::tools {

namespace fs = std::filesystem;
namespace text = tarn_core::text;

namespace {

constexpr std::string_view kTooLarge = "O PNG é maior que 4 MiB.";
// O_NOFOLLOW guards just the last component of a path, which is why open_in opens the parts one by
// one.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string_view> split(std::string_view value, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = value.find(separator, start);
    // Empty parts are kept: "a//b" gives "a", "", "b", and an empty value gives one empty part, so
    // front() and back() are valid on the result.
    parts.push_back(value.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Expects a lower-cased stem. "com1" to "com9" match, "com0" and "com10" do not. The superscript
// digits take two bytes in UTF-8, so they are compared as strings.
bool reserved_device(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kNames = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(kNames.begin(), kNames.end(), stem) != kNames.end()) return true;
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  const std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "¹" || digit == "²" || digit == "³";
}

struct NotHere {};
using Candidate = std::variant<NotHere, tarn_core::UniqueFd, std::string>;

// The file opened through plain names from `folder`, without following any link.
Candidate open_in(const fs::path& folder, const std::vector<std::string_view>& parts, std::size_t max_bytes) {
  const auto refused = [] { return Candidate(std::string(kPngPathRefused)); };
  tarn_core::UniqueFd parent(::open(folder.c_str(), kFolderFlags));
  // Only a missing name counts as absence; a link, a file in a folder's place or a denied access
  // is a refusal.
  if (parent.get() < 0) return errno == ENOENT ? Candidate(NotHere{}) : refused();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    tarn_core::UniqueFd next(::openat(parent.get(), std::string(parts[i]).c_str(), kFolderFlags));
    if (next.get() < 0) return errno == ENOENT ? Candidate(NotHere{}) : refused();
    parent = std::move(next);
  }
  const std::string name(parts.back());
  struct stat info {};
  // Checked before opening, so a pipe or device found here is not opened; a link is reported as
  // itself and fails the regular-file test.
  if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Candidate(NotHere{}) : refused();
  }
  if (!S_ISREG(info.st_mode)) return refused();
  // The name may be replaced after the check above, so links are refused again, O_NONBLOCK keeps a
  // pipe from blocking the open, and fstat examines the file really opened.
  tarn_core::UniqueFd file(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refused();
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return Candidate(std::string(kTooLarge));
  return Candidate(std::move(file));
}

}  // namespace

bool allowed_path_name(std::string_view name) {
  const std::string lower = text::lower_text(name);
  // ".." is caught by the trailing dot rule.
  if (lower.empty() || lower == "." || lower.ends_with(' ') || lower.ends_with('.')) return false;
  for (std::size_t at = 0; at < lower.size();) {
    const char32_t c = text::next_code_point(lower, at);
    if (text::is_control(c) || std::u32string_view(U"\"*:<>?\\|").find(c) != std::u32string_view::npos) return false;
  }
  const std::vector<std::string_view> pieces = split(lower, '.');
  // The stem ends at the first dot, so "nul.png" and "secrets.txt" are refused, while
  // "my-keys.png" passes because stems are compared whole.
  const std::string_view stem = pieces.front();
  if (reserved_device(stem)) return false;
  for (std::string_view kept : {"keys", "token", "tokens", "secret", "secrets"}) {
    if (stem == kept) return false;
  }
  if (lower == "credentials" || lower == "id_rsa" || lower == "id_ed25519") return false;
  // Looks at every piece after the first: "cert.pem.png" is refused although it ends in "png".
  return std::none_of(pieces.begin() + 1, pieces.end(), [](std::string_view piece) {
    return piece == "pem" || piece == "key" || piece == "p12" || piece == "pfx";
  });
}

std::expected<PngFile, std::string> attach_png(const std::vector<fs::path>& folders, std::string_view path,
                                               const std::optional<std::string>& worktree, std::size_t max_bytes) {
  const std::vector<std::string_view> parts = split(path, '/');
  // A leading slash or ".." fails here, because its part is empty or ends in a dot, so the path
  // stays relative to the folder.
  if (path.size() > 1024 || !text::lower_ascii(parts.back()).ends_with(".png") ||
      !std::all_of(parts.begin(), parts.end(), allowed_path_name)) {
    return std::unexpected(std::string(kPngPathRefused));
  }
  if (worktree && (!allowed_path_name(*worktree) || worktree->find('/') != std::string::npos)) {
    return std::unexpected(std::string("Informe apenas o nome da pasta do worktree."));
  }
  std::optional<tarn_core::UniqueFd> found;
  for (const fs::path& folder : folders) {
    if (worktree && folder.filename() != *worktree) continue;
    Candidate candidate = open_in(folder, parts, max_bytes);
    if (auto* refusal = std::get_if<std::string>(&candidate)) return std::unexpected(std::move(*refusal));
    auto* file = std::get_if<tarn_core::UniqueFd>(&candidate);
    if (!file) continue;
    // The loop does not stop at the first match, since it must learn whether another folder holds
    // the same path.
    if (found) return std::unexpected(std::string("Esse PNG existe em mais de um worktree. Informe worktree."));
    found = std::move(*file);
  }
  if (!found) return std::unexpected(std::string("PNG não encontrado no worktree registrado."));
  // The spare byte reveals a file that grew after its size was checked: with a limit of 4, reading
  // 5 bytes means too large, while 4 is accepted.
  PngFile png{std::string(parts.back()), std::vector<std::uint8_t>(max_bytes + 1)};
  std::size_t got = 0;
  while (got < png.bytes.size()) {
    const ssize_t n = ::read(found->get(), png.bytes.data() + got, png.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("Não foi possível ler o PNG."));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::unexpected(std::string(kTooLarge));
  png.bytes.resize(got);
  return png;
}

}  // namespace tarn::bots::tools
