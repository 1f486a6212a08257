#pragma once
// Input for a terminal whose program may not be reading it: what the terminal
// does not take at once waits here, in order, and goes out when it has room,
// so no writer ever blocks on the program for long. The terminal's reader
// thread polls `wake_fd` and, while bytes wait, the terminal for room, and
// calls `pump`.

#include <chrono>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pty_daemon {

/// Most input that may wait for a program that does not read.
inline constexpr size_t kInputBacklogLimit = 1'048'576;
/// A program that takes none of its waiting input for this long is not
/// reading it: input that does not fit is then refused, not waited on.
inline constexpr std::chrono::milliseconds kInputStallLimit{10'000};
/// kInputStallLimit, or TARN_INPUT_STALL_MS when set to a positive number:
/// tests that feed a program which never reads wait that long instead.
std::chrono::milliseconds input_stall_limit();
/// The largest piece a long input is handed over in, so what waits stays
/// near the limit however much is written.
inline constexpr size_t kInputPiece = 65'536;

/// The refusal of input that did not fit while the program still reads: the
/// writer sends the same input again.
inline constexpr std::string_view kInputBusy = "the terminal is still taking earlier input";
/// The refusal of input once the program has read nothing for kInputStallLimit.
inline constexpr std::string_view kInputNotRead = "the terminal is not reading its input";

/// The length of the first piece of `data` for a writer that hands it over
/// in pieces of at most `limit` bytes: never inside a UTF-8 character.
size_t input_piece(std::string_view data, size_t limit = kInputPiece);

class PtyInput {
 public:
  /// Switches `master` to non-blocking; the descriptor stays the caller's.
  explicit PtyInput(int master, size_t limit = kInputBacklogLimit,
                    std::chrono::milliseconds stall_limit = input_stall_limit());
  ~PtyInput();
  PtyInput(const PtyInput&) = delete;
  PtyInput& operator=(const PtyInput&) = delete;

  /// Writes what the terminal takes now and keeps the rest. Input that does
  /// not fit beside what waits (all input fits when nothing waits) makes it
  /// wait up to `wait` for the program to read; then it is refused whole:
  /// kInputNotRead once the program has taken none of the waiting input for
  /// the stall limit, kInputBusy before. A failed write gives the terminal's error.
  std::expected<void, std::string> offer(std::string_view data, std::chrono::milliseconds wait);

  /// Hands all of `data` over in pieces, waiting as long as the program goes
  /// on reading; fails as `offer` does, except that it never gives kInputBusy.
  /// Pieces before a failure have been taken.
  std::expected<void, std::string> write(std::string_view data);

  /// Readable once input starts waiting; -1 when it could not be made.
  int wake_fd() const { return wake_; }

  /// True while input waits: poll the terminal for room.
  bool waiting();

  /// Writes what the terminal takes of the waiting input and clears the wake
  /// signal; on a failed write the waiting input is dropped and later input refused.
  void pump();

 private:
  using Clock = std::chrono::steady_clock;

  // With lock_ held: writes what the terminal takes of the backlog.
  void drain();

  const int master_;
  const size_t limit_;
  const std::chrono::milliseconds stall_limit_;
  int wake_ = -1;
  std::mutex lock_;
  std::string backlog_;
  size_t sent_ = 0;                  // bytes of backlog_ already written
  Clock::time_point last_taken_{};   // the terminal last took waiting input, or input began to wait
  std::optional<std::string> broken_;  // the failed write's error: the terminal takes nothing more
};

}  // namespace pty_daemon
