// Writes the UI's typed-bindings module from the command list, or checks
// that the committed module and the source agree with it.
//   tarn_ui_bindings write <module.ts>
//   tarn_ui_bindings check <module.ts> <src-dir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/command_list.hpp"
#include "app/event_list.hpp"
#include "ipc/command_catalogue.hpp"
#include "ipc/ts_bindings.hpp"
#include "shell/tools/tool_files.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as stored, so the comparison in `main` is byte for byte. A file
// that cannot be opened reads as empty.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source without its comment lines, whose examples declare nothing.
std::string code_of(const fs::path& path) {
  std::ifstream in(path);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find_first_not_of(" \t");
    // Only lines that begin with the marker are dropped; a comment after code on the same line
    // stays in the text.
    if (start != std::string::npos && line.compare(start, 2, "//") == 0) {
      continue;
    }
    out += line;
    // Putting the newline back keeps words on neighbouring lines apart, and `\s*` in the patterns
    // can still cross it when a declaration is split over lines.
    out += '\n';
  }
  return out;
}

// Names declared in the source that the catalogue must hold: commands
// (`ipc::command<&body>({.name = "..."`) and event payloads (`kEventName = "..."`).
int check_declarations(const tarn::ipc::Catalogue& catalogue, const fs::path& src) {
  std::set<std::string> commands;
  std::set<std::string> events;
  for (const auto& c : catalogue.commands) {
    commands.emplace(c.name);
  }
  for (const auto& e : catalogue.events) {
    events.emplace(e.name);
  }
  // Finds a declaration only when it is written with `ipc::` and has `.name` as its first field.
  // Capture 1 is the bare name, so `ipc::command<&f>({.name = "open_link"` gives `open_link`.
  const std::regex command_decl(R"(ipc::command<&[^>]+>\(\s*\{\s*\.name\s*=\s*"([a-z0-9_]+)\")");
  const std::regex event_decl(R"(kEventName\s*=\s*"([a-z0-9-]+)\")");
  int missing = 0;
  for (const auto& file : fs::recursive_directory_iterator(src)) {
    const std::string name = file.path().filename().string();
    // Test sources are passed over because they may declare commands that the program does not
    // list.
    if (!file.is_regular_file() || name.ends_with("_test.cpp") ||
        !(name.ends_with(".cpp") || name.ends_with(".hpp"))) {
      continue;
    }
    const std::string text = code_of(file.path());
    for (std::sregex_iterator it(text.begin(), text.end(), command_decl), end; it != end; ++it) {
      if (!commands.contains((*it)[1].str())) {
        std::fprintf(stderr, "%s: command %s is not in the command list\n", file.path().c_str(), (*it)[1].str().c_str());
        ++missing;
      }
    }
    for (std::sregex_iterator it(text.begin(), text.end(), event_decl), end; it != end; ++it) {
      if (!events.contains((*it)[1].str())) {
        std::fprintf(stderr, "%s: event %s is not in the event list\n", file.path().c_str(), (*it)[1].str().c_str());
        ++missing;
      }
    }
  }
  // Counts occurrences, not distinct names, and looks one way only: a listed name with no
  // declaration in the source adds nothing.
  return missing;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // `argc` includes the program's name, so `write` with one path makes 3. Wrong usage exits with
  // 2, a failed run with 1.
  if (!((mode == "write" && argc == 3) || (mode == "check" && argc == 4))) {
    std::fprintf(stderr, "usage: tarn_ui_bindings write <module.ts>\n       tarn_ui_bindings check <module.ts> <src-dir>\n");
    return 2;
  }
  const tarn::ipc::Catalogue catalogue = tarn::ipc::build_catalogue(tarn::command_list(), tarn::event_list());
  auto text = tarn::ipc::write_ts_bindings(catalogue);
  // Generation has to succeed before the module is touched, so an error leaves the existing file
  // as it was.
  if (!text) {
    std::fprintf(stderr, "tarn_ui_bindings: %s\n", text.error().c_str());
    return 1;
  }
  const fs::path module = argv[2];
  if (mode == "write") {
    if (!tarn::shell::tools::write_if_changed(module, *text)) {
      std::fprintf(stderr, "tarn_ui_bindings: cannot write %s\n", module.c_str());
      return 1;
    }
    return 0;
  }
  // The result is kept and not returned at once, so one run reports both undeclared names and an
  // outdated module.
  int faults = check_declarations(catalogue, argv[3]);
  if (read_all(module) != *text) {
    std::fprintf(stderr, "%s is out of date with the command list: run scripts/build and commit it\n", module.c_str());
    ++faults;
  }
  return faults == 0 ? 0 : 1;
}
