#include "core/agents/hub_door.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/random_hex.hpp"
#include "core/sigpipe_guard.hpp"
#include "core/thread_name.hpp"
#include "core/unique_fd.hpp"
#include "core/write_all.hpp"

namespace tarn_core::agents {
namespace fs = std::filesystem;
using hub_client::Exchange;
using hub_client::Failure;
using Clock = std::chrono::steady_clock;

namespace {

using namespace std::chrono_literals;

// A request file: "<read limit ms> <read at most, 0 for all> <single read 0|1>\n"
// and the request's bytes. An answer file: '0' and the answer's bytes, or the
// digit of the failure.
constexpr std::string_view kRequest = ".req";
constexpr std::string_view kAnswer = ".ans";
// A client's wake: a FIFO it makes beside its request, to which the door
// writes a byte once the answer is in. A watch of the folder would do, but
// letting go of one holds a process for milliseconds (the kernel waits out
// the machine's other watchers), and a hook's exit with it.
constexpr std::string_view kWake = ".wake";
// How often a client looks for its answer when nothing wakes it (a door that
// does not write to the FIFO).
constexpr std::chrono::milliseconds kLookAgain = 50ms;
constexpr std::size_t kNameChars = 32;
// The hub's own limits on a head and a body, and the line before them.
constexpr std::size_t kMaxRequestBytes = (1u << 20) + (64u << 10);
// However long a client says it waits, a call holds its place no longer.
constexpr std::chrono::milliseconds kMaxReadLimit = 24h;

char failure_digit(Failure failure) { return static_cast<char>('1' + static_cast<int>(failure)); }

std::optional<Failure> failure_of(char digit) {
  if (digit < '1' || digit > failure_digit(Failure::NoAnswer)) return std::nullopt;
  return static_cast<Failure>(digit - '1');
}

// The whole regular file at `path`, taken away; none when it is not there or
// not a regular file no larger than `cap`.
std::optional<std::string> take_file(const fs::path& path, std::size_t cap) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  (void)::unlink(path.c_str());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > cap) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > cap) return std::nullopt;
  }
  return bytes;
}

// Writes `bytes` as `<name><suffix>` in `folder`, whole or not at all.
bool place_file(const fs::path& folder, const std::string& name, std::string_view temporary, std::string_view suffix,
                std::string_view bytes) {
  const fs::path part = folder / (name + std::string(temporary));
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  const bool whole = write_all(fd.get(), bytes);
  fd.reset();
  if (!whole || ::rename(part.c_str(), (folder / (name + std::string(suffix))).c_str()) != 0) {
    (void)::unlink(part.c_str());
    return false;
  }
  return true;
}

// The read end of the wake FIFO at `path`, or -1.
int open_wake(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); }

