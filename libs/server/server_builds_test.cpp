// The builds the desktop copies to hosts: executables of the right processor
// where its installer looks, static but for a sanitized build's own, and the
// ARM one answering the greeting under qemu.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "core/release.hpp"
#include "remote_wire/frame_codec.hpp"
#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace tarn_server::server_builds {
namespace {

namespace fs = std::filesystem;
namespace wire = remote_wire;

// What the tests ask of a 64-bit ELF file. elf_facts gives it only when all the headers it needed
// could be read; `machine` then holds one of the EM_ values, such as EM_AARCH64.
struct ElfFacts {
  std::uint16_t machine = 0;
  // Set by a PT_INTERP program header, which names the dynamic loader; a fully static executable
  // has none.
  bool has_interpreter = false;
  bool has_symbols = false;  // a symbol table or debug information
};

// The processor, whether a program header asks for a dynamic loader, and
// whether a section holds symbols or debug information.
std::optional<ElfFacts> elf_facts(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The bytes go straight into the struct from elf.h, so the file must have the byte order of the
  // machine that runs the test. Builds for x86_64 and for little-endian ARM both fit there.
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
  // ELFMAG is the byte 0x7f followed by the letters ELF. The view is cut to 4 characters because
  // binary fields follow in e_ident.
  if (std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG) return std::nullopt;
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  ElfFacts facts{header.e_machine, false, false};
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program{};
    // The step is the entry size that the file states, and the index is widened before the
    // product. With e_phoff 64 and e_phentsize 56, entry 2 lies at 176.
    in.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<std::uint64_t>(i) * header.e_phentsize));
    if (!in.read(reinterpret_cast<char*>(&program), sizeof program)) return std::nullopt;
    if (program.p_type == PT_INTERP) facts.has_interpreter = true;
  }
  // Reads one section header by its index. It moves the stream that the whole function shares, so
  // each read seeks first and none relies on where the last one ended.
  const auto section = [&](std::uint64_t index) -> std::optional<Elf64_Shdr> {
    Elf64_Shdr found{};
    in.seekg(static_cast<std::streamoff>(header.e_shoff + index * header.e_shentsize));
    if (!in.read(reinterpret_cast<char*>(&found), sizeof found)) return std::nullopt;
    return found;
  };
  // With no section headers there is no name table to load, and has_symbols stays false.
  if (header.e_shnum == 0) return facts;
  // e_shstrndx is the index of the section that holds the names of the others. Its bytes are
  // loaded whole, so each sh_name can serve as an offset into them.
  const auto names = section(header.e_shstrndx);
  if (!names) return std::nullopt;
  std::string table(names->sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names->sh_offset));
  if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) return std::nullopt;
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    const auto entry = section(i);
    // One bad section makes the whole file count as unreadable. Within the table, the string's own
    // closing zero byte ends a name even if the table lacks one.
    if (!entry || entry->sh_name >= table.size()) return std::nullopt;
    const std::string_view name(table.c_str() + entry->sh_name);
    // SHT_SYMTAB is the full symbol table that stripping removes. The dynamic loader's own table
    // has another type, SHT_DYNSYM, and does not count as symbols here.
    if (entry->sh_type == SHT_SYMTAB || name.starts_with(".debug")) facts.has_symbols = true;
  }
  return facts;
}

#if defined(TARN_SERVER_BUILDS_DIR)
constexpr const char* kBuilds = TARN_SERVER_BUILDS_DIR;
#else
constexpr const char* kBuilds = "";
#endif

TEST(ServerBuilds, EachIsAStaticExecutableOfItsProcessorBesideTarnIde) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kOwnBuildStatic = false;  // the sanitizer runtimes are shared libraries
#else
  constexpr bool kOwnBuildStatic = true;
#endif
  const struct {
    const char* name;
    std::uint16_t machine;
    bool is_static;
  } builds[] = {{"x86_64-unknown-linux-musl", EM_X86_64, kOwnBuildStatic},
                {"aarch64-unknown-linux-musl", EM_AARCH64, true}};
  int found = 0;
  for (const auto& build : builds) {
    const fs::path file = fs::path(kBuilds) / build.name;
    if (!fs::exists(file)) continue;  // no cross compiler
    ++found;
    const auto facts = elf_facts(file);
    ASSERT_TRUE(facts) << file;
    EXPECT_EQ(facts->machine, build.machine) << file;
    // A loader is expected exactly when the build is not static, so a sanitized x86_64 build must
    // have one and fails without it.
    EXPECT_EQ(facts->has_interpreter, !build.is_static) << file << " (a dynamic loader)";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_NE(status.st_mode & S_IXUSR, 0u) << file;
  }
  // With neither file in place the loop above checked nothing, which is reported here instead of
  // passing in silence.
  TARN_NEED(found > 0, "needs a build that places the server builds");
}

