/*
 * Reads, checks, writes, hashes and copies skill folders. A SKILL.md goes through read_plain_file,
 * the size and UTF-8 checks and parse_front_matter before read_skill_file judges its name and
 * description; skill_markdown writes the form that this parser reads back. For a digest,
 * skill_folder_entry lists and sorts the files first, since skill_digest hashes them in the order
 * given. Digest and copy open files through read_plain_file too, so an entry replaced by a link
 * after it was examined is still refused.
 */
#include "bots/store/skill_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "bots/store/bot_folder.hpp"
#include "core/descriptors.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots {

namespace fs = std::filesystem;
namespace text = tarn_core::text;

namespace {

constexpr std::size_t kMaxSkillNameChars = 64;
constexpr std::size_t kMaxDescriptionChars = 1024;

using tarn_core::descriptors::error_text;

// For refusals whose sentence is shown as it stands; errno_failure passes system errors through
// folder_error instead.
std::unexpected<std::string> file_refusal(std::string_view text) { return std::unexpected(std::string(text)); }

std::unexpected<std::string> errno_failure(int error) { return std::unexpected(folder_error(error_text(error))); }

// Trims the end only, so "---  " still counts as a front matter fence while " ---" does not.
std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n' ||
                           line.back() == '\f' || line.back() == '\v')) {
    line.remove_suffix(1);
  }
  return line;
}

