#pragma once
// Pictures the user chose for a project or an SSH host in the sidebar: 96 by
// 96 PNG images, re-encoded by us before they are stored in app.db.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "error/app_error.hpp"
#include "ipc/command_entry.hpp"
#include "persistence/app_database.hpp"

namespace tarn::workspace {

class WorkspaceService;

/// What a sidebar icon belongs to; JSON and the table spell it "project" / "host".
enum class SidebarIconKind { Project, Host };

/// "project" or "host", the word of the table's `kind` column.
std::string_view kind_word(SidebarIconKind kind);

namespace workspace_commands {
/// Whether `text` can name an icon target of `kind`: a UUID, or for a project
/// also "tarn-ssh-project:" followed by one.
bool is_sidebar_target_id(std::string_view text, SidebarIconKind kind);

/// Checks that the item exists, then stores (or with no data removes) its icon;
/// answers the stored icon as base64, or none after a removal.
std::expected<std::optional<std::string>, error::AppError> sidebar_icon_save(WorkspaceService& service,
                                                                             SidebarIconKind kind,
                                                                             const std::string& id,
                                                                             const std::optional<std::string>& data);
/// The icons (base64) of up to 32 items; items without one are left out.
std::expected<std::map<std::string, std::string>, error::AppError> sidebar_icons_get(
    WorkspaceService& service, SidebarIconKind kind, std::span<const std::string> ids);

/// The icon commands of the command list, in catalogue order.
extern const ipc::CommandEntry kSidebarIconsGetCommand;
extern const ipc::CommandEntry kSidebarIconSaveCommand;
}  // namespace workspace_commands

namespace sidebar_icons {

inline constexpr std::size_t kMaxDataChars = 65'536;
inline constexpr std::size_t kMaxPngBytes = 49'152;
inline constexpr std::size_t kMaxTargets = 32;
inline constexpr std::uint32_t kSide = 96;

/// Checks the target and the image, re-encodes it as 8-bit RGBA PNG and
/// upserts it; with no data deletes the icon. Answers the stored base64.
std::expected<std::optional<std::string>, error::AppError> save_icon(persistence::AppDatabase& db, SidebarIconKind kind,
                                                                     const std::string& target,
                                                                     const std::optional<std::string>& data);
/// The stored icons of `targets` (each checked), as base64.
std::expected<std::map<std::string, std::string>, error::AppError> get_icons(persistence::AppDatabase& db,
                                                                             SidebarIconKind kind,
                                                                             std::span<const std::string> targets);
/// Deletes the icon; a missing row is no error.
std::expected<void, persistence::AppDatabaseError> delete_icon(persistence::AppDatabase& db, SidebarIconKind kind,
                                                               const std::string& target);
/// `delete_icon`, with a failure only logged as a warning.
void remove_unused_icon(persistence::AppDatabase& db, SidebarIconKind kind, const std::string& target);

/// The 96x96 picture in `png` as 8-bit RGBA PNG bytes; none when it is no PNG,
/// cannot be decoded within the limits, or has another size.
std::optional<std::vector<std::uint8_t>> reencode_square_png(std::span<const std::uint8_t> png);

/// Strict base64 (standard alphabet, canonical padding, no white space).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace sidebar_icons
}  // namespace tarn::workspace

template <>
struct tarn_core::json::Mapping<tarn::workspace::SidebarIconKind> {
  using K = tarn::workspace::SidebarIconKind;
  static constexpr std::string_view name = "SidebarIconKind";
  static constexpr auto names = enum_names<K>({{K::Project, "project"}, {K::Host, "host"}});
};
