#pragma once
// Stand-ins for protected places that do not exist yet. A view can make a
// place read-only only where something stands, and a missing place is
// exactly what a command would create: a hook folder, a project's agent
// settings, a `commondir` that leads git elsewhere. So while a view lasts, a
// stand-in that changes nothing for its readers is made there and the view
// binds it read-only; when the
// last view that needs it ends, it goes again if nobody changed it. Each
// holder is recorded in a folder of Tarn's, so what a holder that was killed
// left standing is removed by the next one, or by the next start.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::isolation::stand_ins {

/// What stands in: an empty folder, an empty file, a git `commondir`
/// naming its own folder ("."), which leaves git where it was, or an MCP
/// configuration naming no servers, which the person's own tools read and
/// write like any.
enum class Kind { Folder, EmptyFile, CommonDir, McpConfig };

struct Wanted {
  std::filesystem::path path;
  Kind kind = Kind::Folder;
};

/// A stand-in as its holder recorded it.
struct Held {
  std::string path;
  Kind kind = Kind::Folder;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// The stand-ins one holder needs while its view lasts. Dropping it releases
/// them: each one no other live holder needs is removed, unless somebody
/// changed it meanwhile (a file written, a folder filled), which then stays.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  /// Makes each wanted place that is missing, and joins each that another
  /// live holder made, under the lock of `registry` (made 0700 when missing).
  /// A place that exists otherwise is the person's and is left out. Holders
  /// that ended first have theirs released. The reason in English when a
  /// stand-in cannot be made or recorded; then nothing is left made.
  static std::expected<Lease, std::string> take(const std::filesystem::path& registry,
                                                const std::vector<Wanted>& wanted);

  /// Releases now; a second call does nothing.
  void release();

  /// The stand-ins held, made or joined.
  const std::vector<Held>& held() const { return held_; }

 private:
  std::filesystem::path registry_;
  std::string name_;
  std::vector<Held> held_;
};

/// Where Tarn, with its home folder at `tarn_home`, records its stand-ins.
inline std::filesystem::path records_folder(const std::filesystem::path& tarn_home) { return tarn_home / "stand-ins"; }

/// `records_folder` of the home folder this process's environment names
/// (TARN_HOME, else ~/.tarn); empty when that is no absolute path.
std::filesystem::path records_of_this_account();

/// The stand-ins recorded in `registry` now, read without waiting on its
/// lock, those of holders that ended included: a view planned now joins them
/// rather than take them for the person's own, which the next take would
/// remove under it.
std::vector<Held> standing(const std::filesystem::path& registry);

/// Releases what holders that ended left in `registry`; nothing when it is
/// missing. Errors are ignored: the next take or sweep tries again.
void sweep(const std::filesystem::path& registry);

/// The stand-in's bytes for a file kind (none for a folder).
std::string_view file_text(Kind kind);

/// The words of tarn-ide's sealed mode that take `wanted` in `registry` for
/// the view it starts: "--stand-ins", the registry, the count, then a kind
/// and a path each. None when nothing is wanted.
std::vector<std::string> lease_args(const std::filesystem::path& registry, const std::vector<Wanted>& wanted);

/// What `lease_args` wrote, read from `words`.
struct LeaseWords {
  std::filesystem::path registry;
  std::vector<Wanted> wanted;
  std::size_t taken = 0;  // how many words they were
};

/// Reads `lease_args`' words at the start of `words`: none taken when they
/// do not start there, and none when they are malformed.
std::optional<LeaseWords> read_lease_args(const std::vector<std::string_view>& words);

}  // namespace tarn::bots::isolation::stand_ins
