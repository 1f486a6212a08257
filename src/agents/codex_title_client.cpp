/*
 * Follows the name of one Codex thread over a WebSocket and reports changes to title_sink.
 * watch_codex_title polls until the endpoint file is usable, then run_title_client connects, and
 * reconnects after failures, until it is stopped or the file no longer reads as valid. Each
 * TitleConnection drives its own io_context on the calling thread, moving bytes and enforcing time
 * limits, while TitleExchange holds the protocol state and decides what to answer. StopChannel is
 * shared with whoever ends the watch, and the last reported title outlives the connections so that
 * a reconnect does not repeat it.
 */
#include "agents/codex_title_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>

#include "agents/codex_endpoint.hpp"
#include "base/cloexec_sockets.hpp"
#include "base/package_details.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "core/text_rules.hpp"

namespace tarn::agents {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the context until `done` or the limit; false on the limit.
bool run_until(net::io_context& io, const bool& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // A context that ran out of work stays stopped and would run nothing more until it is
    // restarted.
    if (io.stopped()) io.restart();
    // Nothing ran and no work is left, so no handler remains that could set `done`.
    if (io.run_one_for(deadline - now) == 0 && io.stopped() && !done) return false;
  }
  return true;
}

bool id_is(const tarn_core::json::Object& message, std::int64_t id) {
  const tarn_core::json::Value* value = message.find("id");
  return value && value->is_integer() && value->as_i64() == id;
}

bool string_is(const tarn_core::json::Value* value, std::string_view text) {
  return value && value->as_string() && *value->as_string() == text;
}

// One connection: answers true when stopped, false when the connection failed.
class TitleConnection {
 public:
  // Keeps references only, so all the arguments must outlive the connection.
  TitleConnection(const CodexEndpoint& endpoint, const std::string& resume_id, StopChannel& stop,
                  const AgentTitleContext& context, std::optional<std::string>& last_title)
      : endpoint_(endpoint), resume_id_(resume_id), stop_(stop), context_(context), last_title_(last_title) {}

  ~TitleConnection() {
    // Cancelled operations finish here, while what they point at still exists.
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).close(ignored);
    // Without the restart, a stopped context would not run the cancelled handlers in poll.
    io_.restart();
    io_.poll();
  }

  bool run() {
    if (!connect() || !send(TitleExchange::initialize_request())) return false;
    // Counts from the sent request, and is separate from the one-second limit on each connect,
    // handshake and write.
    const auto init_deadline = Clock::now() + 5s;
    start_read();
    while (true) {
      if (stop_.stopped()) return true;
      if (exchange_.pending() && Clock::now() >= init_deadline) return false;  // Codex did not finish initialization
      // Waits in slices of one second, so a stop is noticed within about that time. The read stays
      // outstanding across slices and is not started again.
      if (!run_until(io_, read_done_, 1s)) continue;
      if (read_error_) return false;  // a close message: Codex closed the title stream
      if (stream_.got_text()) {
        TitleExchange::Step step = exchange_.take(beast::buffers_to_string(buffer_.data()));
        if (step.fail) return false;  // Codex refused initialization
        for (const auto& reply : step.replies) {
          if (!send(reply)) return false;
        }
        if (step.title && step.title != last_title_) {
          last_title_ = step.title;
          title_sink(context_, *step.title);
        }
      }
      // Clears the buffer, so it must follow the use of the message; a binary message is dropped
      // this way.
      start_read();
    }
  }

 private:
  // A step cut off by its time limit still completes, in the destructor, so
  // its handler writes members, never the caller's locals.
  auto step_handler() {
    step_done_ = false;
    // The extra arguments are ignored because completions differ: a connect passes only the error,
    // a write also passes a byte count.
    return [this](beast::error_code e, auto&&...) { step_error_ = e, step_done_ = true; };
  }
  bool step_finished() { return run_until(io_, step_done_, 1s) && !step_error_; }

  bool connect() {
    auto& socket = beast::get_lowest_layer(stream_);
    if (!socket.is_open() && tarn::net::open_socket(socket, tcp::v4())) return false;
    socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), endpoint_.port),
                                                   step_handler());
    if (!step_finished()) return false;
    const std::string bearer = "Bearer " + endpoint_.token;
    stream_.set_option(websocket::stream_base::decorator(
        [bearer](websocket::request_type& request) { request.set(beast::http::field::authorization, bearer); }));
    stream_.async_handshake("127.0.0.1:" + std::to_string(endpoint_.port), "/", step_handler());
    return step_finished();
  }

  bool send(const std::string& text) {
    stream_.text(true);
    stream_.async_write(net::buffer(text), step_handler());
    return step_finished();
  }

  void start_read() {
    read_done_ = false;
    buffer_.clear();
    stream_.async_read(buffer_, [this](beast::error_code e, std::size_t) { read_error_ = e, read_done_ = true; });
  }

  // Declared before the stream, which is built on it and must be destroyed first.
  net::io_context io_;
  websocket::stream<tcp::socket> stream_{io_};
  beast::flat_buffer buffer_;
  bool read_done_ = false;
  beast::error_code read_error_;
  bool step_done_ = false;
  beast::error_code step_error_;
  const CodexEndpoint& endpoint_;
  const std::string& resume_id_;
  StopChannel& stop_;
  const AgentTitleContext& context_;
  std::optional<std::string>& last_title_;
  TitleExchange exchange_{resume_id_};
};

}  // namespace

