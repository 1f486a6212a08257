#pragma once
// A TOML document edited in place: the lines Tarn changes are rewritten and
// every other byte (comments, blank lines, key order, quoting, inline tables,
// arrays) stays as the user wrote it. toml++ reads values and checks that an
// edit left valid TOML; it cannot write a document back without re-laying it
// out, so the edits work on the text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_core::toml_edit {

using KeyPath = std::vector<std::string>;

enum class NodeKind { Absent, HeaderTable, OtherTable, InlineTable, Value };

class Document {
 public:
  /// Parses `text`; fails with the parser's message when it is not TOML.
  static std::expected<Document, std::string> parse(std::string text);

  /// The document's text as it stands.
  const std::string& text() const { return text_; }

  /// What sits at `path`: a table with its own [header], another table
  /// (implicit or dotted), an inline table, any other value, or nothing.
  NodeKind kind(const KeyPath& path) const;
  /// The boolean at `path`, none when absent or of another type.
  std::optional<bool> get_bool(const KeyPath& path) const;
  /// The string at `path`, none when absent or of another type.
  std::optional<std::string> get_string(const KeyPath& path) const;
  /// The keys directly inside the table at `path`, in document order.
  std::vector<std::string> keys(const KeyPath& path) const;

  /// Sets `key = literal` in the header table `table`, replacing the value of
  /// an existing line or adding one after the table's last key. False when the
  /// table has no header or the result would not be valid TOML.
  bool set_in_header_table(const KeyPath& table, std::string_view key, std::string_view literal);
  /// Appends `[table]` with `body` (whole lines) at the end. False when the
  /// result would not be valid TOML.
  bool append_table(const KeyPath& table, std::string_view body);
  /// Removes the header table `table` and its lines; returns its body lines.
  std::optional<std::string> remove_header_table(const KeyPath& table);
  /// Gives `table` and every inline table above it a [header] of their own:
  /// an inline table's entries, or the dotted keys that define the table,
  /// become the lines of its section, values and comments as written. An
  /// absent table gets an empty section. False when a level is some other
  /// value, sits in an array of tables, or the result would not be valid TOML.
  bool make_header_table(const KeyPath& table);

  /// `key` written as a bare key when it can be, else a quoted one.
  static std::string render_key(std::string_view key);
  /// `text` as a TOML basic string literal.
  static std::string render_string(std::string_view text);

 private:
  struct Statement {
    enum class Kind { Trivia, Header, ArrayHeader, KeyValue } kind = Kind::Trivia;
    std::size_t begin = 0, end = 0;              // whole lines
    KeyPath key;                                 // header path or key path
    std::size_t value_begin = 0, value_end = 0;  // KeyValue only
  };
  explicit Document(std::string text) : text_(std::move(text)) {}
  std::vector<Statement> scan() const;
  bool replace_text(std::string candidate);
  bool section_from_inline(const KeyPath& table);
  bool section_from_dotted(const KeyPath& table);
  std::string with_section(const std::vector<Statement>& statements, const std::vector<bool>& removed,
                           std::size_t first_removed, std::string section) const;

  std::string text_;
};

}  // namespace tarn_core::toml_edit