// Lines at line feeds, a carriage return before one dropped, no empty last line.
std::vector<std::string_view> skill_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return that stood before a line feed goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Quotes around a value go; a double-quoted value that is a JSON string (as
// Tarn writes descriptions) is also unescaped, so copies do not pile escapes.
std::string field_value(std::string_view value) {
  // These marks announce that the text follows on indented lines. The value starts empty, and
  // parse_front_matter appends those lines to it.
  if (value == ">" || value == "|" || value == ">-" || value == "|-") return {};
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    if (auto decoded = tarn_core::json::from_json<std::string>(value)) return std::move(*decoded);
    // Not a valid JSON string, so only the outer quotes go and backslashes inside stay as written.
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

// Appends files in the order the directory yields them, going down into folders; the caller sorts.
// symlink_status looks at the entry itself, so a link to a folder lands in the refusal branch and
// is not entered. Empty folders add nothing.
std::expected<void, std::string> collect_skill_files(const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::unexpected(folder_error(ec.message()));
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return std::unexpected(folder_error(ec.message()));
    const fs::file_status status = entries->symlink_status(ec);
    if (ec) return std::unexpected(folder_error(ec.message()));
    if (status.type() == fs::file_type::regular) {
      files.push_back(entries->path());
    } else if (status.type() == fs::file_type::directory) {
      if (auto inner = collect_skill_files(entries->path(), files); !inner) return inner;
    } else {
      return file_refusal(kSkillHasLink);
    }
  }
  // A failed increment turns the iterator into the end iterator and stops the loop. Without this
  // check a partly read folder would pass for a complete one.
  if (ec) return std::unexpected(folder_error(ec.message()));
  return {};
}

// Feeds the low `bytes` bytes, at most 8, lowest first, so the digest does not depend on the
// machine's byte order: 258 in 4 bytes is 02 01 00 00.
void feed_number(crypto_hash_sha256_state& hash, std::uint64_t value, std::size_t bytes) {
  std::array<unsigned char, 8> little{};
  for (std::size_t i = 0; i < bytes; ++i) little[i] = static_cast<unsigned char>(value >> (8 * i));
  crypto_hash_sha256_update(&hash, little.data(), bytes);
}

void feed_bytes(crypto_hash_sha256_state& hash, std::string_view bytes) {
  crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

bool valid_skill_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxSkillNameChars && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<PlainFile, int> read_plain_file(const fs::path& path, std::uint64_t cap) {
  // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link; links in parent
  // folders are still followed. O_NONBLOCK keeps a FIFO without a writer from blocking the open,
  // so the regular file check below gets to refuse it.
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(errno);
  if (!S_ISREG(status.st_mode)) return std::unexpected(EINVAL);
  PlainFile file{.bytes = {}, .mode = status.st_mode};
  std::array<char, 65536> buffer{};
  // Stops at `cap` without telling whether more follows. A caller that must notice a file over its
  // limit passes the limit plus one and checks the size.
  while (file.bytes.size() < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), cap - file.bytes.size()));
    const ssize_t got = ::read(fd.get(), buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    file.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return file;
}

// A missing field and a field with an empty value look the same to the caller.
std::string FrontMatter::first(std::string_view key) const {
  const auto found = std::ranges::find(fields, key, &std::pair<std::string, std::string>::first);
  return found == fields.end() ? std::string() : found->second;
}

FrontMatter parse_front_matter(std::string_view markdown) {
  const auto lines = skill_lines(markdown);
  // The empty check comes first because begin() + 1 would be invalid without lines. An unopened
  // block and an unclosed one both end up as end(), and the whole text becomes the body.
  const auto closing = lines.empty() || trim_line_end(lines.front()) != "---"
                           ? lines.end()
                           : std::ranges::find_if(lines.begin() + 1, lines.end(),
                                                  [](std::string_view line) { return trim_line_end(line) == "---"; });
  if (closing == lines.end()) return FrontMatter{.fields = {}, .body = std::string(markdown)};
  FrontMatter read;
  for (auto line = lines.begin() + 1; line != closing; ++line) {
    if (line->starts_with(' ') || line->starts_with('\t')) {
      // An indented line before the first field has no value to continue and is dropped.
      if (read.fields.empty()) continue;
      std::string& value = read.fields.back().second;
      const std::string_view more = text::trim(*line);
      // The space goes only between parts, so ">-" followed by "one" and "two" reads "one two"
      // without a leading space. Continuations skip field_value, so quotes in them stay.
      if (!value.empty()) value += ' ';
      value += more;
      continue;
    }
    const auto colon = line->find(':');
    if (colon == std::string_view::npos) continue;
    // The first colon splits the line, so "description: a: b" keeps "a: b" as its value. Repeated
    // keys are all stored.
    read.fields.emplace_back(std::string(text::trim(line->substr(0, colon))),
                             field_value(text::trim(line->substr(colon + 1))));
  }
  // Rebuilds the body with plain line feeds and ends it with one: "x\r\ny" becomes "x\ny\n", and
  // nothing after the fence becomes "\n".
  for (auto line = closing + 1; line != lines.end(); ++line) {
    if (line != closing + 1) read.body += '\n';
    read.body += *line;
  }
  read.body += '\n';
  return read;
}

std::expected<std::string, std::string> read_skill_markdown(const fs::path& file) {
  // One byte past the limit is enough to tell a file that is too big from one that just fits,
  // without reading the rest.
  auto read = read_plain_file(file, kMaxSkillBytes + 1);
  if (!read) return errno_failure(read.error());
  if (read->bytes.size() > kMaxSkillBytes) return file_refusal(kSkillTooBig);
  if (!text::is_utf8(read->bytes)) return std::unexpected(folder_error("SKILL.md is not UTF-8 text"));
  return std::move(read->bytes);
}

std::expected<SkillFile, std::string> read_skill_file(const fs::path& folder, std::string_view fallback_name) {
  std::error_code ec;
  // symlink_status refuses a link to a folder as well. The error code is not checked, since a
  // failed status is no directory either.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return file_refusal(kNotASkill);
  auto markdown = read_skill_markdown(folder / "SKILL.md");
  if (!markdown) return std::unexpected(std::move(markdown.error()));
  FrontMatter front = parse_front_matter(*markdown);
  SkillFile skill{.name = front.first("name"), .description = front.first("description"),
                  .body = std::move(front.body)};
  // With the default empty fallback the name stays empty and fails the check below.
  if (skill.name.empty()) skill.name = fallback_name;
  const std::size_t described = text::char_count(skill.description);
  if (!valid_skill_name(skill.name) || described < 1 || described > kMaxDescriptionChars) return file_refusal(kNotASkill);
  return skill;
}

// The name goes in bare, so it should already satisfy valid_skill_name. The description is written
// as a JSON string, which keeps quotes and line feeds escaped on one line and lets field_value
// restore them. The body is appended as it is, with no line feed added.
std::string skill_markdown(std::string_view name, std::string_view description, std::string_view body) {
  std::string file = "---\nname: ";
  file += name;
  file += "\ndescription: ";
  tarn_core::json::write_string(file, description);
  file += "\n---\n";
  file += body;
  return file;
}

std::expected<void, std::string> skill_header(const fs::path& folder, std::string_view name,
                                              std::string_view description, std::string_view body) {
  auto pending = tarn_core::private_file::prepare_file(folder / "SKILL.md", skill_markdown(name, description, body),
                                                       std::nullopt);
  if (!pending) return std::unexpected(folder_error(pending.error().code.message()));
  if (auto placed = pending->commit(); !placed) return std::unexpected(folder_error(placed.error().code.message()));
  return {};
}

std::expected<std::vector<fs::path>, std::string> skill_folder_entry(const fs::path& folder) {
  std::vector<fs::path> files;
  if (auto collected = collect_skill_files(folder, files); !collected) return std::unexpected(collected.error());
  // fs::path orders component by component, so "a/b" comes before "a-b".
  std::ranges::sort(files);
  return files;
}

std::expected<std::string, std::string> skill_digest(const fs::path& folder, const std::vector<fs::path>& files) {
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  for (const fs::path& file : files) {
    const fs::path relative = file.lexically_relative(folder);
    // Guards against a list made for another folder: such a file would give a relative path that
    // starts with "..".
    if (relative.empty() || *relative.begin() == "..") {
      return std::unexpected(folder_error(file.string() + " is not inside the skill"));
    }
    // No limit applies here, and each file is held in memory whole while it is hashed.
    auto read = read_plain_file(file, std::numeric_limits<std::uint64_t>::max());
    if (!read) return read.error() == ELOOP ? file_refusal(kSkillHasLink) : errno_failure(read.error());
    const std::string& path = relative.native();
    // The lengths mark where path and content end; without them, path "ab" with content "c" and
    // path "a" with content "bc" could feed the same run of bytes.
    feed_number(hash, path.size(), 8);
    feed_bytes(hash, path);
    feed_number(hash, static_cast<std::uint32_t>(read->mode), 4);
    feed_number(hash, read->bytes.size(), 8);
    feed_bytes(hash, read->bytes);
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&hash, digest.data());
  // sodium_bin2hex also writes a closing NUL, so the buffer has 65 characters for 32 bytes and the
  // last one is dropped afterwards.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

// Keeps its own stack of folders, so both counters cover the whole tree. A refusal or error
// returns at once and leaves what was already copied in `destination`; removing it is up to the
// caller.
std::expected<void, std::string> copy_skill_folder(const fs::path& source, const fs::path& destination) {
  std::vector<std::pair<fs::path, fs::path>> pending{{source, destination}};
  std::size_t entries_seen = 0;
  std::uint64_t bytes_copied = 0;
  while (!pending.empty()) {
    // Taken out of the vector before pop_back, because the loop below adds folders to the same
    // vector.
    const auto [from, to] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // A folder is queued only while its parent is being copied, so the parent of `to` exists by
    // now. An existing folder is accepted.
    fs::create_directory(to, ec);
    if (ec) return std::unexpected(folder_error(ec.message()));
    fs::directory_iterator entries(from, ec);
    if (ec) return std::unexpected(folder_error(ec.message()));
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
      if (ec) return std::unexpected(folder_error(ec.message()));
      // Folders count as entries too, but the source folder itself does not.
      if (++entries_seen > kMaxSkillEntries) return file_refusal(kSkillTooBig);
      const fs::file_status status = entries->symlink_status(ec);
      if (ec) return std::unexpected(folder_error(ec.message()));
      const fs::path target = to / entries->path().filename();
      if (status.type() == fs::file_type::directory) {
        pending.emplace_back(entries->path(), target);
        continue;
      }
      if (status.type() == fs::file_type::symlink) return file_refusal(kSkillHasLink);
      if (status.type() != fs::file_type::regular) return file_refusal(kNotASkill);
      // bytes_copied is at most the limit here, so the subtraction cannot wrap and leaves at least
      // one byte to read. With 2097150 bytes copied the cap is 3, and a file that fills it is one
      // byte too much.
      auto read = read_plain_file(entries->path(), kMaxSkillBytes + 1 - bytes_copied);
      if (!read) return read.error() == ELOOP ? file_refusal(kSkillHasLink) : errno_failure(read.error());
      bytes_copied += read->bytes.size();
      if (bytes_copied > kMaxSkillBytes) return file_refusal(kSkillTooBig);
      // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
      // bits.
      auto written = tarn_core::private_file::prepare_file(target, read->bytes, read->mode & 07777);
      if (!written) return std::unexpected(folder_error(written.error().code.message()));
      if (auto placed = written->commit(); !placed) return std::unexpected(folder_error(placed.error().code.message()));
    }
    if (ec) return std::unexpected(folder_error(ec.message()));
  }
  return {};
}

}  // namespace tarn::bots
