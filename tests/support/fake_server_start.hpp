#pragma once
// Test helper: starts a local fake server and reads the first line it prints
// once it listens (its port, or a JSON line with its address).

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "core/process.hpp"

namespace test_support {

struct StartedFake {
  tarn_core::process::Child child;
  std::string first_line;
};

/// Runs `command` (in a group of its own) with standard output on a pipe until
/// its first line; none when it could not start.
inline std::optional<StartedFake> start_fake_server(const tarn_core::process::Command& command) {
  namespace process = tarn_core::process;
  auto started = process::spawn(command, {.in = process::Stdio::Null, .out = process::Stdio::Pipe,
                                          .err = process::Stdio::Inherit});
  if (!started) return std::nullopt;
  StartedFake fake{std::move(*started), {}};
  const int out = fake.child.take_stdout();
  char c = 0;
  while (::read(out, &c, 1) == 1 && c != '\n') fake.first_line += c;
  ::close(out);
  return fake;
}

}  // namespace test_support