std::string TitleExchange::initialize_request() {
  namespace json = tarn_core::json;
  return json::write(json::Object{
      {"id", 1},
      {"method", "initialize"},
      {"params", json::Object{{"clientInfo", json::Object{{"name", "tarn"},
                                                          {"version", std::string(kPackageDetails.version_text)}}}}}});
}

// Has two phases: until the answer to request 1 arrives all else is ignored, and after it only
// thread names matter. Text that is not a JSON object gives an empty step, which leaves the
// connection open.
TitleExchange::Step TitleExchange::take(std::string_view text) {
  namespace json = tarn_core::json;
  Step step;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->as_object()) return step;
  const json::Object& message = *parsed->as_object();
  if (pending_) {
    if (!id_is(message, 1)) return step;
    if (!message.find("result")) {
      step.fail = true;
      return step;
    }
    pending_ = false;
    step.replies.push_back(R"({"method":"initialized","params":{}})");
    step.replies.push_back(json::write(json::Object{
        {"id", 2},
        {"method", "thread/read"},
        {"params", json::Object{{"threadId", resume_id_}, {"includeTurns", false}}}}));
    return step;
  }
  const json::Value* candidate = nullptr;
  bool notice = false;
  // If a notice names the thread "B" and the answer to request 2 then still says "A", "B" stays.
  if (notice_applied_ && id_is(message, 2)) {
    return step;  // a late thread answer never overrides a name notice
  } else if (string_is(message.find("method"), "thread/name/updated") &&
             string_is(member(message.find("params"), "threadId"), resume_id_)) {
    candidate = member(message.find("params"), "threadName");
    notice = true;
  } else if (id_is(message, 2) && string_is(member(member(message.find("result"), "thread"), "id"), resume_id_)) {
    candidate = member(member(message.find("result"), "thread"), "name");
  }
  if (!candidate || !candidate->as_string()) return step;
  std::string title = std::string(tarn_core::text::trim_unicode(*candidate->as_string()));
  if (title.empty()) return step;
  // Set only for a usable title, so a blank name in a notice does not shut out the thread answer.
  if (notice) notice_applied_ = true;
  step.title = std::move(title);
  return step;
}

void StopChannel::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool StopChannel::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested first, so a stop made before the wait returns at once.
  changed_.wait_for(lock, limit, [this] { return stopped_; });
  return stopped_;
}

bool StopChannel::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void run_title_client(const std::filesystem::path& endpoint_path, const std::string& resume_id,
                      const std::shared_ptr<StopChannel>& stop, const AgentTitleContext& context) {
  std::optional<std::string> last_title;  // kept across connections: a name is reported once
  while (true) {
    // Read again for each connection, since a restarted wrapper publishes a new port and token; a
    // file that is gone ends the watch.
    auto endpoint = read_endpoint(endpoint_path);
    if (!endpoint) return;
    {
      // The inner scope closes this connection before the pause, so no socket stays open while
      // waiting.
      TitleConnection connection(*endpoint, resume_id, *stop, context, last_title);
      if (connection.run()) return;
    }
    if (stop->wait_for(1s)) return;
  }
}

void watch_codex_title(const std::filesystem::path& endpoint, const std::string& resume_id,
                       std::shared_ptr<StopChannel> stop, const AgentTitleContext& context) {
  while (true) {
    if (endpoint_ready(endpoint)) {
      run_title_client(endpoint, resume_id, stop, context);
      return;
    }
    if (stop->wait_for(1s)) return;
  }
}

}  // namespace tarn::agents
