/*
 * Lists, reads and saves the documents in one bot's folder, working from open directory
 * descriptors instead of full paths. open_bot_home yields the descriptor the other calls start
 * from; each step below it opens one plain name relative to its parent and refuses links. Reads
 * give the text with a revision hashed from it, and a save must present the current revision,
 * compared under a lock for that kind of document. Writes go to a temporary file that is renamed
 * into place. Reports are never saved over: publish_report only adds a first version.
 */
#include "bots/store/bot_home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_memory.hpp"
#include "bots/store/memory_redaction.hpp"
#include "core/files/file_content.hpp"
#include "core/rename_no_replace.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::home {
namespace {

namespace text = tarn_core::text;
using tarn_core::rename_no_replace;
using tarn_core::UniqueFd;
using Kind = BotHomeFailureKind;

// O_NOFOLLOW guards only the last part of a path, which is enough here because open_folder passes
// a single name at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Bounds the work of one listing. It limits directory entries read, before any filtering or
// sorting, so in a larger folder the entries seen depend on the order the system returns them.
constexpr std::size_t kEntriesRead = 1024;
// Shared by all reports of one listing, so many reports with many versions cannot multiply the
// per-folder limit.
constexpr std::size_t kVersionBudget = 4096;
constexpr std::size_t kListed = 200;
constexpr std::size_t kTitleChars = 100;

std::unexpected<BotHomeFailure> fail(Kind kind) { return std::unexpected(BotHomeFailure{kind}); }

// Anything not named here becomes Other, including the errors that opening a link with O_NOFOLLOW
// gives. EEXIST becomes Conflict, which is how a lost race in an only_new write reaches the
// caller.
Kind kind_of(int error) {
  switch (error) {
    case ENOENT:
      return Kind::NotFound;
    case EEXIST:
    case ENOTEMPTY:
      return Kind::Conflict;
    case EFBIG:
      return Kind::TooLarge;
    default:
      return Kind::Other;
  }
}

// Call it straight after the failing call, before anything else can change errno.
std::unexpected<BotHomeFailure> fail_errno() { return fail(kind_of(errno)); }

// The reports lock: two publications under one name cannot both find the versions folder empty.
std::mutex& reports_lock() {
  static std::mutex lock;
  return lock;
}

// Accepts exactly one path component. A NUL is refused because c_str() would end the name there:
// "a", NUL, "b" would open "a".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

HomeResult<UniqueFd> open_folder(int parent, const std::string& name) {
  if (!plain_name(name)) return fail(Kind::Other);
  UniqueFd folder(::openat(parent, name.c_str(), kFolderFlags));
  if (folder.get() < 0) return fail_errno();
  return folder;
}

// The file checks: a plain name, a regular file seen without following a
// link, opened without following one, and still that file with one hard link.
struct CheckedFile {
  // Owns the descriptor, so reading goes on with the file that was checked even if its name is
  // later given to another.
  UniqueFd fd;
  // The size when the file was opened. It may have grown since, so read_file does not rely on it
  // alone.
  off_t size = 0;
};

HomeResult<CheckedFile> check_file(int folder, const std::string& name) {
  if (!plain_name(name)) return fail(Kind::Other);
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (!S_ISREG(seen.st_mode)) return fail(Kind::Other);
  // The name can change hands between the two calls. O_NONBLOCK keeps the open from hanging if a
  // FIFO has taken its place, and the type is then checked again on the descriptor.
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail_errno();
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail_errno();
  // A second hard link would mean the same content is also reachable under another name, possibly
  // outside the bot's folder.
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) return fail(Kind::Other);
  return CheckedFile{std::move(fd), opened.st_size};
}

