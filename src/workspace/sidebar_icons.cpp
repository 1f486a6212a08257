/*
 * Keeps one 96 by 96 picture per project or SSH host in the sidebar_icons table. A save first
 * checks the id's form and that the item exists, then turns base64 into bytes, decodes them with
 * libpng to raw RGBA and encodes those pixels anew, so the table receives our encoder's output and
 * not the bytes sent. Reading looks up the rows and encodes them as base64 again. The database is
 * locked only around the statements, after the image work is done.
 */
#include "workspace/sidebar_icons.hpp"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>

#include "base/png_encode.hpp"
#include "core/log.hpp"
#include "ipc/command.hpp"
#include "workspace/linked_scan.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/ssh_projects.hpp"
#include "workspace/workspace_errors.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::workspace {
namespace {

using error::AppError;

constexpr std::string_view kLogTarget = "tarn_ide_lib::workspace::sidebar_icons";
// 1 MiB, the most libpng may allocate for a single chunk. A small compressed chunk can expand to
// far more than the input's own size, so the input limit alone does not bound memory.
constexpr std::size_t kDecoderMemory = 1u << 20;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A character's position is its 6-bit value: 'A' is 0, 'a' is 26, '/' is 63. The encoder indexes
// this string and the decoder searches it, so both depend on the order.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

AppError invalid_target() { return AppError::ChangeRefused{"Invalid sidebar icon target"}; }
// Shared by every image refusal in save_icon: too long, bad base64 or an unusable PNG. The caller
// cannot tell which it was.
AppError invalid_image() { return AppError::ChangeRefused{"Invalid square project or host image"}; }
AppError invalid_request() { return AppError::ChangeRefused{"Invalid sidebar icon request"}; }

// A read position over bytes owned by the caller, which must stay alive while decode_rgba runs.
// `at` never passes `size`, so the subtraction in read_bytes cannot wrap.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

// libpng's source of input. It must deliver exactly `length` bytes or not return: png_error jumps
// back to the setjmp in decode_rgba.
void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to `at`, which could overflow. With size 100 and
  // at 90, a request for 20 bytes finds 10 and fails.
  if (reader->size - reader->at < length) png_error(png, "truncated PNG");
  std::memcpy(out, reader->data + reader->at, length);
  reader->at += length;
}

// Installed because libpng's default handler writes warnings to stderr.
void ignore_warning(png_structp, png_const_charp) {}

// Decodes into `rgba` (96*96*4 bytes, sized by the caller). Kept free of
// objects with destructors, since libpng reports errors by longjmp.
bool decode_rgba(Reader* reader, std::uint8_t* rgba) {
  // The null error handler leaves libpng's default in place, which ends in a longjmp to the setjmp
  // below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // A plain array on the stack, so a jump out of libpng leaves nothing to free.
  png_bytep rows[sidebar_icons::kSide];
  // Returns zero on the first pass; a later libpng error arrives here with a nonzero value. `png`
  // and `info` must not be reassigned between this point and such an error, or their values would
  // be indeterminate when they are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // A picture larger than 96 on either side already fails inside png_read_info, before its pixels
  // are read. Smaller ones pass this limit and are caught by the comparison below: 97x97 stops
  // here, 96x95 there.
  png_set_user_limits(png, sidebar_icons::kSide, sidebar_icons::kSide);
  png_set_chunk_malloc_max(png, kDecoderMemory);
  png_set_read_fn(png, reader, read_bytes);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != sidebar_icons::kSide || png_get_image_height(png, info) != sidebar_icons::kSide) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // The file's own colour type, read before the transforms are requested; the choices below depend
  // on it.
  const int color = png_get_color_type(png, info);
  // Turns palette entries into RGB, low-depth gray into 8 bits and tRNS transparency into an alpha
  // channel.
  png_set_expand(png);
  png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Opaque alpha is added only where the file has no alpha channel and no tRNS chunk, since the
  // expansion above already makes alpha from tRNS.
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  // Applies the requested transforms to `info`; until then the row size would describe the file's
  // format and not the output.
  png_read_update_info(png, info);
  // A row must be 96 * 4 = 384 bytes. With longer rows png_read_image would write past the
  // caller's buffer.
  if (png_get_rowbytes(png, info) != sidebar_icons::kSide * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Row y starts at y * 384, so the last one covers bytes 36,480 to 36,863, the end of the buffer.
  for (std::uint32_t y = 0; y < sidebar_icons::kSide; ++y) rows[y] = rgba + y * sidebar_icons::kSide * 4;
  png_read_image(png, rows);
  // Reads on to the end chunk, so a file cut off after its pixel data is refused too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The conflict clause makes a second save for the same kind and target replace the picture instead
// of failing, which keeps one row per item.
std::expected<void, persistence::AppDatabaseError> upsert(persistence::AppDatabase& db, SidebarIconKind kind,
                                                          const std::string& target,
                                                          const std::vector<std::uint8_t>& png) {
  auto conn = db.lock();
  auto done = conn->execute(
      "INSERT INTO sidebar_icons (kind, target_id, png) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (kind, target_id) DO UPDATE SET png = excluded.png",
      kind_word(kind), target, png);
  if (!done) return std::unexpected(persistence::AppDatabaseError::from_sqlite(done.error()));
  return {};
}

}  // namespace

