#pragma once
// Test helper: tests/fakes/chatgpt/fake_chatgpt.py, the HTTPS stand-in for the
// ChatGPT account service and the OpenAI interface, running for the life of
// the object. While it lives, this test build trusts the authority it made
// and its fixed service addresses lead to the fake.

#include "support/https_fake.hpp"

namespace test_support {

class ChatGptFake : public HttpsFake {
 public:
  ChatGptFake() : HttpsFake("chatgpt/fake_chatgpt.py", "chatgpt-fake") {
    point("TARN_TEST_CHATGPT_AUTH_ORIGIN", origin());
    point("TARN_TEST_OPENAI_API_BASE", origin() + "/v1");
  }
};

}  // namespace test_support