HomeResult<std::string> read_file(int folder, const std::string& name, std::size_t cap) {
  auto file = check_file(folder, name);
  if (!file) return std::unexpected(file.error());
  if (static_cast<std::size_t>(file->size) > cap) return fail(Kind::TooLarge);
  // One byte more than allowed, so a file that grew after the size check is noticed. With a cap of
  // 10 the buffer holds 11; a file now 12 bytes long fills it, and 11 > 10 gives TooLarge instead
  // of a silently cut text.
  std::string bytes(cap + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file->fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > cap) return fail(Kind::TooLarge);
  bytes.resize(got);
  if (!text::is_utf8(bytes)) return fail(Kind::Other);
  return bytes;
}

// Writes a temporary file beside `name` and moves it into place: over the old
// file, or with `only_new` only while no entry has that name.
HomeResult<void> write_file(int folder, const std::string& name, std::string_view bytes, bool only_new) {
  if (!plain_name(name)) return fail(Kind::Other);
  // The temporary file sits in the same folder so the rename stays within one file system and
  // replaces the name in one step. Its name does not end in ".md", so a leftover is never listed
  // as a topic or a version.
  const std::string temp = ".home-" + boost::uuids::to_string(boost::uuids::random_generator()()) + ".tmp";
  UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail_errno();
  // Takes the error as an argument because unlinkat may overwrite errno before it is turned into a
  // kind.
  const auto give_up = [&](int error) {
    ::unlinkat(folder, temp.c_str(), 0);
    return fail(kind_of(error));
  };
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    put += static_cast<std::size_t>(n);
  }
  // The bytes must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd.get()) != 0) return give_up(errno);
  // release gives up ownership first, so the destructor does not close the same number again,
  // which by then could belong to another file.
  if (::close(fd.release()) != 0) return give_up(errno);
  if (!only_new) {
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return give_up(errno);
  } else if (const auto placed = rename_no_replace(folder, temp, name); !placed) {
    // When the name is already taken the error is EEXIST, so the caller sees Conflict and the
    // existing file is untouched.
    return give_up(placed.error().value());
  }
  ::fsync(folder);
  return {};
}

