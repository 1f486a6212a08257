/*
 * Maps each failure kind to one sentence for the user, adding the detail fields only for the kinds
 * that carry them.
 */
#include "bots/accounts/login_error.hpp"

#include <string>

namespace tarn::bots::chatgpt_login {

std::string LoginError::message() const {
  // There is no default case, so a compiler that checks enum switches can point out a new Kind
  // that has no sentence yet.
  switch (kind) {
    case Kind::Refused: return "the sign-in was refused in the browser";
    case Kind::TimedOut: return "the sign-in did not finish in time";
    case Kind::Cancelled: return "the ChatGPT sign-in was cancelled";
    case Kind::NoClientId: return "OpenAI did not issue a client ID for Tarn";
    case Kind::OtherAccount: return "OpenAI answered for another account than the one signed in";
    case Kind::PlanNotEnabled: return "ChatGPT plan use is not enabled for this account";
    case Kind::NotSignedIn: return "sign in with ChatGPT in Settings → Bots & accounts to continue";
    case Kind::Busy: return "finish the ChatGPT connection change first";
    case Kind::CodeRejected: return "ChatGPT did not accept this sign-in code. Start a new sign-in in Settings.";
    case Kind::SessionGone: return "the ChatGPT session expired or was disconnected. Sign in again in Settings.";
    case Kind::RefreshTooSoon: return "the ChatGPT session cannot be refreshed yet. Try again shortly.";
    case Kind::NoCredentials: return "OpenAI did not return usable ChatGPT credentials";
    case Kind::IdToken: return "OpenAI's ID token did not check out: " + text;
    case Kind::Network: return "could not reach OpenAI: " + text;
    case Kind::Local: return "could not finish the sign-in on this computer: " + text;
    // Status 400 with code "invalid_grant" reads "OpenAI answered 400: invalid_grant"; an answer
    // without a code ends in "no error code" instead.
    case Kind::OAuth:
      return "OpenAI answered " + std::to_string(status) + ": " + (code ? *code : std::string("no error code"));
  }
  // Reached only if `kind` holds a value outside the enum; the sentence is then empty.
  return {};
}

}  // namespace tarn::bots::chatgpt_login
