#pragma once
// Test helper: tests/fakes/github/fake_broker.py, the HTTPS stand-in for the
// Tarn GitHub broker, running for the life of the object. While it lives, this
// test build trusts the authority it made and the broker variable names it.

#include <string>
#include <string_view>

#include "support/https_fake.hpp"

namespace test_support {

class BrokerFake : public HttpsFake {
 public:
  // The values the fake hands out and wants back (each of the broker token form).
  static constexpr std::string_view kAttempt = "attempt-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  static constexpr std::string_view kProof = "proof-ppppppppppppppppppppppppppppppppppppp";
  static constexpr std::string_view kCode = "code-cccccccccccccccccccccccccccccccccccccc";
  static constexpr std::string_view kSession = "session-sssssssssssssssssssssssssssssssssss";
  static constexpr std::string_view kGrant = "grant-ggggggggggggggggggggggggggggggggggggg";
  // The pull request it knows: octo/tarn (installation 7, repository 42) number 12.
  static constexpr std::string_view kHead = "1111111111111111111111111111111111111111";
  static constexpr std::string_view kBase = "2222222222222222222222222222222222222222";

  BrokerFake() : HttpsFake("github/fake_broker.py", "broker-fake") {
    point("TARN_OFFICIAL_GITHUB_BROKER_URL", base());
  }

  /// Where the broker's paths lie: the origin and "/api/github/".
  std::string base() const { return origin() + "/api/github/"; }

  /// `endpoint` ("pull", "summary", ...) answers as `answer` (a JSON object
  /// text, see the fake) until the script is set again; "{}" clears it.
  bool script(const std::string& answers) const { return set("{\"script\":" + answers + "}"); }
};

}  // namespace test_support
