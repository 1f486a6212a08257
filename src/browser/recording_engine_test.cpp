// Recording the person's steps on our real engine host on Chromium: real
// clicks, typing and Enter on a served page, with the clicked elements named
// by the page's own accessibility tree.

#include <gtest/gtest.h>

#include "browser/browser_test_host.hpp"
#include "browser/recording_commands.hpp"
#include "core/release.hpp"
#include "support/temp_env.hpp"
#include "support/web_pages.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace bp = browser_protocol;
namespace pc = browser_protocol::page_command;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

// Each element sits at fixed coordinates so the test can aim its clicks: the Save button covers x
// 20 to 140 and y 80 to 120, so (80, 100) is its centre. Clicking it changes its text to "Saved",
// while its aria-label stays "Save", so a name lookup that runs after the click still finds
// "Save". The keydown listener copies the field's value, which shows that both the typing and
// Enter arrived.
constexpr std::string_view kOrderForm = R"html(<!doctype html><html><head><title>Order form</title></head>
<body style="margin:0">
<input id="q" aria-label="Search" style="position:absolute;left:20px;top:20px;width:200px;height:30px">
<button id="save" style="position:absolute;left:20px;top:80px;width:120px;height:40px"
  onclick="this.textContent = 'Saved'" aria-label="Save">Save</button>
<a id="mail" href="#mail" style="position:absolute;left:20px;top:140px">me@example.com</a>
<p id="text" style="position:absolute;left:20px;top:200px">Plain words</p>
<p id="entered" style="position:absolute;left:20px;top:260px"></p>
<script>
  document.getElementById('q').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') document.getElementById('entered').textContent = 'Entered ' + e.target.value;
  });
</script>
</body></html>)html";

struct RecordingEngineFixture {
  // The engine is laid into the temporary home before the service is created over it.
  RecordingEngineFixture() {
    const fs::path home = test_support::make_temp_dir("home");
    test::lay_built_engine(home);
    service = BrowserService::create(home, nullptr, nullptr);
    auto made = service->agent_page(PageOwner::workspace("/home/me/repo"));
    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow;
    // on failure page stays 0 and the test runs on with the failure recorded.
    EXPECT_TRUE(made) << (made ? "" : browser_error_message(made.error()));
    if (made) page = *made;
    service->place_page(page, 800, 600, 1.0f);
  }
  // Runs before the members are destroyed, and server is declared before service, so the pages are
  // still being served while the browser closes.
  ~RecordingEngineFixture() { service->close_browser(); }

  // Unwraps {"result": {"value": ...}} to the string inside. Failures and values that are not
  // strings come back as text too, so a polling caller simply sees a mismatch and tries again, and
  // a failed EXPECT_EQ prints what arrived.
  std::string evaluate(const std::string& expression) {
    auto answer = service->page_request(page, "Runtime.evaluate",
                                        json::Object{{"expression", expression}, {"returnByValue", true}}, 10s);
    if (!answer) return "error: " + browser_error_message(answer.error());
    const json::Object* top = answer->as_object();
    const json::Value* result = top ? top->find("result") : nullptr;
    const json::Object* inner = result ? result->as_object() : nullptr;
    const json::Value* value = inner ? inner->find("value") : nullptr;
    return value && value->is_string() ? *value->as_string() : json::write(*answer);
  }
  // A failed ASSERT leaves only this helper; the calling test continues with its next line.
  void click(std::int32_t x, std::int32_t y) {
    ASSERT_TRUE(service->send_person_input(page, pc::MouseMove{x, y, 0, false}));
    ASSERT_TRUE(service->send_person_input(page, pc::MouseClick{x, y, bp::MouseButton::Left, true, 1, 0}));
    ASSERT_TRUE(service->send_person_input(page, pc::MouseClick{x, y, bp::MouseButton::Left, false, 1, 0}));
  }
  // Gives an empty string until there is a draft, so it can be polled.
  std::string markdown() {
    auto state = recording_state(*service, page);
    return state && state->markdown ? *state->markdown : "";
  }

  test_support::LoopbackServer server{std::map<std::string, std::string>{{"/", std::string(kOrderForm)}, {"/favicon.ico", ""}}};
  std::shared_ptr<BrowserService> service;
  PageNumber page = 0;
};

TEST(RecordingEngine, ThePersonsClicksTypingAndEnterAreRecordedWithTheClickedElements) {
  RecordingEngineFixture f;
  const std::string address = f.server.url("/");
  ASSERT_TRUE(f.service->send_page_command(f.page, pc::Navigate{address}));
  ASSERT_TRUE(test::eventually(
      [&] {
        // The page is asked for its title only once the service reports the address loaded,
        // because && stops at the first false part.
        auto facts = f.service->page_facts(f.page);
        return facts && facts->address == address && !facts->loading && f.evaluate("document.title") == "Order form";
      },
      20s));
  // A recording notes the page's take-over count as it starts, so control is taken first.
  ASSERT_TRUE(f.service->take_control(f.page));
  ASSERT_TRUE(f.service->recording_start(f.page));

  f.click(80, 100);   // the Save button
  f.click(60, 148);   // a link named by an e-mail address
  f.click(60, 208);   // plain text
  f.click(100, 35);   // the search field, which takes the typing
  // The whole string travels as one command and therefore makes one typing step, not one for each
  // letter.
  ASSERT_TRUE(f.service->send_person_input(f.page, pc::Text{"blue shoes"}));
  // Enter carries character 13, below 0x20, so it counts as a named key and not as typing; the key
  // up that follows adds no step.
  ASSERT_TRUE(f.service->send_person_input(f.page, pc::Key{bp::KeyKind::Down, 13, 36, 0, 13}));
  ASSERT_TRUE(f.service->send_person_input(f.page, pc::Key{bp::KeyKind::Up, 13, 36, 0, 0}));
  ASSERT_TRUE(test::eventually([&] { return f.evaluate("document.getElementById('entered').textContent") ==
                                            "Entered blue shoes"; },
                               10s));
  // One read is enough, since the button was clicked before the Enter whose effect has just been
  // awaited.
  EXPECT_EQ(f.evaluate("document.getElementById('save').textContent"), "Saved");
  ASSERT_TRUE(f.service->recording_stop(f.page));

  // The lookups finish on their own threads, into the draft.
  const std::string want =
      "# Browser steps\n\nTyped, pasted and shown text, and pictures, were not kept.\n"
      "\n1. Open 127.0.0.1\n\n2. Click the button \"Save\"\n\n3. Click a link\n\n4. Click\n\n5. Click\n"
      "\n6. Type (text not kept)\n\n7. Press Enter\n";
  // Polled because element names may arrive after the stop. The link keeps its role but not its
  // e-mail name, and the clicks on the paragraph and the search field show neither.
  EXPECT_TRUE(test::eventually([&] { return f.markdown() == want; }, 10s)) << f.markdown();
  // These two would also pass on an empty draft; the comparison above is what proves there is one.
  EXPECT_EQ(f.markdown().find("blue"), std::string::npos);
  EXPECT_EQ(f.markdown().find("example.com"), std::string::npos);
}

}  // namespace
}  // namespace tarn::browser
