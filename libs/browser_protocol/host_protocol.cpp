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

std::expected<FromHost, std::string> decode_from_host(std::string_view line) {
  return json::from_json_line<FromHost>(line);
}

std::string encode_from_host(const FromHost& message) { return json::to_json_line(message); }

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
