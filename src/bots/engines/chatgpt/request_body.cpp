/*
 * Builds the user message and the JSON text of a request, and measures that text against a limit
 * that leaves the picture out.
 */
#include "bots/engines/chatgpt/request_body.hpp"

#include <utility>

#include "bots/engines/chatgpt/function_calls.hpp"

namespace tarn::bots::chatgpt_engine {

namespace json = tarn_core::json;

json::Value user_message(const std::string& text, const std::optional<std::string>& image_base64_png) {
  if (!image_base64_png) return json::Object{{"role", "user"}, {"content", text}};
  json::Array content{json::Object{{"type", "input_text"}, {"text", text}},
                      json::Object{{"type", "input_image"},
                                   {"image_url", "data:image/png;base64," + *image_base64_png},
                                   {"detail", "auto"}}};
  return json::Object{{"role", "user"}, {"content", std::move(content)}};
}

std::string request_body(const std::string& model, const std::string& instructions, json::Array& input,
                         const std::vector<json::Value>& functions) {
  json::Object body;
  body.append("model", model);
  body.append("instructions", instructions);
  // The list is moved in, not copied, so the caller's input is whole again only once it is moved
  // back after the write.
  body.append("input", std::move(input));
  body.append("store", false);
  body.append("stream", true);
  if (!functions.empty()) {
    body.append("tools", json::Array{namespace_tool(functions)});
    body.append("parallel_tool_calls", false);
  }
  std::string text = json::write(body);
  input = std::move(*body.find("input")->as_array());
  return text;
}

bool body_within_limit(const std::string& body, std::size_t image_bytes) {
  // Subtracting only when the body is larger keeps the unsigned result from wrapping. A body of
  // 1,500,000 bytes with a picture of 1,000,000 counts as 500,000 and fits.
  const std::size_t counted = body.size() > image_bytes ? body.size() - image_bytes : 0;
  return counted <= kMaxBodyBytes;
}

}  // namespace tarn::bots::chatgpt_engine