// Up to `most` entry names of an open folder, "." and ".." left out.
HomeResult<std::vector<std::string>> folder_entries(int folder, std::size_t most) {
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller keeps its
  // own. The two share one read position, hence the rewind before reading; without it a second
  // listing of the same folder could start at the end.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail_errno();
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return fail_errno();
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (names.size() < most) {
    // readdir returns null both at the end and on an error; only an errno that was cleared
    // beforehand tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // Saved now because closedir may change errno.
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return fail(kind_of(error));
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string topic_file_name(std::string_view topic) { return std::string(topic) + ".md"; }

// The number in a version file's name, or nothing unless the name is exactly what
// version_file_name would produce. "000012.md" gives 12. "12.md" also parses as 12 but is refused,
// because 12 is written back as "000012.md"; so no two files in a folder can stand for the same
// version.
std::optional<std::uint32_t> version_of(std::string_view file) {
  if (!file.ends_with(".md")) return std::nullopt;
  const std::string_view digits = file.substr(0, file.size() - 3);
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || number == 0) return std::nullopt;
  if (version_file_name(number) != file) return std::nullopt;
  return number;
}

HomeResult<std::vector<BotHomeTopic>> list_topics(const BotHome& home) {
  std::vector<BotHomeTopic> topics;
  // A bot without a memory folder simply has no topics. Any other failure to open it gives an
  // empty list too.
  auto memory = open_folder(home.folder.get(), "memory");
  if (!memory) return topics;
  auto names = folder_entries(memory->get(), kEntriesRead);
  if (!names) return std::unexpected(names.error());
  for (const std::string& file : *names) {
    if (!file.ends_with(".md") || !text::is_utf8(file)) continue;
    const std::string name = file.substr(0, file.size() - 3);
    if (!memory::valid_topic_name(name)) continue;
    auto read = read_file(memory->get(), file, kTopicBytes);
    // One unreadable, oversized or linked topic is left out and does not fail the list. The whole
    // file is read because the title is taken from its content.
    if (!read) continue;
    topics.push_back({name, std::string(text::first_chars(memory::topic_record(name, *read).title, kTitleChars))});
  }
  std::sort(topics.begin(), topics.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // Cut only after sorting, so the 200 kept are the first by name among those read.
  if (topics.size() > kListed) topics.resize(kListed);
  return topics;
}

HomeResult<std::vector<BotHomeReport>> list_reports(const BotHome& home) {
  std::vector<BotHomeReport> reports;
  auto artifacts = open_folder(home.folder.get(), "artifacts");
  if (!artifacts) return reports;
  auto names = folder_entries(artifacts->get(), kEntriesRead);
  if (!names) return std::unexpected(names.error());
  std::size_t budget = kVersionBudget;
  for (const std::string& name : *names) {
    if (!text::is_utf8(name) || !valid_report_name(name)) continue;
    auto report = open_folder(artifacts->get(), name);
    if (!report) continue;
    auto versions = open_folder(report->get(), "versions");
    if (!versions) continue;
    // Ends the listing, keeping what was gathered so far. Four reports with 1024 version entries
    // each use up the 4096, and the next one with a versions folder stops the loop.
    if (budget == 0) break;
    auto files = folder_entries(versions->get(), std::min(kEntriesRead, budget));
    if (!files) return std::unexpected(files.error());
    // Entries that turn out not to be versions are charged as well, since reading them cost the
    // same.
    budget -= files->size();
    BotHomeReport listed{name, {}};
    for (const std::string& file : *files) {
      const auto version = version_of(file);
      if (!version) continue;
      auto checked = check_file(versions->get(), file);
      // Leaves out versions that read_home_document would refuse as links, hard-linked or too
      // large, so the index does not offer them.
      if (!checked || static_cast<std::size_t>(checked->size) > kReportBytes) continue;
      listed.versions.push_back(*version);
    }
    // Covers a report whose publication stopped after its folders were made but before its file
    // was placed.
    if (listed.versions.empty()) continue;
    std::sort(listed.versions.begin(), listed.versions.end());
    if (listed.versions.size() > kListed) listed.versions.resize(kListed);
    reports.push_back(std::move(listed));
  }
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (reports.size() > kListed) reports.resize(kListed);
  return reports;
}

// The revision is the hash of exactly the text returned, and must be computed before the text is
// moved away.
BotHomeDocument document_of(std::string text) {
  std::string revision = tarn_core::files::content_hash(text);
  return {std::move(text), std::move(revision)};
}

// Limits in bytes, checked before the lock is taken. Instructions have a further limit in
// characters, applied after trimming.
std::size_t save_cap(const BotHomeFile& file) {
  return std::visit(
      [](const auto& kind) -> std::size_t {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, HomeInstructions>) return kInstructionsBytes;
        if constexpr (std::is_same_v<K, HomeMemory>) return kMemoryBytes;
        if constexpr (std::is_same_v<K, HomeTopic>) return kTopicBytes;
        return kReportBytes;
      },
      file);
}

// These locks come from the modules that own each file, so a save here excludes their writers as
// well. They are mutexes, so they guard only within this process. The topic lock covers all topics
// together.
std::mutex& save_lock(const BotHomeFile& file) {
  if (std::holds_alternative<HomeInstructions>(file)) return instructions_lock();
  if (std::holds_alternative<HomeMemory>(file)) return memory::memory_file_lock();
  return memory::topic_file_lock();
}

// Creates `name` in `parent` (0700) unless an entry has that name, then opens it.
HomeResult<UniqueFd> make_folder(int parent, const std::string& name) {
  if (!plain_name(name)) return fail(Kind::Other);
  // An existing entry is accepted here because open_folder then refuses it if it is a file or a
  // link.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
  return open_folder(parent, name);
}

}  // namespace

