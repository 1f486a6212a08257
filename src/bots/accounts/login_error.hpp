#pragma once
// The failure of every step of the ChatGPT sign-in and of the session's use,
// with the sentence the user sees in the status or in a bot's answer.

#include <optional>
#include <string>

namespace tarn::bots::chatgpt_login {

struct LoginError {
  enum class Kind {
    Refused,
    TimedOut,
    Cancelled,
    NoClientId,
    OtherAccount,
    PlanNotEnabled,
    NotSignedIn,
    Busy,
    CodeRejected,
    SessionGone,
    RefreshTooSoon,
    NoCredentials,
    IdToken,  // text: the check's reason
    Network,  // text: what did not complete
    Local,    // text: the local failure
    OAuth,    // status and code
  };
  Kind kind = Kind::Local;
  std::string text;  // IdToken, Network, Local
  long status = 0;   // OAuth
  std::optional<std::string> code;  // OAuth

  static LoginError of(Kind kind) { return LoginError{.kind = kind}; }
  static LoginError with_text(Kind kind, std::string text) { return LoginError{.kind = kind, .text = std::move(text)}; }
  static LoginError oauth(long status, std::optional<std::string> code) {
    return LoginError{.kind = Kind::OAuth, .status = status, .code = std::move(code)};
  }

  /// The sentence shown for it.
  std::string message() const;
};

}  // namespace tarn::bots::chatgpt_login
