#include "pty_daemon/protocol.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/json.hpp"

namespace pty_daemon {

namespace json = tarn_core::json;

// ---- writing ----------------------------------------------------------------

namespace {

class LineWriter {
 public:
  explicit LineWriter(std::string_view type, size_t hint = 0) {
    out_.reserve(128 + hint);
    out_ += "{\"type\":";
    json::write_string(out_, type);
  }
  LineWriter& text(std::string_view key, std::string_view value) {
    name(key);
    json::write_string(out_, value);
    return *this;
  }
  template <typename N>
  LineWriter& number(std::string_view key, N value) {
    name(key);
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
  }
  template <typename N>
  LineWriter& optional(std::string_view key, const std::optional<N>& value) {
    if (value) return number(key, *value);
    name(key);
    out_ += "null";
    return *this;
  }
  LineWriter& flag(std::string_view key, bool value) {
    name(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  LineWriter& texts(std::string_view key, const std::vector<std::string>& values) {
    name(key);
    out_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      json::write_string(out_, values[i]);
    }
    out_ += ']';
    return *this;
  }
  LineWriter& pairs(std::string_view key, const std::vector<std::pair<std::string, std::string>>& values) {
    name(key);
    out_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += '[';
      json::write_string(out_, values[i].first);
      out_ += ',';
      json::write_string(out_, values[i].second);
      out_ += ']';
    }
    out_ += ']';
    return *this;
  }
  template <typename T, typename F>
  LineWriter& records(std::string_view key, const std::vector<T>& values, F write_record) {
    name(key);
    out_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ',';
      write_record(out_, values[i]);
    }
    out_ += ']';
    return *this;
  }
  std::string line() {
    out_ += "}\n";
    return std::move(out_);
  }

 private:
  void name(std::string_view key) {
    out_ += ',';
    json::write_string(out_, key);
    out_ += ':';
  }
  std::string out_;
};

void record_member(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  json::write_string(out, key);
  out += ':';
}

void write_event(std::string& out, const PendingEvent& e) {
  out += '{';
  record_member(out, "harness", true);
  json::write_string(out, e.harness);
  record_member(out, "payload", false);
  json::write_string(out, e.payload);
  out += '}';
}

void write_outside(std::string& out, const OutsideSession& s) {
  out += '{';
  record_member(out, "id", true);
  json::write_string(out, s.id);
  record_member(out, "cwd", false);
  json::write_string(out, s.cwd);
  record_member(out, "program", false);
  json::write_string(out, s.program);
  out += '}';
}

void write_usage(std::string& out, const SessionUsage& u) {
  out += '{';
  record_member(out, "id", true);
  json::write_string(out, u.id);
  fmt::format_to(std::back_inserter(out), ",\"memory_kib\":{},\"cpu_millis\":{}}}", u.memory_kib, u.cpu_millis);
}

struct RequestWriter {
  std::string operator()(const request::Hello& r) const { return LineWriter("hello").text("token", r.token).line(); }
  std::string operator()(const request::Create& r) const {
    return LineWriter("create")
        .text("id", r.id)
        .text("cwd", r.cwd)
        .text("program", r.program)
        .texts("args", r.args)
        .pairs("env", r.env)
        .number("cols", r.cols)
        .number("rows", r.rows)
        .flag("outside_app", r.outside_app)
        .line();
  }
  std::string operator()(const request::Write& r) const {
    return LineWriter("write", r.data.size()).text("id", r.id).text("data", r.data).line();
  }
  std::string operator()(const request::Resize& r) const {
    return LineWriter("resize").text("id", r.id).number("cols", r.cols).number("rows", r.rows).line();
  }
  std::string operator()(const request::Attach& r) const { return LineWriter("attach").text("id", r.id).line(); }
  std::string operator()(const request::AttachAfter& r) const {
    return LineWriter("attachAfter").text("id", r.id).number("after_seq", r.after_seq).line();
  }
  std::string operator()(const request::Kill& r) const { return LineWriter("kill").text("id", r.id).line(); }
  std::string operator()(const request::Foreground& r) const {
    return LineWriter("foreground").text("id", r.id).line();
  }
  std::string operator()(const request::List&) const { return LineWriter("list").line(); }
  std::string operator()(const request::Event& r) const {
    return LineWriter("event", r.payload.size())
        .text("session", r.session)
        .text("harness", r.harness)
        .text("payload", r.payload)
        .line();
  }
  std::string operator()(const request::Take& r) const { return LineWriter("take").text("session", r.session).line(); }
  std::string operator()(const request::Outside&) const { return LineWriter("outside").line(); }
  std::string operator()(const request::Adopt& r) const {
    return LineWriter("adopt").text("session", r.session).line();
  }
  std::string operator()(const request::Hibernate& r) const {
    return LineWriter("hibernate").text("id", r.id).line();
  }
  std::string operator()(const request::Wake& r) const { return LineWriter("wake").text("id", r.id).line(); }
  std::string operator()(const request::Usage&) const { return LineWriter("usage").line(); }
  std::string operator()(const request::Shutdown&) const { return LineWriter("shutdown").line(); }
};

struct MessageWriter {
  std::string operator()(const message::Created& m) const {
    return LineWriter("created").text("id", m.id).optional("pid", m.pid).line();
  }
  std::string operator()(const message::Ok&) const { return LineWriter("ok").line(); }
  std::string operator()(const message::Error& m) const {
    return LineWriter("error").text("message", m.message).line();
  }
  std::string operator()(const message::Sessions& m) const {
    return LineWriter("sessions").texts("ids", m.ids).line();
  }
  std::string operator()(const message::Snapshot& m) const {
    return LineWriter("snapshot", m.data.size() + m.data.size() / 8)
        .text("id", m.id)
        .text("data", m.data)
        .number("last_seq", m.last_seq)
        .optional("pid", m.pid)
        .line();
  }
  std::string operator()(const message::Output& m) const {
    return LineWriter("output", m.data.size() + m.data.size() / 8)
        .text("id", m.id)
        .number("seq", m.seq)
        .text("data", m.data)
        .line();
  }
  std::string operator()(const message::Exit& m) const {
    return LineWriter("exit").text("id", m.id).optional("code", m.code).line();
  }
  std::string operator()(const message::Foreground& m) const {
    return LineWriter("foreground").text("id", m.id).optional("group", m.group).line();
  }
  std::string operator()(const message::Usage& m) const {
    return LineWriter("usage").records("sessions", m.sessions, write_usage).line();
  }
  std::string operator()(const message::Events& m) const {
    return LineWriter("events").records("events", m.events, write_event).line();
  }
  std::string operator()(const message::Outside& m) const {
    return LineWriter("outside").records("sessions", m.sessions, write_outside).line();
  }
};

}  // namespace

