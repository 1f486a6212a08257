#include "bots/isolation/socket_seal.hpp"

#include <seccomp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bots/isolation/child_watch.hpp"
#include "bots/isolation/home_layer.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "core/child_start.hpp"
#include "core/descriptors.hpp"
#include "core/process.hpp"

namespace tarn::bots::isolation {
namespace {

struct FilterFree {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterFree>;

// The type argument's low bits; SOCK_CLOEXEC and SOCK_NONBLOCK ride above them.
constexpr std::uint64_t kSocketTypeMask = 0xf;

std::string refused(std::string_view step, int code) {
  return fmt::format("the kernel refused the socket seal ({}): {}", step, std::strerror(-code));
}

}  // namespace

std::expected<void, std::string> seal_local_sockets() {
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return std::unexpected(std::string("the socket seal could not be made"));
  // A 32-bit or x32 call would reach socketcall() or io_uring past the rules below.
  if (int rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS); rc != 0) {
    return std::unexpected(refused("other architectures", rc));
  }
  // The kernel reads the family as an int: the upper half of the register
  // must not hide AF_UNIX from the comparison.
  const scmp_arg_cmp family{.arg = 0, .op = SCMP_CMP_MASKED_EQ, .datum_a = 0xffffffffu, .datum_b = AF_UNIX};
  if (int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1, family); rc != 0) {
    return std::unexpected(refused("socket", rc));
  }
  // A datagram pair's end can still send to any named or abstract socket
  // (journald's, syslog's); stream and seqpacket pairs reach only each other.
  const scmp_arg_cmp pair_family{.arg = 0, .op = SCMP_CMP_MASKED_EQ, .datum_a = 0xffffffffu, .datum_b = AF_UNIX};
  const scmp_arg_cmp datagram{.arg = 1, .op = SCMP_CMP_MASKED_EQ, .datum_a = kSocketTypeMask, .datum_b = SOCK_DGRAM};
  if (int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair), 2, pair_family, datagram);
      rc != 0) {
    return std::unexpected(refused("socketpair", rc));
  }
  // ENOSYS, as on a kernel without it: runtimes that try io_uring fall back.
  for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
    if (int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), call, 0); rc != 0) {
      return std::unexpected(refused("io_uring", rc));
    }
  }
  // Also sets no_new_privs, so no set-user-ID program lifts it.
  if (int rc = seccomp_load(filter.get()); rc != 0) return std::unexpected(refused("load", rc));
  return {};
}

namespace {

// The scratch folder of the view's layer: "--scratch <path>" at the start
// of `words`; none taken without the flag, and none read when malformed.
struct ScratchWords {
  std::filesystem::path folder;
  std::size_t taken = 0;
};

std::optional<ScratchWords> read_scratch_args(const std::vector<std::string_view>& words) {
  if (words.empty() || words.front() != kScratchFlag) return ScratchWords{};
  if (words.size() < 2 || words[1].empty() || words[1].front() != '/') return std::nullopt;
  return ScratchWords{.folder = std::string(words[1]), .taken = 2};
}

}  // namespace

std::optional<int> sealed_mode(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kSealedMode) return std::nullopt;
  const std::vector<std::string_view> words(argv + 2, argv + argc);
  const auto scratch_words = read_scratch_args(words);
  const std::size_t after_scratch = scratch_words ? scratch_words->taken : 0;
  const auto lease_words =
      stand_ins::read_lease_args(std::vector<std::string_view>(words.begin() + static_cast<long>(after_scratch),
                                                               words.end()));
  const int at = 2 + static_cast<int>(after_scratch + (lease_words ? lease_words->taken : 0));
  if (!scratch_words || !lease_words || argc <= at) {
    std::fputs("usage: tarn-ide --sealed [--scratch <folder>] [--stand-ins <folder> <count> (<kind> <path>)...] "
               "<program> [arguments]\n",
               stderr);
    return 2;
  }
  const std::string_view program = argv[at];
  std::optional<std::filesystem::path> found = std::filesystem::path(program);
  if (program.find('/') == std::string_view::npos) found = tarn_core::process::find_on_path(program);
  if (!found) {
    std::fprintf(stderr, "tarn: %s was not found\n", argv[at]);
    return 127;
  }
  // Made before the view, as its mounts need them; gone when it ends.
  home_layer::Scratch scratch;
  if (!scratch_words->folder.empty()) {
    auto taken = home_layer::Scratch::take(scratch_words->folder);
    if (!taken) {
      std::fprintf(stderr, "tarn: %s; %s was not started\n", taken.error().c_str(), argv[at]);
      return 126;
    }
    scratch = std::move(*taken);
  }
  stand_ins::Lease lease;
  if (!lease_words->wanted.empty()) {
    auto taken = stand_ins::Lease::take(lease_words->registry, lease_words->wanted);
    if (!taken) {
      std::fprintf(stderr, "tarn: %s; %s was not started\n", taken.error().c_str(), argv[at]);
      return 126;
    }
    lease = std::move(*taken);
  }
  if (auto sealed = seal_local_sockets(); !sealed) {
    std::fprintf(stderr, "tarn: %s; %s was not started\n", sealed.error().c_str(), argv[at]);
    return 126;
  }
  // The program starts as any child of Tarn's does.
  if (const auto limit = tarn_core::descriptors::children_limit()) (void)::setrlimit(RLIMIT_NOFILE, &*limit);
  auto env = tarn_core::process::current_environment();
  tarn_core::process::apply_env_edit(env, tarn_core::process::child_env_edit());
  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (!lease.held().empty() || !scratch_words->folder.empty()) {
    return run_as_child(found->c_str(), argv + at, envp.data(), [&] {
      lease.release();
      scratch.release();
    });
  }
  // The program gets its standard streams and nothing else this process was handed.
  (void)tarn_core::child_start::close_from(3);
  ::execve(found->c_str(), argv + at, envp.data());
  std::fprintf(stderr, "tarn: could not run %s: %s\n", argv[at], std::strerror(errno));
  return 127;
}

}  // namespace tarn::bots::isolation