#if defined(TARN_BUILD_TREE)
// What hosts receive over ssh, as the build tree and an installation of it
// hold it: the program alone, never its symbols and debug information, which
// are twenty times its size.
TEST(ServerBuilds, HostsGetThemWithoutSymbolsFromTheBuildTreeAndTheInstall) {
  // The list starts with the build tree's files that exist and grows by the installed ones below,
  // so both go through the same symbol check.
  std::vector<fs::path> files;
  for (const char* name : {"x86_64-unknown-linux-musl", "aarch64-unknown-linux-musl"}) {
    if (fs::exists(fs::path(kBuilds) / name)) files.push_back(fs::path(kBuilds) / name);
  }
  const fs::path prefix = test_support::make_temp_dir("installed");
  // Runs the real install rules, but for the remote-server component alone and under a temporary
  // prefix, so the machine's own installation is left as it is.
  tarn_core::process::Command install{
      .program = TARN_CMAKE, .args = {"--install", TARN_BUILD_TREE, "--component", "remote-server", "--prefix", prefix}};
  auto installed = tarn_core::process::run(install);
  ASSERT_TRUE(installed && installed->success()) << (installed ? installed->stderr_bytes : installed.error().message);
  // The names are parted by commas. For "a,b" the first round takes a and drops two characters;
  // the second finds no comma, takes b whole and empties the view, which ends the loop.
  std::string_view names = TARN_INSTALLED_SERVER_BUILDS;
  while (!names.empty()) {
    const auto comma = names.find(',');
    const fs::path file = prefix / "lib/tarn-ide/remote-server" / names.substr(0, comma);
    // An installed file must be there for each listed name, unlike the build tree's files above,
    // which are passed over when absent. A missing one fails again when its facts are read.
    EXPECT_TRUE(fs::exists(file)) << file;
    files.push_back(file);
    names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
  }
  // Without this check an empty list would let the loop below pass with nothing looked at.
  ASSERT_FALSE(files.empty()) << "this build places no server build";
  for (const fs::path& file : files) {
    const auto facts = elf_facts(file);
    ASSERT_TRUE(facts) << file;
    EXPECT_FALSE(facts->has_symbols) << file << " (" << fs::file_size(file) << " bytes)";
  }
}
#endif

#if defined(TARN_SERVER_AARCH64)
// Runs the ARM server in user-mode emulation with `input` as its whole standard input. When the
// run itself fails, the test is marked as failed and an empty Output comes back, so callers need
// no check of their own before they compare.
tarn_core::process::Output under_qemu(std::vector<std::string> args, std::string input) {
  tarn_core::process::Command command;
  command.program = "qemu-aarch64-static";
  command.args = {TARN_SERVER_AARCH64};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.stdin_bytes = std::move(input);
  // Ends an emulated server that hangs, so that the test fails instead of waiting for ever.
  command.time_limit = std::chrono::seconds(60);
  auto ran = tarn_core::process::run(command);
  EXPECT_TRUE(ran) << ran.error().message;
  return ran ? *ran : tarn_core::process::Output{};
}

TEST(ServerBuilds, TheArmBuildAnswersTheGreetingUnderQemu) {
  TARN_NEED_PROGRAMS("qemu-aarch64-static");
  const auto version = under_qemu({"--version"}, "");
  EXPECT_EQ(version.stdout_bytes, "tarn-server " + std::string(tarn_core::release::kServerVersion) + "\n");

  // The last part of the path does not exist yet; the server has to make the folder itself, and
  // its journal-id file is read from there at the end.
  const fs::path journal = test_support::make_temp_dir("journal") / "rpc";
  test_support::ScopedEnv state("TARN_SERVER_STATE_DIR", journal.c_str());
  auto hello = wire::encode_frame(wire::hello_frame(std::nullopt));
  ASSERT_TRUE(hello);
  // The input is one greeting and then its end. The server must answer the greeting and still
  // leave with success.
  const auto session = under_qemu({"--stdio"}, *hello);
  EXPECT_TRUE(session.success()) << session.stderr_bytes;
  wire::MemorySource source(session.stdout_bytes);
  auto frame = wire::read_frame(source);
  // An error and a stream that ended before a frame are two different results, and both are ruled
  // out before the body is read.
  ASSERT_TRUE(frame && *frame) << session.stdout_bytes;
  const auto* greeting = std::get_if<wire::message::Hello>(&(*frame)->body);
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->version, wire::kProtocolVersion);
  ASSERT_TRUE(greeting->journal);
  // The identifier in the greeting must be the one stored on the host, since that is what a later
  // connection is recognized by.
  EXPECT_NE(test_support::read_file(journal / "journal-id").find(wire::uuid_text(*greeting->journal)), std::string::npos);
}
#endif

}  // namespace
}  // namespace tarn_server::server_builds
