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

std::optional<int> sealed_mode(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kSealedMode) return std::nullopt;
  if (argc < 3) {
    std::fputs("usage: tarn-ide --sealed <program> [arguments]\n", stderr);
    return 2;
  }
  const std::string_view program = argv[2];
  std::optional<std::filesystem::path> found = std::filesystem::path(program);
  if (program.find('/') == std::string_view::npos) found = tarn_core::process::find_on_path(program);
  if (!found) {
    std::fprintf(stderr, "tarn: %s was not found\n", argv[2]);
    return 127;
  }
  if (auto sealed = seal_local_sockets(); !sealed) {
    std::fprintf(stderr, "tarn: %s; %s was not started\n", sealed.error().c_str(), argv[2]);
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
  ::execve(found->c_str(), argv + 2, envp.data());
  std::fprintf(stderr, "tarn: could not run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}

}  // namespace tarn::bots::isolation