// These words are bound in the insert, select and delete statements. Changing one would leave the
// rows already stored under it unreachable.
std::string_view kind_word(SidebarIconKind kind) { return kind == SidebarIconKind::Project ? "project" : "host"; }

namespace workspace_commands {

// Checks the form only, not whether the item exists. The prefix is stripped for projects alone, so
// a prefixed id given as a host reaches the UUID check whole and fails.
bool is_sidebar_target_id(std::string_view text, SidebarIconKind kind) {
  if (kind == SidebarIconKind::Project) {
    if (text.size() <= 16) return false;
    if (text.starts_with(worktree_target::kSshProjectPrefix)) text.remove_prefix(worktree_target::kSshProjectPrefix.size());
  }
  return linked_folders::is_uuid_text(text);
}

// The item must exist even when `data` is empty and the icon is only being removed. Hosts are
// looked up in the remote registry, projects in the project lists.
std::expected<std::optional<std::string>, AppError> sidebar_icon_save(WorkspaceService& service, SidebarIconKind kind,
                                                                      const std::string& id,
                                                                      const std::optional<std::string>& data) {
  if (!is_sidebar_target_id(id, kind)) return std::unexpected(invalid_target());
  if (kind == SidebarIconKind::Host) {
    if (!service.remote()) return std::unexpected(AppError::ChangeRefused{"Remote host no longer exists"});
    // Two layers of answer: an error means the lookup itself failed, while false means the host is
    // not registered.
    auto registered = projects::host_registered(*service.remote(), id);
    if (!registered) return std::unexpected(remote_failure(std::move(registered.error())));
    if (!*registered) return std::unexpected(AppError::ChangeRefused{"Remote host no longer exists"});
    return sidebar_icons::save_icon(service.db(), kind, id, data);
  }
  auto projects = list_projects(service);
  if (!projects) return std::unexpected(projects.error());
  // An SSH project is not searched for in the local list. That list is handed to the remote
  // lookup, and the SSH projects it returns take its place for the search below.
  if (worktree_target::is_ssh_project(id)) {
    if (!service.remote()) return std::unexpected(worktree_target::ssh_unavailable());
    auto remote = projects::list_remote_projects(*service.remote(), *projects);
    if (!remote) return std::unexpected(remote_failure(std::move(remote.error())));
    *projects = std::move(remote->ssh_projects);
  }
  bool found = false;
  for (const auto& repo : *projects) found = found || repo.id == id;
  if (!found) return std::unexpected(AppError::RepoNotFound{id});
  return sidebar_icons::save_icon(service.db(), kind, id, data);
}

// Unlike a save, this does not check that the items exist; an id without a row is simply absent
// from the answer.
std::expected<std::map<std::string, std::string>, AppError> sidebar_icons_get(WorkspaceService& service,
                                                                             SidebarIconKind kind,
                                                                             std::span<const std::string> ids) {
  return sidebar_icons::get_icons(service.db(), kind, ids);
}

// The two icon commands, each one job on the blocking pool.
namespace {

using Service = ipc::State<WorkspaceService>;

std::expected<std::map<std::string, std::string>, AppError> sidebar_icons_get_job(SidebarIconKind kind,
                                                                                 const std::vector<std::string>& ids,
                                                                                 Service service) {
  return sidebar_icons_get(*service, kind, ids);
}
std::expected<std::optional<std::string>, AppError> sidebar_icon_save_job(SidebarIconKind kind, const std::string& id,
                                                                          const std::optional<std::string>& data,
                                                                          Service service) {
  return sidebar_icon_save(*service, kind, id, data);
}

}  // namespace

// The names in `args` follow the order of the job's parameters; the service comes from the shared
// state and has no name here.
constinit const ipc::CommandEntry kSidebarIconsGetCommand = ipc::command<&sidebar_icons_get_job>(
    {.name = "sidebar_icons_get", .args = {"kind", "ids"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kSidebarIconSaveCommand = ipc::command<&sidebar_icon_save_job>(
    {.name = "sidebar_icon_save", .args = {"kind", "id", "data"}, .run = ipc::RunMode::Blocking});

}  // namespace workspace_commands

namespace sidebar_icons {

std::expected<std::optional<std::string>, AppError> save_icon(persistence::AppDatabase& db, SidebarIconKind kind,
                                                              const std::string& target,
                                                              const std::optional<std::string>& data) {
  // Checked here as well because save_icon can be called without going through the command.
  if (!workspace_commands::is_sidebar_target_id(target, kind)) return std::unexpected(invalid_target());
  if (!data) {
    if (auto deleted = delete_icon(db, kind, target); !deleted) return std::unexpected(AppError(deleted.error()));
    return std::optional<std::string>();
  }
  // Tested before decoding, so the work on oversized text stays small. 65,536 characters decode to
  // at most 65,536 / 4 * 3 = 49,152 bytes, which is exactly kMaxPngBytes.
  if (data->size() > kMaxDataChars) return std::unexpected(invalid_image());
  auto bytes = decode_base64(*data);
  if (!bytes) return std::unexpected(invalid_image());
  auto png = reencode_square_png(*bytes);
  if (!png) return std::unexpected(invalid_image());
  if (auto stored = upsert(db, kind, target, *png); !stored) return std::unexpected(AppError(stored.error()));
  // Encodes the same bytes that were just stored, so the answer matches what get_icons gives for
  // this target.
  return std::optional<std::string>(encode_base64(*png));
}

std::expected<std::map<std::string, std::string>, AppError> get_icons(persistence::AppDatabase& db,
                                                                     SidebarIconKind kind,
                                                                     std::span<const std::string> targets) {
  if (targets.size() > kMaxTargets) return std::unexpected(invalid_request());
  // All ids are checked before the database is touched, and one malformed id refuses the whole
  // request.
  for (const auto& target : targets) {
    if (!workspace_commands::is_sidebar_target_id(target, kind)) return std::unexpected(invalid_request());
  }
  std::map<std::string, std::string> icons;
  if (targets.empty()) return icons;
  auto conn = db.lock();
  // One prepared statement serves all targets. It has to be reset in each round before new values
  // can be bound.
  auto statement = conn->cached("SELECT png FROM sidebar_icons WHERE kind = ?1 AND target_id = ?2");
  if (!statement) return std::unexpected(AppError(persistence::AppDatabaseError::from_sqlite(statement.error())));
  for (const auto& target : targets) {
    (*statement)->reset();
    auto bound = (*statement)->bind_all(kind_word(kind), target);
    if (!bound) return std::unexpected(AppError(persistence::AppDatabaseError::from_sqlite(bound.error())));
    auto step = (*statement)->step();
    if (!step) return std::unexpected(AppError(persistence::AppDatabaseError::from_sqlite(step.error())));
    if (!*step) continue;
    auto png = (*statement)->column<std::vector<std::uint8_t>>(0);
    if (!png) return std::unexpected(AppError(persistence::AppDatabaseError::from_sqlite(png.error())));
    // A target listed twice is looked up twice but fills the same map entry.
    icons[target] = encode_base64(*png);
  }
  return icons;
}

std::expected<void, persistence::AppDatabaseError> delete_icon(persistence::AppDatabase& db, SidebarIconKind kind,
                                                               const std::string& target) {
  auto conn = db.lock();
  auto done = conn->execute("DELETE FROM sidebar_icons WHERE kind = ?1 AND target_id = ?2", kind_word(kind), target);
  if (!done) return std::unexpected(persistence::AppDatabaseError::from_sqlite(done.error()));
  return {};
}

void remove_unused_icon(persistence::AppDatabase& db, SidebarIconKind kind, const std::string& target) {
  if (auto deleted = delete_icon(db, kind, target); !deleted) {
    tarn_core::log::warn(kLogTarget, "Could not remove an unused sidebar icon: {}",
                         persistence::fmt_database_error(deleted.error()));
  }
}

std::optional<std::vector<std::uint8_t>> reencode_square_png(std::span<const std::uint8_t> png) {
  // The lower bound also protects the signature comparison, which reads that many bytes from the
  // start of `png`.
  if (png.size() < kPngSignature.size() || png.size() > kMaxPngBytes) return std::nullopt;
  if (!std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin())) return std::nullopt;
  // 96 * 96 * 4 = 36,864 bytes. The vector lives here because decode_rgba must own nothing with a
  // destructor.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSide) * kSide * 4);
  Reader reader{png.data(), png.size(), 0};
  if (!decode_rgba(&reader, rgba.data())) return std::nullopt;
  // Only the pixels are passed on, so text chunks and other metadata of the input do not reach the
  // result.
  return encode_rgba_png(kSide, kSide, rgba);
}

// Gathers four characters into a 24-bit group and cuts it into bytes. "Zm8=" gives 25, 38, 60 and
// a pad, so the group is 0x666F00 and yields 'f' and 'o'. "Zh==" gives 0x661000, whose set low
// bits refuse it. Empty text is valid and gives an empty vector, not none.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int pads = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t value = 0;
      if (c == '=') {
        // Padding only at the very end, and only in the last two places.
        if (!last || k < 2) return std::nullopt;
        ++pads;
      } else {
        // Once a pad was seen only another pad may follow, which refuses "Zg=a".
        if (pads > 0) return std::nullopt;
        const auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        value = static_cast<std::uint32_t>(at);
      }
      // A pad shifts in six zero bits, so the real bits keep their places in the group.
      group = (group << 6) | value;
    }
    // Unused bits of the last character must be zero.
    if ((pads == 1 && (group & 0xFF) != 0) || (pads == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    // The first byte is always present; one pad drops the third byte, two pads also the second.
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // 1 to 3 bytes are left for this group; the missing ones stay zero in `group`, giving the zero
    // unused bits that decode_base64 demands.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace sidebar_icons
}  // namespace tarn::workspace
