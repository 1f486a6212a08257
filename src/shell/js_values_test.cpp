/*
 * Feeds objects built by a real engine to the member readers and checks the strings that come out,
 * then passes a name read that way to a dispatcher to see that the NUL still counts where commands
 * are matched.
 */
#include "shell/js_values.hpp"

#include <gtest/gtest.h>

#include "app/command_list.hpp"
#include "ipc/dispatcher.hpp"
#include "support/recording_sinks.hpp"

namespace tarn::shell {
namespace {

// A page's call object, made by the real JavaScript engine.
struct PageValue {
  explicit PageValue(const char* script) : context(jsc_context_new()) {
    value = jsc_context_evaluate(context, script, -1);
  }
  ~PageValue() {
    g_object_unref(value);
    g_object_unref(context);
  }
  JSCContext* context;
  JSCValue* value;
};

TEST(JsValues, ACommandNameWithANulNeverMatchesTheNameItBeginsWith) {
  PageValue call(R"(({command: "app_info\u0000", args: {text: "a\u0000b"}}))");
  const std::string name = string_property(call.value, "command");
  // Eight letters and the NUL make 9: the length is given because a string built from the literal
  // alone would end before the NUL.
  EXPECT_EQ(name, std::string("app_info\0", 9));
  EXPECT_EQ(args_property(call.value), R"({"text":"a\u0000b"})");

  test_support::TestApp app;
  ipc::Dispatcher dispatcher(app.handle, command_list());
  ipc::Resolver resolver = [](ipc::InvokeReply) {};
  EXPECT_FALSE(dispatcher.invoke(ipc::Invoke{name, "{}", "main"}, resolver)) << "no command runs";
  // The same dispatcher accepts the bare name, so the refusal above comes from the NUL alone.
  EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{"app_info", "{}", "main"}, resolver));
}

TEST(JsValues, MembersOfTheWrongShape) {
  PageValue call(R"(({command: 5, args: [1]}))");
  EXPECT_EQ(string_property(call.value, "command"), "");
  EXPECT_EQ(args_property(call.value), std::nullopt);
  PageValue bare(R"(({command: "app_info"}))");
  EXPECT_EQ(string_property(bare.value, "command"), "app_info");
  EXPECT_EQ(args_property(bare.value), "{}");
}

}  // namespace
}  // namespace tarn::shell