std::string encode_request_line(const Request& request) { return std::visit(RequestWriter{}, request); }

std::string encode_message_line(const Message& message) { return std::visit(MessageWriter{}, message); }

namespace {

std::expected<void, int> write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t wrote = ::write(fd, line.data(), line.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (wrote == 0) return std::unexpected(EIO);
    line.remove_prefix(static_cast<size_t>(wrote));
  }
  return {};
}

}  // namespace

namespace daemon_host {
std::expected<void, int> encode_daemon_request(int fd, const Request& request) {
  return write_line(fd, encode_request_line(request));
}
}  // namespace daemon_host

std::expected<void, int> encode_daemon_message(int fd, const Message& message) {
  return write_line(fd, encode_message_line(message));
}

// ---- reading ----------------------------------------------------------------

namespace {

using Fault = std::string;

std::string describe(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null: return "null";
    case json::Value::Type::Bool: return fmt::format("boolean `{}`", *v.as_bool());
    case json::Value::Type::Number:
      if (!v.is_integer()) return fmt::format("floating point `{}`", *v.number_text());
      return fmt::format("integer `{}`", *v.number_text());
    case json::Value::Type::String: return fmt::format("string \"{}\"", *v.as_string());
    case json::Value::Type::Array: return "sequence";
    case json::Value::Type::Object: return "map";
  }
  return "value";
}

