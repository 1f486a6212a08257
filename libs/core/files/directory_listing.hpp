#pragma once
// One folder of a worktree for the file explorer, which loads its tree a
// folder at a time: folders first, links and git-ignored entries marked.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/file_error.hpp"
#include "core/json_record.hpp"

namespace tarn_core::files {

inline constexpr std::size_t kListingLimit = 5000;

enum class FileKind { Directory, File };

struct FileEntry {
  std::string name;
  FileKind kind = FileKind::File;
  bool symlink = false;
  bool ignored = false;
  bool operator==(const FileEntry&) const = default;
};

struct DirectoryListing {
  std::vector<FileEntry> entries;
  bool truncated = false;
  bool operator==(const DirectoryListing&) const = default;
};

/// The children of the worktree folder `path` ("" is the root), ".git" left
/// out, folders before files, each group by lower-cased name, at most 5,000.
/// Git problems only leave `ignored` false; the folder itself must be readable.
std::expected<DirectoryListing, FileError> list_directory(const std::filesystem::path& worktree,
                                                          std::string_view path);

}  // namespace tarn_core::files

template <>
struct tarn_core::json::Mapping<tarn_core::files::FileKind> {
  using E = tarn_core::files::FileKind;
  static constexpr std::string_view name = "FileKind";
  static constexpr auto names = enum_names<E>({{E::Directory, "directory"}, {E::File, "file"}});
};

template <>
struct tarn_core::json::Mapping<tarn_core::files::FileEntry> {
  using T = tarn_core::files::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("kind", &T::kind), field("symlink", &T::symlink),
                 field("ignored", &T::ignored).doc("Git ignores it; shown, but quieter.")};
};

template <>
struct tarn_core::json::Mapping<tarn_core::files::DirectoryListing> {
  using T = tarn_core::files::DirectoryListing;
  static constexpr std::string_view name = "DirectoryListing";
  static constexpr auto fields = std::tuple{
      field("entries", &T::entries),
      field("truncated", &T::truncated).doc("There were more than the panel shows."),
  };
};