// Wakes the client that left `name`'s request, if its FIFO waits in `folder`.
void wake_client(const fs::path& folder, const std::string& name) {
  UniqueFd fd(::open((folder / (name + std::string(kWake))).c_str(),
                     O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return;  // gone, or a client that looks by itself
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const SigpipeGuard quiet;  // the client may go meanwhile
  (void)!::write(fd.get(), "1", 1);
}

bool request_name(std::string_view file) {
  if (file.size() != kNameChars + kRequest.size() || !file.ends_with(kRequest)) return false;
  return std::ranges::all_of(file.substr(0, kNameChars),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::size_t> number(std::string_view text) {
  std::size_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The exchange a request file asks for and the request's bytes.
std::optional<std::pair<Exchange, std::string_view>> read_request(std::string_view file) {
  const std::size_t line_end = file.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = file.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto limit = number(line.substr(0, first));
  const auto at_most = number(line.substr(first + 1, second - first - 1));
  const std::string_view single = line.substr(second + 1);
  if (!limit || !at_most || (single != "0" && single != "1")) return std::nullopt;
  Exchange how{.write_limit = 5s,
               .read_limit = std::min(std::chrono::milliseconds(*limit), kMaxReadLimit),
               .read_at_most = *at_most == 0 ? std::nullopt : std::optional<std::size_t>(*at_most),
               .single_read = single == "1"};
  return std::pair{how, file.substr(line_end + 1)};
}

}  // namespace

std::expected<std::string, Failure> door_exchange(const fs::path& folder, std::string_view request,
                                                 const Exchange& how) {
  const std::string name = random_hex(kNameChars / 2);
  if (name.empty()) return std::unexpected(Failure::Connect);
  // Made before the request is left, so the answer cannot come unseen; gone
  // again however the exchange ends.
  const fs::path wake_path = folder / (name + std::string(kWake));
  if (::mkfifo(wake_path.c_str(), 0600) != 0) return std::unexpected(Failure::Connect);
  struct Unlinked {
    const fs::path& path;
    ~Unlinked() { (void)::unlink(path.c_str()); }
  } const made{wake_path};
  UniqueFd wake(open_wake(wake_path));
  if (wake.get() < 0) return std::unexpected(Failure::Connect);
  const std::string head = fmt::format("{} {} {}\n", std::min(how.read_limit, kMaxReadLimit).count(),
                                       how.read_at_most.value_or(0),
                                       how.single_read ? 1 : 0);
  if (!place_file(folder, name, ".part", kRequest, head + std::string(request))) {
    return std::unexpected(Failure::Write);
  }
  const fs::path answer_file = folder / (name + std::string(kAnswer));
  const auto deadline = Clock::now() + 2 * how.write_limit + std::min(how.read_limit, kMaxReadLimit);
  for (;;) {
    if (auto answer = take_file(answer_file, kMaxRequestBytes + how.read_at_most.value_or(64u << 20))) {
      if (answer->empty()) return std::unexpected(Failure::NoAnswer);
      if (auto failure = failure_of(answer->front())) return std::unexpected(*failure);
      if (answer->front() != '0') return std::unexpected(Failure::Read);
      answer->erase(0, 1);
      if (answer->empty()) return std::unexpected(Failure::NoAnswer);
      return std::move(*answer);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{.fd = wake.get(), .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kLookAgain.count())));
    if (polled < 0 && errno != EINTR) break;
    if (polled > 0) {
      char bytes[64];
      while (::read(wake.get(), bytes, sizeof bytes) > 0) {
      }
      // Once its writer has gone the FIFO reads as ready for good: a fresh end waits again.
      if ((ready.revents & POLLHUP) != 0) wake = UniqueFd(open_wake(wake_path));
    }
  }
  // A request still there was never taken: nothing serves the door.
  const bool untaken = ::unlink((folder / (name + std::string(kRequest))).c_str()) == 0;
  return std::unexpected(untaken ? Failure::NoAnswer : Failure::Read);
}

struct HubDoor::Shared {
  fs::path folder;
  std::string socket;
  std::atomic<std::size_t> calls{0};
  UniqueFd wake;  // written once to end the watch
  std::atomic<bool> closed{false};
};

namespace {

void serve(const std::shared_ptr<HubDoor::Shared>& shared, const std::string& file) {
  const std::string name = file.substr(0, kNameChars);
  const auto answer = [&](std::string_view bytes) {
    if (place_file(shared->folder, name, ".out", kAnswer, bytes)) wake_client(shared->folder, name);
  };
  auto bytes = take_file(shared->folder / file, kMaxRequestBytes);
  if (!bytes) return;  // gone, or not a request: nobody waits on a name it did not leave whole
  auto request = read_request(*bytes);
  if (!request) return answer(std::string(1, failure_digit(Failure::Write)));
  auto got = hub_client::exchange(shared->socket, request->second, request->first);
  if (!got) return answer(std::string(1, failure_digit(got.error())));
  answer("0" + *got);
}

void take(const std::shared_ptr<HubDoor::Shared>& shared, std::string file) {
  if (shared->calls.fetch_add(1) >= kMaxDoorCalls) {
    shared->calls.fetch_sub(1);
    (void)::unlink((shared->folder / file).c_str());  // its client sees it dropped
    return;
  }
  try {
    std::thread([shared, file = std::move(file)] {
      tarn_core::name_this_thread("agent-door-call");
      serve(shared, file);
      shared->calls.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    shared->calls.fetch_sub(1);
  }
}

// Closing the watch waits for the kernel to let go of it, at times for
// many milliseconds: it is closed here, once the door no longer waits.
void watch_loop(UniqueFd watch, std::shared_ptr<HubDoor::Shared> shared) {
  tarn_core::name_this_thread("agent-hook-door");
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd ready[2] = {{.fd = watch.get(), .events = POLLIN, .revents = 0},
                       {.fd = shared->wake.get(), .events = POLLIN, .revents = 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0 || shared->closed) return;
    const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
    if (got <= 0) continue;
    bool overflow = false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_Q_OVERFLOW) overflow = true;
      if (event->len > 0 && request_name(event->name) && !shared->closed) take(shared, event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (overflow && !shared->closed) {  // events were lost: what still waits is in the folder
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(shared->folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (request_name(file)) take(shared, file);
      }
    }
  }
}

}  // namespace

std::expected<std::unique_ptr<HubDoor>, std::string> HubDoor::open(const fs::path& folder, std::string socket) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!fs::create_directory(folder, ec) || ec) {
    return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  }
  fs::permissions(folder, fs::perms::owner_all, ec);
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.get() < 0 ||
      ::inotify_add_watch(watch.get(), folder.c_str(), IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
    const std::string reason = std::strerror(errno);
    fs::remove_all(folder, ec);
    return std::unexpected(fmt::format("could not watch {}: {}", folder.string(), reason));
  }
  std::unique_ptr<HubDoor> door(new HubDoor());
  door->folder_ = folder;
  door->shared_ = std::make_shared<Shared>();
  door->shared_->folder = folder;
  door->shared_->socket = std::move(socket);
  door->shared_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (door->shared_->wake.get() < 0) {
    fs::remove_all(folder, ec);
    return std::unexpected(fmt::format("could not serve {}: {}", folder.string(), std::strerror(errno)));
  }
  try {
    std::thread(watch_loop, std::move(watch), door->shared_).detach();
  } catch (const std::system_error& e) {
    door->shared_.reset();
    fs::remove_all(folder, ec);
    return std::unexpected(fmt::format("could not serve {}: {}", folder.string(), e.what()));
  }
  return door;
}

HubDoor::~HubDoor() {
  if (shared_) {
    // Nothing is taken from here on, whatever the watch still reads.
    shared_->closed = true;
    const std::uint64_t one = 1;
    (void)::write(shared_->wake.get(), &one, sizeof one);
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace tarn_core::agents
