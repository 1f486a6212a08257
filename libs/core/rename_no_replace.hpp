#pragma once
// Moving a finished entry into place only while no entry has its name.

#include <expected>
#include <string_view>
#include <system_error>

namespace tarn_core {

/// One rename of `from` to `to` in the open folder `folder` (or AT_FDCWD) that
/// fails with EEXIST, rather than replace, when `to` exists. File systems
/// without the no-replace rename (NFS homes, many FUSE mounts) answer it with
/// EINVAL: a hard link, which cannot replace either, stands in there for a file.
std::expected<void, std::error_code> rename_no_replace(int folder, std::string_view from, std::string_view to);

}  // namespace tarn_core
