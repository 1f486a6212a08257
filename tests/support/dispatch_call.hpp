#pragma once
// Test helper: one command through the dispatcher, as the UI sends it, and
// its reply; a reply that does not come within the limit fails the test.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "ipc/dispatcher.hpp"

namespace test_support {

/// The command as sent from the window labelled `window`.
inline tarn::ipc::InvokeReply dispatch_call_from(tarn::ipc::Dispatcher& dispatcher, const std::string& window,
                                                 const std::string& command, const std::string& args,
                                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<tarn::ipc::InvokeReply>>();
  auto future = promise->get_future();
  tarn::ipc::Resolver resolver = [promise](tarn::ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
  EXPECT_TRUE(dispatcher.invoke(tarn::ipc::Invoke{command, args, window}, resolver)) << command;
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer from " << command;
    return {};
  }
  return future.get();
}

inline tarn::ipc::InvokeReply dispatch_call(tarn::ipc::Dispatcher& dispatcher, const std::string& command,
                                            const std::string& args,
                                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  return dispatch_call_from(dispatcher, "main", command, args, limit);
}

/// The reply of a command expected to succeed, read as JSON.
inline tarn_core::json::Value dispatch_ok(tarn::ipc::Dispatcher& dispatcher, const std::string& command,
                                          const std::string& args) {
  auto reply = dispatch_call(dispatcher, command, args);
  EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
  return tarn_core::json::parse(reply.json).value_or(tarn_core::json::Value());
}

/// The failure of a command expected to fail: its plain sentence, or the
/// JSON of an error record.
inline std::string dispatch_failure(tarn::ipc::Dispatcher& dispatcher, const std::string& command,
                                    const std::string& args) {
  auto reply = dispatch_call(dispatcher, command, args);
  EXPECT_FALSE(reply.ok) << command << ": " << reply.json;
  auto text = tarn_core::json::parse(reply.json);
  return text && text->as_string() ? *text->as_string() : reply.json;
}

}  // namespace test_support