Fault invalid_type(const json::Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::expected<std::string, Fault> read_text(const json::Value& v) {
  if (const std::string* s = v.as_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

template <typename N>
std::expected<N, Fault> read_integer(const json::Value& v, std::string_view name) {
  if (!v.is_number() || !v.is_integer()) return std::unexpected(invalid_type(v, name));
  if constexpr (std::is_unsigned_v<N>) {
    const auto u = v.as_u64();
    if (!u || *u > std::numeric_limits<N>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *v.number_text(), name));
    }
    return static_cast<N>(*u);
  } else {
    const auto i = v.as_i64();
    if (!i || *i < std::numeric_limits<N>::min() || *i > std::numeric_limits<N>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", *v.number_text(), name));
    }
    return static_cast<N>(*i);
  }
}

std::expected<bool, Fault> read_flag(const json::Value& v) {
  if (auto b = v.as_bool()) return *b;
  return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<std::vector<std::string>, Fault> read_texts(const json::Value& v) {
  const json::Array* a = v.as_array();
  if (a == nullptr) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const auto& item : *a) {
    auto text = read_text(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, Fault> read_pairs(const json::Value& v) {
  const json::Array* a = v.as_array();
  if (a == nullptr) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : *a) {
    const json::Array* pair = item.as_array();
    if (pair == nullptr) return std::unexpected(invalid_type(item, "a tuple of size 2"));
    if (pair->size() != 2) {
      return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", pair->size()));
    }
    auto name = read_text((*pair)[0]);
    if (!name) return std::unexpected(name.error());
    auto value = read_text((*pair)[1]);
    if (!value) return std::unexpected(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// Reads the members of one object; the first fault wins and later reads are no-ops.
class Fields {
 public:
  explicit Fields(const json::Object& object) : object_(object) {}

  template <typename T, typename Read>
  void get(std::string_view key, T& into, Read read, bool required = true) {
    if (fault_) return;
    const json::Value* v = object_.find(key);
    if (v == nullptr) {
      if (required) fault_ = fmt::format("missing field `{}`", key);
      return;
    }
    auto value = read(*v);
    if (!value) {
      fault_ = std::move(value.error());
      return;
    }
    into = std::move(*value);
  }
  void text(std::string_view key, std::string& into, bool required = true) { get(key, into, read_text, required); }
  template <typename N>
  void integer(std::string_view key, N& into, std::string_view name) {
    get(key, into, [&](const json::Value& v) { return read_integer<N>(v, name); });
  }
  template <typename N>
  void optional(std::string_view key, std::optional<N>& into, std::string_view name) {
    get(
        key, into,
        [&](const json::Value& v) -> std::expected<std::optional<N>, Fault> {
          if (v.is_null()) return std::optional<N>();
          auto n = read_integer<N>(v, name);
          if (!n) return std::unexpected(n.error());
          return std::optional<N>(*n);
        },
        false);
  }
  template <typename T, typename Read>
  void records(std::string_view key, std::vector<T>& into, Read read_record) {
    get(key, into, [&](const json::Value& v) -> std::expected<std::vector<T>, Fault> {
      const json::Array* a = v.as_array();
      if (a == nullptr) return std::unexpected(invalid_type(v, "a sequence"));
      std::vector<T> out;
      out.reserve(a->size());
      for (const auto& item : *a) {
        const json::Object* o = item.as_object();
        if (o == nullptr) return std::unexpected(invalid_type(item, "a map"));
        Fields inner(*o);
        T record;
        read_record(inner, record);
        if (inner.fault_) return std::unexpected(*inner.fault_);
        out.push_back(std::move(record));
      }
      return out;
    });
  }

  template <typename T>
  std::expected<T, Fault> finish(T value) {
    if (fault_) return std::unexpected(*fault_);
    return value;
  }

 private:
  const json::Object& object_;
  std::optional<Fault> fault_;
};

constexpr std::string_view kRequestNames[] = {"hello", "create", "write", "resize", "attach", "attachAfter",
                                              "kill", "foreground", "list", "event", "take", "outside",
                                              "adopt", "hibernate", "wake", "usage", "shutdown"};
constexpr std::string_view kMessageNames[] = {"created", "ok", "error", "sessions", "snapshot", "output",
                                              "exit", "foreground", "usage", "events", "outside"};

template <size_t N>
Fault unknown_variant(std::string_view name, const std::string_view (&names)[N]) {
  std::string expected;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) expected += i + 1 == N ? " or " : ", ";
    expected += fmt::format("`{}`", names[i]);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, expected);
}

// Parses the line and finds the tag: the object and the variant name.
std::expected<std::pair<json::Object, std::string>, Fault> tagged_object(std::string_view line) {
  auto parsed = json::parse(line, json::Duplicates::Refuse);
  if (!parsed) return std::unexpected(parsed.error().message);
  json::Object* object = parsed->as_object();
  if (object == nullptr) return std::unexpected(invalid_type(*parsed, "internally tagged enum"));
  const json::Value* type = object->find("type");
  if (type == nullptr) return std::unexpected(std::string("missing field `type`"));
  const std::string* name = type->as_string();
  if (name == nullptr) return std::unexpected(invalid_type(*type, "variant identifier"));
  std::string tag = *name;
  return std::pair{std::move(*object), std::move(tag)};
}

// A variant whose one member is a required text.
template <typename R>
std::expected<Request, Fault> single(const json::Object& o, std::string_view key, std::string R::*member) {
  Fields f(o);
  R r;
  f.text(key, r.*member);
  return f.finish<Request>(std::move(r));
}

std::expected<Request, Fault> read_request(const json::Object& o, std::string_view type) {
  Fields f(o);
  if (type == "hello") {
    request::Hello r;
    f.text("token", r.token);
    return f.finish<Request>(std::move(r));
  }
  if (type == "create") {
    request::Create r;
    f.text("id", r.id, false);
    f.text("cwd", r.cwd);
    f.text("program", r.program);
    f.get("args", r.args, read_texts, false);
    f.get("env", r.env, read_pairs, false);
    f.integer("cols", r.cols, "u16");
    f.integer("rows", r.rows, "u16");
    f.get("outside_app", r.outside_app, read_flag, false);
    return f.finish<Request>(std::move(r));
  }
  if (type == "write") {
    request::Write r;
    f.text("id", r.id);
    f.text("data", r.data);
    return f.finish<Request>(std::move(r));
  }
  if (type == "resize") {
    request::Resize r;
    f.text("id", r.id);
    f.integer("cols", r.cols, "u16");
    f.integer("rows", r.rows, "u16");
    return f.finish<Request>(std::move(r));
  }
  if (type == "attachAfter") {
    request::AttachAfter r;
    f.text("id", r.id);
    f.integer("after_seq", r.after_seq, "u32");
    return f.finish<Request>(std::move(r));
  }
  if (type == "event") {
    request::Event r;
    f.text("session", r.session);
    f.text("harness", r.harness);
    f.text("payload", r.payload);
    return f.finish<Request>(std::move(r));
  }
  if (type == "attach") return single(o, "id", &request::Attach::id);
  if (type == "kill") return single(o, "id", &request::Kill::id);
  if (type == "foreground") return single(o, "id", &request::Foreground::id);
  if (type == "hibernate") return single(o, "id", &request::Hibernate::id);
  if (type == "wake") return single(o, "id", &request::Wake::id);
  if (type == "take") return single(o, "session", &request::Take::session);
  if (type == "adopt") return single(o, "session", &request::Adopt::session);
  if (type == "list") return Request(request::List{});
  if (type == "outside") return Request(request::Outside{});
  if (type == "usage") return Request(request::Usage{});
  if (type == "shutdown") return Request(request::Shutdown{});
  return std::unexpected(unknown_variant(type, kRequestNames));
}

void read_event(Fields& f, PendingEvent& e) {
  f.text("harness", e.harness);
  f.text("payload", e.payload);
}
void read_outside(Fields& f, OutsideSession& s) {
  f.text("id", s.id);
  f.text("cwd", s.cwd);
  f.text("program", s.program);
}
void read_usage(Fields& f, SessionUsage& u) {
  f.text("id", u.id);
  f.integer("memory_kib", u.memory_kib, "u64");
  f.integer("cpu_millis", u.cpu_millis, "u64");
}

std::expected<Message, Fault> read_message(const json::Object& o, std::string_view type) {
  Fields f(o);
  if (type == "created") {
    message::Created m;
    f.text("id", m.id);
    f.optional("pid", m.pid, "u32");
    return f.finish<Message>(std::move(m));
  }
  if (type == "ok") return Message(message::Ok{});
  if (type == "error") {
    message::Error m;
    f.text("message", m.message);
    return f.finish<Message>(std::move(m));
  }
  if (type == "sessions") {
    message::Sessions m;
    f.get("ids", m.ids, read_texts);
    return f.finish<Message>(std::move(m));
  }
  if (type == "snapshot") {
    message::Snapshot m;
    f.text("id", m.id);
    f.text("data", m.data);
    f.integer("last_seq", m.last_seq, "u32");
    f.optional("pid", m.pid, "u32");
    return f.finish<Message>(std::move(m));
  }
  if (type == "output") {
    message::Output m;
    f.text("id", m.id);
    f.integer("seq", m.seq, "u32");
    f.text("data", m.data);
    return f.finish<Message>(std::move(m));
  }
  if (type == "exit") {
    message::Exit m;
    f.text("id", m.id);
    f.optional("code", m.code, "i32");
    return f.finish<Message>(std::move(m));
  }
  if (type == "foreground") {
    message::Foreground m;
    f.text("id", m.id);
    f.optional("group", m.group, "i32");
    return f.finish<Message>(std::move(m));
  }
  if (type == "usage") {
    message::Usage m;
    f.records("sessions", m.sessions, read_usage);
    return f.finish<Message>(std::move(m));
  }
  if (type == "events") {
    message::Events m;
    f.records("events", m.events, read_event);
    return f.finish<Message>(std::move(m));
  }
  if (type == "outside") {
    message::Outside m;
    f.records("sessions", m.sessions, read_outside);
    return f.finish<Message>(std::move(m));
  }
  return std::unexpected(unknown_variant(type, kMessageNames));
}

}  // namespace

std::expected<Request, std::string> parse_daemon_request(std::string_view line) {
  auto tagged = tagged_object(line);
  if (!tagged) return std::unexpected(tagged.error());
  return read_request(tagged->first, tagged->second);
}

std::expected<Message, std::string> parse_daemon_message(std::string_view line) {
  auto tagged = tagged_object(line);
  if (!tagged) return std::unexpected(tagged.error());
  return read_message(tagged->first, tagged->second);
}

// ---- debug notation ---------------------------------------------------------

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

template <typename N>
std::string some(const std::optional<N>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

template <typename T, typename F>
std::string list(const std::vector<T>& items, F each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += each(items[i]);
  }
  return out + "]";
}

struct DebugWriter {
  std::string operator()(const message::Created& m) const {
    return fmt::format("Created {{ id: {}, pid: {} }}", quoted(m.id), some(m.pid));
  }
  std::string operator()(const message::Ok&) const { return "Ok"; }
  std::string operator()(const message::Error& m) const {
    return fmt::format("Error {{ message: {} }}", quoted(m.message));
  }
  std::string operator()(const message::Sessions& m) const {
    return fmt::format("Sessions {{ ids: {} }}", list(m.ids, [](const std::string& s) { return quoted(s); }));
  }
  std::string operator()(const message::Snapshot& m) const {
    return fmt::format("Snapshot {{ id: {}, data: {}, last_seq: {}, pid: {} }}", quoted(m.id), quoted(m.data),
                       m.last_seq, some(m.pid));
  }
  std::string operator()(const message::Output& m) const {
    return fmt::format("Output {{ id: {}, seq: {}, data: {} }}", quoted(m.id), m.seq, quoted(m.data));
  }
  std::string operator()(const message::Exit& m) const {
    return fmt::format("Exit {{ id: {}, code: {} }}", quoted(m.id), some(m.code));
  }
  std::string operator()(const message::Foreground& m) const {
    return fmt::format("Foreground {{ id: {}, group: {} }}", quoted(m.id), some(m.group));
  }
  std::string operator()(const message::Usage& m) const {
    return fmt::format("Usage {{ sessions: {} }}", list(m.sessions, [](const SessionUsage& u) {
                         return fmt::format("SessionUsage {{ id: {}, memory_kib: {}, cpu_millis: {} }}", quoted(u.id),
                                            u.memory_kib, u.cpu_millis);
                       }));
  }
  std::string operator()(const message::Events& m) const {
    return fmt::format("Events {{ events: {} }}", list(m.events, [](const PendingEvent& e) {
                         return fmt::format("PendingEvent {{ harness: {}, payload: {} }}", quoted(e.harness),
                                            quoted(e.payload));
                       }));
  }
  std::string operator()(const message::Outside& m) const {
    return fmt::format("Outside {{ sessions: {} }}", list(m.sessions, [](const OutsideSession& s) {
                         return fmt::format("OutsideSession {{ id: {}, cwd: {}, program: {} }}", quoted(s.id),
                                            quoted(s.cwd), quoted(s.program));
                       }));
  }
};

}  // namespace

std::string debug_text(const Message& message) { return std::visit(DebugWriter{}, message); }

}  // namespace pty_daemon