// With no dot or slash allowed, the name can serve directly as a folder name.
bool valid_report_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Six digits is a minimum width: 1 gives "000001.md" and 1234567 gives "1234567.md". The largest
// 32-bit number has ten digits, so the buffer has room to spare.
std::string version_file_name(std::uint32_t version) {
  char buffer[24];
  const int n = std::snprintf(buffer, sizeof buffer, "%06u.md", static_cast<unsigned>(version));
  return std::string(buffer, static_cast<std::size_t>(n));
}

HomeResult<BotHome> open_bot_home(const std::filesystem::path& bots_root, std::string_view id) {
  if (!valid_folder_id(id)) return fail(Kind::UnknownBot);
  // The root itself may be a link, as O_NOFOLLOW is absent here; the bot's folder below it may
  // not.
  UniqueFd root(::open(bots_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail_errno();
  auto folder = open_folder(root.get(), std::string(id));
  if (!folder) return std::unexpected(folder.error());
  // The descriptor is not kept; this only confirms that the folder belongs to a bot.
  if (auto settings = check_file(folder->get(), "bot.json"); !settings) return std::unexpected(settings.error());
  return BotHome{std::move(*folder)};
}

HomeResult<BotHomeIndex> list_home(const BotHome& home) {
  auto topics = list_topics(home);
  if (!topics) return std::unexpected(topics.error());
  auto reports = list_reports(home);
  if (!reports) return std::unexpected(reports.error());
  return BotHomeIndex{std::move(*topics), std::move(*reports)};
}

HomeResult<BotHomeDocument> read_home_document(const BotHome& home, const BotHomeFile& file) {
  const int folder = home.folder.get();
  if (std::holds_alternative<HomeInstructions>(file)) {
    auto read = read_file(folder, "INSTRUCTIONS.md", kInstructionsBytes);
    if (!read) return std::unexpected(read.error());
    return document_of(std::move(*read));
  }
  if (std::holds_alternative<HomeMemory>(file)) {
    auto read = read_file(folder, "MEMORY.md", kMemoryBytes);
    // A bot that has no memory yet reads as empty text with a fixed marker as revision. Sending
    // that marker back as the expected revision is what lets save_home_document create MEMORY.md.
    // Instructions and topics have no such case: they must already exist to be saved.
    if (!read && read.error().kind == Kind::NotFound) return BotHomeDocument{"", std::string(kMissingRevision)};
    if (!read) return std::unexpected(read.error());
    return document_of(std::move(*read));
  }
  if (const auto* topic = std::get_if<HomeTopic>(&file)) {
    if (!memory::valid_topic_name(topic->name)) return fail(Kind::InvalidName);
    auto memory = open_folder(folder, "memory");
    if (!memory) return std::unexpected(memory.error());
    auto read = read_file(memory->get(), topic_file_name(topic->name), kTopicBytes);
    if (!read) return std::unexpected(read.error());
    return document_of(std::move(*read));
  }
  const auto& report = std::get<HomeReport>(file);
  // Version numbers start at 1, as version_of also requires.
  if (!valid_report_name(report.name) || report.version == 0) return fail(Kind::InvalidName);
  auto artifacts = open_folder(folder, "artifacts");
  if (!artifacts) return std::unexpected(artifacts.error());
  auto named = open_folder(artifacts->get(), report.name);
  if (!named) return std::unexpected(named.error());
  auto versions = open_folder(named->get(), "versions");
  if (!versions) return std::unexpected(versions.error());
  auto read = read_file(versions->get(), version_file_name(report.version), kReportBytes);
  if (!read) return std::unexpected(read.error());
  return document_of(std::move(*read));
}

HomeResult<BotHomeDocument> save_home_document(const BotHome& home, const BotHomeFile& file,
                                               std::string_view expected, std::string_view input) {
  if (std::holds_alternative<HomeReport>(file)) return fail(Kind::InvalidRequest);
  const auto* topic = std::get_if<HomeTopic>(&file);
  if (topic != nullptr && !memory::valid_topic_name(topic->name)) return fail(Kind::InvalidName);
  if (input.size() > save_cap(file)) return fail(Kind::TooLarge);

  // Held from the revision check to the end of the write. If it were released in between, two
  // saves based on the same revision could both pass and the later would erase the earlier.
  const std::lock_guard hold(save_lock(file));
  auto current = read_home_document(home, file);
  if (!current) return std::unexpected(current.error());
  // The document changed since the caller read it, so nothing is written and the caller must read
  // again.
  if (current->revision != expected) return fail(Kind::Conflict);

  if (std::holds_alternative<HomeInstructions>(file)) {
    const std::string trimmed(text::trim_unicode(input));
    const std::size_t chars = text::char_count(trimmed);
    if (chars < 1 || chars > kInstructionsChars) return fail(Kind::InvalidRequest);
    if (auto written = write_file(home.folder.get(), "INSTRUCTIONS.md", trimmed, false); !written) {
      return std::unexpected(written.error());
    }
    // Built from the stored text, not the input, so the revision returned is the right one to
    // expect for the next save.
    return document_of(trimmed);
  }
  // The memory and its topics load into the bot's prompts: no secret is stored there in the clear.
  std::string redacted = redact_secrets(input);
  if (topic == nullptr) {
    if (auto written = write_file(home.folder.get(), "MEMORY.md", redacted, false); !written) {
      return std::unexpected(written.error());
    }
    return document_of(std::move(redacted));
  }
  auto memory = open_folder(home.folder.get(), "memory");
  if (!memory) return std::unexpected(memory.error());
  if (auto written = write_file(memory->get(), topic_file_name(topic->name), redacted, false); !written) {
    return std::unexpected(written.error());
  }
  return document_of(std::move(redacted));
}

HomeResult<void> check_thread_files(const BotHome& home, std::string_view thread) {
  auto threads = open_folder(home.folder.get(), "threads");
  if (!threads) return std::unexpected(threads.error());
  auto folder = open_folder(threads->get(), std::string(thread));
  if (!folder) return std::unexpected(folder.error());
  if (auto meta = check_file(folder->get(), "thread.json"); !meta) return std::unexpected(meta.error());
  auto conversation = check_file(folder->get(), "conversation.sqlite3");
  // Falls back to the JSON file only when the database is absent. One that is present but fails
  // its check, such as a link, stays an error.
  if (!conversation && conversation.error().kind == Kind::NotFound) {
    conversation = check_file(folder->get(), "conversation.json");
  }
  if (!conversation) return std::unexpected(conversation.error());
  auto marks = check_file(folder->get(), "confidential.json");
  if (!marks && marks.error().kind != Kind::NotFound) return fail(Kind::Confidential);
  return {};
}

HomeResult<void> publish_report(const BotHome& home, std::string_view name, std::string_view input) {
  if (!valid_report_name(name)) return fail(Kind::InvalidName);
  if (input.size() > kReportBytes) return fail(Kind::TooLarge);
  // Spans the emptiness check and the write.
  const std::lock_guard hold(reports_lock());
  auto artifacts = make_folder(home.folder.get(), "artifacts");
  if (!artifacts) return std::unexpected(artifacts.error());
  auto report = make_folder(artifacts->get(), std::string(name));
  if (!report) return std::unexpected(report.error());
  auto versions = make_folder(report->get(), "versions");
  if (!versions) return std::unexpected(versions.error());
  // One entry is enough to know the folder is in use. Any name counts, not only a valid version
  // file name.
  auto any = folder_entries(versions->get(), 1);
  if (!any) return std::unexpected(any.error());
  if (!any->empty()) return fail(Kind::Conflict);
  // only_new makes the file system refuse an existing name as well, which covers another process
  // that does not share the lock.
  return write_file(versions->get(), version_file_name(1), input, true);
}

}  // namespace tarn::bots::home
