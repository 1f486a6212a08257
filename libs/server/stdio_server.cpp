#include "server/stdio_server.hpp"

#include <cstdio>

#include "remote_wire/buffered_source.hpp"
#include "remote_wire/frame_codec.hpp"
#include "server/host_services.hpp"
#include "server/journal.hpp"
#include "server/link.hpp"
#include "server/session.hpp"
#include "server/state_folder.hpp"

namespace tarn_server {
namespace wire = remote_wire;

namespace {

int fail(const wire::LinkError& error) {
  const std::string text = wire::link_error_text(error) + "\n";
  std::fputs(text.c_str(), stderr);
  return 1;
}

wire::LinkError stream_error(std::string text) { return wire::LinkError{wire::LinkError::Kind::Stream, std::move(text), 0}; }

}  // namespace

int run_stdio(const std::optional<std::string>& host_id, int in_fd, int out_fd, HostServices& host) {
  wire::FdSource raw_input(in_fd);
  wire::BufferedSource input(raw_input);
  auto first = wire::read_frame(input);
  if (!first) return fail(first.error());
  if (!*first) return fail(wire::LinkError{wire::LinkError::Kind::InvalidFrame, {}, 0});
  auto journal_member = wire::check_hello(**first);
  if (!journal_member) {
    // The desktop learns which protocol version this host speaks.
    if (auto answered = write_raw_frame(out_fd, wire::hello_frame(std::nullopt)); !answered) return fail(answered.error());
    return fail(journal_member.error());
  }
  if (*journal_member) return fail(wire::LinkError{wire::LinkError::Kind::InvalidFrame, {}, 0});
  auto folder = journal::journal_folder();
  if (!folder) return fail(stream_error(folder.error()));
  auto opened = journal::open_journal(*folder);
  if (!opened) return fail(stream_error(opened.error()));
  if (auto greeted = write_raw_frame(out_fd, wire::hello_frame(opened->id, true)); !greeted) return fail(greeted.error());
  Link link(out_fd);
  std::filesystem::path host_folder = opened->folder;
  if (host_id) {
    auto id = wire::parse_uuid(*host_id);
    if (!id) return fail(wire::LinkError{wire::LinkError::Kind::InvalidFrame, {}, 0});
    host_folder = server_state_dir() / ("h-" + journal::record_stem(*id));
  }
  if (auto made = ensure_private_dir(host_folder); !made) return fail(stream_error(made.error()));
  host.start_hook_hub(host_folder, link);
  Session session{link, input, *opened, host};
  if (auto ended = run_session(session); !ended) return fail(ended.error());
  return 0;
}

}  // namespace tarn_server
