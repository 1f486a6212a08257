#include "browser_protocol/host_protocol.hpp"

#include <charconv>
#include <cmath>

namespace tarn_core::json::detail {

void append_float(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, f).ptr;
  const std::string_view written(text, static_cast<std::size_t>(end - text));
  out += written;
  if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace tarn_core::json::detail

namespace browser_protocol {

namespace json = tarn_core::json;

std::string encode_host_command(const HostCommand& command) { return json::to_json_line(command); }

namespace {

/// The "result" member of a page's cdpResult line; none in any other line.
json::Value* cdp_result_member(json::Value& line) {
  json::Object* message = line.as_object();
  const json::Value* type = message ? message->find("type") : nullptr;
  if (!type || type->as_string() == nullptr || *type->as_string() != "page") return nullptr;
  json::Value* event_value = message->find("event");
  json::Object* event = event_value ? event_value->as_object() : nullptr;
  const json::Value* kind = event ? event->find("type") : nullptr;
  if (!kind || kind->as_string() == nullptr || *kind->as_string() != "cdpResult") return nullptr;
  return event->find("result");
}

}  // namespace

std::expected<FromHost, std::string> decode_from_host(std::string_view line) {
  if (auto parsed = json::parse(line)) {
    // A page's call result can be megabytes: it is moved out of the read
    // line rather than copied by the mapping like every other member.
    json::Value result;
    json::Value* place = cdp_result_member(*parsed);
    if (place) std::swap(result, *place);
    if (auto read = json::from_value<FromHost>(*parsed)) {
      if (auto* page = std::get_if<from_host::Page>(&*read); page && place) {
        if (auto* answer = std::get_if<page_event::CdpResult>(&page->event)) answer->result = std::move(result);
      }
      return std::move(*read);
    }
  }
  // Read again for the message, which then tells where the line went wrong.
  return json::from_json_line<FromHost>(line);
}

std::string encode_from_host(const FromHost& message) { return json::to_json_line(message); }

std::string encode_cdp_result(PageNumber page, std::uint32_t id, std::string_view result) {
  // The result is the last member of each object it lies in: the line's
  // last null is its place.
  const std::string line = encode_from_host(from_host::Page{page, page_event::CdpResult{id, true, nullptr}});
  const std::size_t at = line.rfind("null");
  std::string out;
  out.reserve(line.size() + result.size());
  out.append(line, 0, at);
  out.append(result);
  out.append(line, at + 4);
  return out;
}

std::expected<HostCommand, std::string> decode_host_command(std::string_view line) {
  return json::from_json_line<HostCommand>(line);
}

std::string cdp_failure_text(const json::Value& result) {
  if (const json::Object* object = result.as_object()) {
    if (const json::Value* message = object->find("message")) {
      if (const std::string* text = message->as_string()) return *text;
    }
  }
  return json::write(result);
}

}  // namespace browser_protocol
