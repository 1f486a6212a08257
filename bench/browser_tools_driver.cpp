// The agent's page tools over the real engine host, driven line by line for
// bench/browser_tools_bench.py: one agent page of one worktree, each input
// line {"tool": name, "arguments": {...}} run through run_browser_action, and
// one output line {"isError": bool, "text": the reply's first text} per call.
// The first output line is {"ready": true} once the page exists.
//
//   browser_tools_driver HOME   (HOME/engine/current holds tarn-browser-host)

#include <iostream>
#include <memory>
#include <string>

#include "browser/agent_browser.hpp"
#include "browser/page_snapshot.hpp"
#include "core/json.hpp"

namespace {

namespace browser = tarn::browser;
namespace json = tarn_core::json;

// Full access on every site, as the settings have it by default.
class AnySite final : public browser::AgentAccessSettings {
 public:
  browser::AgentBrowserAccess access_level() const override { return browser::AgentBrowserAccess::Full; }
  std::vector<std::string> allowed_sites() const override { return {}; }
};

std::string answer(bool is_error, std::string text) {
  return json::write(json::Value(json::Object{{"isError", is_error}, {"text", std::move(text)}}));
}

std::string run_line(const browser::BrowserToolContext& context, const std::string& line) {
  auto request = json::parse(line);
  const json::Object* object = request ? request->as_object() : nullptr;
  const json::Value* tool = object ? object->find("tool") : nullptr;
  const auto kind = tool && tool->is_string() ? browser::tool_kind(*tool->as_string()) : std::nullopt;
  if (!kind) return answer(true, "a line needs a known \"tool\"");
  const json::Value* arguments = object->find("arguments");
  auto reply = browser::run_browser_action(context, *kind, arguments ? *arguments : json::Value(json::Object{}));
  if (!reply) return answer(true, reply.error().message);
  for (const auto& part : *reply) {
    if (const auto* text = std::get_if<std::string>(&part)) return answer(false, *text);
  }
  return answer(false, "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: browser_tools_driver HOME\n";
    return 2;
  }
  auto service = browser::BrowserService::create(argv[1], nullptr, nullptr);
  auto page = service->agent_page(browser::PageOwner::workspace("/bench/worktree"));
  if (!page) {
    std::cerr << "browser_tools_driver: " << browser::browser_error_message(page.error()) << "\n";
    return 1;
  }
  service->place_page(*page, 1280, 720, 1.0f);
  const browser::BrowserToolContext context{service, std::make_shared<AnySite>(),
                                            std::make_shared<browser::RefTable>(), *page};
  std::cout << R"({"ready":true})" << std::endl;
  for (std::string line; std::getline(std::cin, line);) std::cout << run_line(context, line) << std::endl;
  service->close_browser();
  return 0;
}
