/*
 * Edits TOML as text, with toml++ used to read values and check results. Document::scan cuts the
 * text into statements with byte offsets, and the editing methods use those offsets to splice a
 * candidate string. The candidate goes through replace_text, which takes it over only if it still
 * parses, so a refused candidate leaves the document as it was. Nothing is cached between calls:
 * lookups parse the text again and edits scan it again, so offsets and views from one scan must
 * not be used after text_ has changed.
 */
#include "core/toml_edit.hpp"

#include <toml++/toml.h>

#include <algorithm>

#include "core/json.hpp"

namespace tarn_core::toml_edit {
namespace {

bool is_bare_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skip_blanks(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// The offset just past the next line break, or the text's size when the last line has none.
// Callers can therefore use the result as the start of the next statement.
std::size_t line_end(std::string_view text, std::size_t i) {
  std::size_t nl = text.find('\n', i);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// One key segment: bare, "basic" (escapes read through toml++ would be
// overkill; the common escapes are decoded here) or 'literal'.
std::optional<std::string> read_segment(std::string_view text, std::size_t& i) {
  // On failure `i` may already stand inside the segment; it is not put back to where it began.
  if (i >= text.size()) return std::nullopt;
  if (text[i] == '"') {
    std::string out;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\n') return std::nullopt;
      if (text[i] == '\\' && i + 1 < text.size()) {
        char e = text[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          default: return std::nullopt;  // \u escapes in keys: left to toml++ readers
        }
      } else {
        out += text[i];
      }
    }
    // Reaching the end here means the closing quote never came. An empty quoted key passes and
    // gives an empty segment, unlike an empty bare one.
    if (i >= text.size()) return std::nullopt;
    ++i;
    return out;
  }
  if (text[i] == '\'') {
    std::size_t close = text.find('\'', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string out(text.substr(i + 1, close - i - 1));
    i = close + 1;
    return out;
  }
  std::size_t start = i;
  while (i < text.size() && is_bare_char(text[i])) ++i;
  // An empty bare run is refused, which is also how read_key notices a dot with no name after it.
  if (i == start) return std::nullopt;
  return std::string(text.substr(start, i - start));
}

// Blanks around dots are dropped and quoted parts are decoded, so `[ "features" ]` and
// `[features]` give the same path and compare equal. On success `i` has passed the trailing blanks
// and stands on what ended the key, such as `=` or `]`.
std::optional<KeyPath> read_key(std::string_view text, std::size_t& i) {
  KeyPath path;
  for (;;) {
    skip_blanks(text, i);
    auto segment = read_segment(text, i);
    if (!segment) return std::nullopt;
    path.push_back(std::move(*segment));
    skip_blanks(text, i);
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    return path;
  }
}

// Scans one value from `i`; answers the end of its last significant byte and
// leaves `i` after the line that ends the statement.
std::size_t scan_value(std::string_view text, std::size_t& i) {
  int depth = 0;
  // Moves only past bytes that belong to the value. For `false # off for now` it stops after
  // `false`, so replacing the value leaves the blank and the comment alone.
  std::size_t last = i;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++i;
      // A line break ends the statement only outside brackets; inside an array that spans lines it
      // is skipped like a blank.
      if (depth == 0) return last;
      continue;
    }
    if (c == '#') {
      // Steps to the line break itself, not past it, so that the check above still sees it and can
      // end the statement. On a last line without a break it goes to the end of the text instead.
      i = line_end(text, i) - 1;
      if (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // An empty string `""` followed by anything but a third quote fails this test and is read by
      // the single-line branch.
      bool multi = text.substr(i, 3) == std::string_view(std::string(3, c));
      if (multi) {
        std::size_t close = i + 3;
        for (;;) {
          close = text.find(std::string(3, c), close);
          if (close == std::string_view::npos) {
            i = text.size();
            return text.size();
          }
          // In a basic string a quote is escaped when an odd number of backslashes stands before
          // it: `\"""` does not close here, `\\"""` does. Literal strings have no escapes, so the
          // first three quotes found close them.
          if (c == '"' && close > 0 && text[close - 1] == '\\') {
            std::size_t slashes = 0;
            for (std::size_t k = close; k > 0 && text[k - 1] == '\\'; --k) ++slashes;
            if (slashes % 2 == 1) {
              ++close;
              continue;
            }
          }
          break;
        }
        i = close + 3;
        while (i < text.size() && text[i] == c) ++i;  // up to two quotes may close the content
      } else {
        ++i;
        while (i < text.size() && text[i] != c && text[i] != '\n') {
          // Skips the escaped character too, so that `\"` does not end the string.
          if (c == '"' && text[i] == '\\') ++i;
          ++i;
        }
        if (i < text.size() && text[i] == c) ++i;
      }
      last = i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    // A carriage return is left out of the value, so replacing a value on a CRLF line keeps its
    // line ending.
    if (c != ' ' && c != '\t' && c != '\r') last = i + 1;
    ++i;
  }
  return last;
}

// The result points into `root`, so the caller must keep the parsed table alive while using it. An
// empty path gives the root itself. Arrays are not entered: a path that leads through one finds
// nothing.
const toml::node* find_node(const toml::table& root, const KeyPath& path) {
  const toml::node* node = &root;
  for (const std::string& segment : path) {
    const toml::table* table = node->as_table();
    if (!table) return nullptr;
    node = table->get(segment);
    if (!node) return nullptr;
  }
  return node;
}

std::optional<toml::table> parse_table(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

bool starts_with(const KeyPath& path, const KeyPath& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string render_header(const KeyPath& table) {
  std::string out = "[";
  for (std::size_t k = 0; k < table.size(); ++k) out += (k ? "." : "") + Document::render_key(table[k]);
  return out + "]";
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The entries of an inline table's text between its braces, each trimmed;
// commas inside strings and nested arrays or tables do not split.
std::vector<std::string_view> inline_entries(std::string_view inner) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '"' || c == '\'') {
      for (++i; i < inner.size() && inner[i] != c; ++i)
        if (c == '"' && inner[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim(inner.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (auto last = trim(inner.substr(std::min(start, inner.size()))); !last.empty()) out.push_back(last);
  return out;
}

}  // namespace

// The parsed table is thrown away and the text kept. This check and the one in replace_text are
// what keep text_ valid TOML, which scan counts on since it reports no errors.
std::expected<Document, std::string> Document::parse(std::string text) {
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()));
  }
  return Document(std::move(text));
}

// Statements lie end to end: each begins where the one before ended and the last ends with the
// text. with_section relies on this when it rebuilds the document by joining their pieces.
std::vector<Document::Statement> Document::scan() const {
  std::vector<Statement> out;
  std::string_view text = text_;
  std::size_t i = 0;
  while (i < text.size()) {
    Statement st;
    st.begin = i;
    std::size_t j = i;
    skip_blanks(text, j);
    // The carriage return makes a blank CRLF line count as trivia.
    if (j >= text.size() || text[j] == '\n' || text[j] == '\r' || text[j] == '#') {
      st.kind = Statement::Kind::Trivia;
      i = line_end(text, j);
    } else if (text[j] == '[') {
      bool array = j + 1 < text.size() && text[j + 1] == '[';
      j += array ? 2 : 1;
      auto key = read_key(text, j);
      st.kind = array ? Statement::Kind::ArrayHeader : Statement::Kind::Header;
      if (key) st.key = std::move(*key);
      i = line_end(text, j);
    } else {
      auto key = read_key(text, j);
      st.kind = Statement::Kind::KeyValue;
      if (key) st.key = std::move(*key);
      std::size_t eq = text.find('=', j);
      j = eq == std::string_view::npos ? text.size() : eq + 1;
      skip_blanks(text, j);
      st.value_begin = j;
      // A value may run over several lines; scan_value moves `j` past the last of them, so
      // header-like lines inside a multi-line string are never taken for headers.
      st.value_end = scan_value(text, j);
      i = j;
    }
    st.end = i;
    out.push_back(std::move(st));
  }
  return out;
}

bool Document::replace_text(std::string candidate) {
  if (!parse_table(candidate)) return false;
  text_ = std::move(candidate);
  return true;
}

NodeKind Document::kind(const KeyPath& path) const {
  auto root = parse_table(text_);
  if (!root) return NodeKind::Absent;
  const toml::node* node = find_node(*root, path);
  if (!node) return NodeKind::Absent;
  const toml::table* table = node->as_table();
  // An array of tables ends up here as well, since its node is an array and not a table.
  if (!table) return NodeKind::Value;
  if (table->is_inline()) return NodeKind::InlineTable;
  // The statements decide whether the table has a header written out; one that exists only through
  // dotted keys or through deeper headers has no match here.
  for (const Statement& st : scan())
    if (st.kind == Statement::Kind::Header && st.key == path) return NodeKind::HeaderTable;
  return NodeKind::OtherTable;
}

std::optional<bool> Document::get_bool(const KeyPath& path) const {
  auto root = parse_table(text_);
  if (!root) return std::nullopt;
  const toml::node* node = find_node(*root, path);
  if (!node || !node->is_boolean()) return std::nullopt;
  return node->as_boolean()->get();
}

std::optional<std::string> Document::get_string(const KeyPath& path) const {
  auto root = parse_table(text_);
  if (!root) return std::nullopt;
  const toml::node* node = find_node(*root, path);
  if (!node || !node->is_string()) return std::nullopt;
  // Copied out, because the node belongs to `root`, which ends with this call.
  return node->as_string()->get();
}

// An absent path, a value that is not a table and an empty table all give an empty list; kind()
// tells them apart.
std::vector<std::string> Document::keys(const KeyPath& path) const {
  std::vector<std::string> out;
  auto root = parse_table(text_);
  if (!root) return out;
  const toml::node* node = find_node(*root, path);
  if (!node || !node->as_table()) return out;
  for (const auto& [key, value] : *node->as_table()) out.emplace_back(key.str());
  return out;
}

bool Document::set_in_header_table(const KeyPath& table, std::string_view key, std::string_view literal) {
  auto statements = scan();
  std::size_t header = statements.size();
  for (std::size_t s = 0; s < statements.size(); ++s)
    if (statements[s].kind == Statement::Kind::Header && statements[s].key == table) header = s;
  if (header == statements.size()) return false;
  std::size_t insert_at = statements[header].end;
  for (std::size_t s = header + 1; s < statements.size(); ++s) {
    const Statement& st = statements[s];
    if (st.kind == Statement::Kind::Header || st.kind == Statement::Kind::ArrayHeader) break;
    if (st.kind != Statement::Kind::KeyValue) continue;
    // Matches a key of one segment only. For the key `hooks`, a line `hooks.x = 1` is passed over
    // like any other, and the line then added clashes with it, so replace_text refuses the edit.
    if (st.key == KeyPath{std::string(key)}) {
      std::string candidate = text_;
      candidate.replace(st.value_begin, st.value_end - st.value_begin, literal);
      return replace_text(std::move(candidate));
    }
    // Moves on at keys but not at trivia, so a new line lands before the blank lines and comments
    // that lead to the next header.
    insert_at = st.end;
  }
  std::string line = render_key(key) + " = " + std::string(literal) + "\n";
  std::string candidate = text_;
  // Needed when the line before is the file's last and has no break: `x = 'a'` would otherwise run
  // together with the new key.
  if (insert_at > 0 && candidate[insert_at - 1] != '\n') line.insert(line.begin(), '\n');
  candidate.insert(insert_at, line);
  return replace_text(std::move(candidate));
}

bool Document::append_table(const KeyPath& table, std::string_view body) {
  std::string candidate = text_;
  if (!candidate.empty() && candidate.back() != '\n') candidate += '\n';
  if (!candidate.empty()) candidate += '\n';
  candidate += '[';
  for (std::size_t k = 0; k < table.size(); ++k) candidate += (k ? "." : "") + render_key(table[k]);
  candidate += "]\n";
  candidate += body;
  if (!candidate.empty() && candidate.back() != '\n') candidate += '\n';
  return replace_text(std::move(candidate));
}

// Tables below this one, such as `[a.b]` under `[a]`, have headers of their own and stay. An empty
// string means the header had no keys; none means that it was not found or that the result was
// refused.
std::optional<std::string> Document::remove_header_table(const KeyPath& table) {
  auto statements = scan();
  for (std::size_t s = 0; s < statements.size(); ++s) {
    if (statements[s].kind != Statement::Kind::Header || statements[s].key != table) continue;
    std::size_t body_begin = statements[s].end, end = body_begin;
    for (std::size_t t = s + 1; t < statements.size(); ++t) {
      const Statement& st = statements[t];
      if (st.kind == Statement::Kind::Header || st.kind == Statement::Kind::ArrayHeader) break;
      // Comments and blank lines after the last key belong to what follows.
      if (st.kind == Statement::Kind::KeyValue) end = st.end;
    }
    std::string body = text_.substr(body_begin, end - body_begin);
    std::size_t begin = statements[s].begin;
    // One blank line that separated it goes with it: the one before, else
    // the one after.
    if (begin >= 1 && text_[begin - 1] == '\n' && (begin == 1 || text_[begin - 2] == '\n'))
      --begin;
    else if (end < text_.size() && text_[end] == '\n')
      ++end;
    std::string candidate = text_;
    candidate.erase(begin, end - begin);
    if (!replace_text(std::move(candidate))) return std::nullopt;
    return body;
  }
  return std::nullopt;
}

namespace {

// The table each statement sits in, and whether that is an array of tables.
struct Context {
  KeyPath table;
  // Statements under `[[name]]` are skipped by both conversions, since a path of names cannot say
  // which element is meant.
  bool in_array = false;
};

}  // namespace

std::string Document::with_section(const std::vector<Statement>& statements, const std::vector<bool>& removed,
                                   std::size_t first_removed, std::string section) const {
  // The section goes after the last key left in the part of the document it
  // came from, so that it takes none of that part's keys.
  std::size_t next_header = statements.size();
  for (std::size_t s = first_removed + 1; s < statements.size(); ++s)
    if (statements[s].kind == Statement::Kind::Header || statements[s].kind == Statement::Kind::ArrayHeader) {
      next_header = s;
      break;
    }
  // Stays empty when no key is left between the removed statement and the next header; the section
  // then takes the removed statement's own place. With `state.k.trusted_hash`, `x = 1` and
  // `[next]`, it is the `x = 1` line.
  std::optional<std::size_t> after;
  for (std::size_t s = first_removed + 1; s < next_header; ++s)
    if (statements[s].kind == Statement::Kind::KeyValue && !removed[s]) after = s;
  std::string out;
  bool blank_after = false;
  auto emit = [&] {
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += section;
    blank_after = true;
  };
  for (std::size_t s = 0; s < statements.size(); ++s) {
    if (!after && s == first_removed) emit();
    if (removed[s]) continue;
    std::string_view piece = std::string_view(text_).substr(statements[s].begin, statements[s].end - statements[s].begin);
    if (blank_after) {
      // Sets the section apart from what follows, unless a blank line already does so.
      if (!trim(piece).empty()) out += '\n';
      blank_after = false;
    }
    out += piece;
    if (after && s == *after) emit();
  }
  return out;
}

bool Document::section_from_inline(const KeyPath& table) {
  auto statements = scan();
  Context context;
  for (std::size_t s = 0; s < statements.size(); ++s) {
    const Statement& st = statements[s];
    if (st.kind == Statement::Kind::Header || st.kind == Statement::Kind::ArrayHeader) {
      context = {st.key, st.kind == Statement::Kind::ArrayHeader};
      continue;
    }
    if (st.kind != Statement::Kind::KeyValue || context.in_array) continue;
    KeyPath full = context.table;
    full.insert(full.end(), st.key.begin(), st.key.end());
    // Compares the full path, header and key together: `state = {}` under `[hooks]` is
    // `hooks.state`. An inline table nested in another value has no statement of its own and is
    // not found, so the outer one must be opened first.
    if (full != table) continue;
    std::string_view value = std::string_view(text_).substr(st.value_begin, st.value_end - st.value_begin);
    if (value.size() < 2 || value.front() != '{' || value.back() != '}') return false;
    std::string section = render_header(table);
    // A comment after the inline table stays on the line that replaces it.
    if (auto comment = trim(std::string_view(text_).substr(st.value_end, st.end - st.value_end)); !comment.empty())
      section += " " + std::string(comment);
    section += "\n";
    for (std::string_view entry : inline_entries(value.substr(1, value.size() - 2)))
      section += std::string(entry) + "\n";
    std::vector<bool> removed(statements.size(), false);
    removed[s] = true;
    return replace_text(with_section(statements, removed, s, std::move(section)));
  }
  return false;
}

bool Document::section_from_dotted(const KeyPath& table) {
  auto statements = scan();
  std::vector<bool> removed(statements.size(), false);
  std::optional<std::size_t> first;
  std::string body;
  Context context;
  for (std::size_t s = 0; s < statements.size(); ++s) {
    const Statement& st = statements[s];
    if (st.kind == Statement::Kind::Header || st.kind == Statement::Kind::ArrayHeader) {
      context = {st.key, st.kind == Statement::Kind::ArrayHeader};
      continue;
    }
    if (st.kind != Statement::Kind::KeyValue || context.in_array) continue;
    // The enclosing header must be a strict prefix of `table`, since otherwise its keys cannot
    // define the table from above.
    if (context.table.size() >= table.size() || !starts_with(table, context.table)) continue;
    KeyPath full = context.table;
    full.insert(full.end(), st.key.begin(), st.key.end());
    if (full.size() <= table.size() || !starts_with(full, table)) continue;
    std::string line;
    // Writes only the part of the key below `table`: for `hooks.state`, the line
    // `state.k.trusted_hash` under `[hooks]` becomes `k.trusted_hash`.
    for (std::size_t k = table.size(); k < full.size(); ++k) line += (k > table.size() ? "." : "") + render_key(full[k]);
    line += " = ";
    // Copies to the end of the statement, not of the value, so a trailing comment moves along with
    // its key.
    line += std::string_view(text_).substr(st.value_begin, st.end - st.value_begin);
    if (line.back() != '\n') line += '\n';
    body += line;
    removed[s] = true;
    if (!first) first = s;
  }
  // A table known only from headers below it gets a header of its own.
  if (!first) return append_table(table, "");
  return replace_text(with_section(statements, removed, *first, render_header(table) + "\n" + body));
}

bool Document::make_header_table(const KeyPath& table) {
  // Works from the outermost level inwards, and each change is in text_ before kind() looks at the
  // next level. For `hooks = { state = {}, other = 1 }`, opening `hooks` puts `state = {}` on a
  // line of its own, where the second round finds it.
  for (std::size_t k = 1; k <= table.size(); ++k) {
    const KeyPath level(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(k));
    switch (kind(level)) {
      case NodeKind::Value:
        return false;
      case NodeKind::InlineTable:
        if (!section_from_inline(level)) return false;
        break;
      case NodeKind::OtherTable:
        // A table made by dotted keys may still have sections below it, so
        // only the table asked for needs its own.
        if (k == table.size() && !section_from_dotted(level)) return false;
        break;
      case NodeKind::Absent:
        // Nothing below an absent level can exist, so one header with the full path is enough and
        // the levels between come from it.
        return append_table(table, "");
      case NodeKind::HeaderTable:
        break;
    }
  }
  return true;
}

// Quoting is what keeps a key such as `a.b` a single segment; written bare, its dot would split
// it. An empty key is quoted too.
std::string Document::render_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) bare = bare && is_bare_char(c);
  return bare ? std::string(key) : render_string(key);
}

std::string Document::render_string(std::string_view text) {
  std::string out;
  // Headers and quoted keys go through here as well, so what json::write_string writes has to be a
  // valid TOML basic string, quotes included.
  json::write_string(out, text);
  return out;
}

}  // namespace tarn_core::toml_edit
