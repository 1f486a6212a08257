// Any token text against a fixed published key set: only the one token that
// key signed for this client, unexpired, with this nonce, is accepted; every
// other text, a changed copy of it included, is refused with a reason.
//
// The key's private half signed the seeds once and was not kept: no text the
// fuzzer builds can carry a signature of it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bots/accounts/chatgpt_records.hpp"
#include "bots/accounts/id_token_check.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace login = tarn::bots::chatgpt_login;

namespace {

constexpr std::string_view kModulus =
    "ogyFDDKPLaYLDcuf5neBl2_jclF1q1Ouc5e-5O-VlO5beKXSnEjm9UloAIZyyzS8M-7UGu-WCVro_CtaLlPW5jmxUTahTQcPD1mJ"
    "gLrvKGKWun24uUUh9vLMrqsXlt-YdxaEV5-SV0d77U0Z0IiX_5RYHZ7H12A5-80hETOgN89YnRgHRFIlyNe8LPetOvGvUAmMTwja"
    "CNV5KU05U_RqF33XVCogqVAl40M4VcX-BxectoHdUqeZf4zhHd8DkdJmlkvinBwpkWUxN8PQQGfLMOAJ9HFqLniLHETyc-DdW_8S"
    "2JD7qRF0q6xUbzizyLQlGf6h_8PCynl6eULdy__EoQ";
constexpr std::string_view kClientId = "tarn-fuzz-client";
constexpr std::string_view kNonce = "n-0S6_WzA2Mj";
constexpr std::int64_t kNow = 1893456000;

// The seed "valid": for kClientId with kNonce, expiring long after kNow.
constexpr std::string_view kValidToken =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6ImZ1enota2V5LTEiLCJ0eXAiOiJKV1QifQ.eyJpc3MiOiJodHRwczovL2F1dGgub3BlbmFpL"
    "mNvbSIsImF1ZCI6WyJ0YXJuLWZ1enotY2xpZW50Iiwib3RoZXIiXSwic3ViIjoidXNlci1mdXp6LTEiLCJlbWFpbCI6ImZ1enpAZ"
    "XhhbXBsZS5jb20iLCJub25jZSI6Im4tMFM2X1d6QTJNaiIsImlhdCI6MTg5MzQ1MjQwMCwiZXhwIjo0MTAyNDQ0ODAwfQ.emEGSZ"
    "XezNus3WHam-sdY9lxIpMkRh2xD78kbDxAlbF8N1Jt61PXGOdeOzi_llyaC3YzolbG1qFPEovdySDUK5fTQ8gKJE25XX0qdg0hYj"
    "9EQ0BO40mz4lJobnmb9imlcadrnxPAywwcfC4ok-NdEyzofZcqRFJJdI64m0N_m7wH1pXi44hZsUmHE2nOmAQ919YpLezilkrSCY"
    "ApUsBeOLQGlT0xdRq5j2_FId2ltp71cWE4QM9vrGEtclLUCRFqNDWzY1gFRPPSRi5Y1AKrQdO5S5o0PsorRp8_sx6X1oacEmKtn8"
    "LFHwEkQK_w1jovmnrcIJHlzNvOCB-KwoxaGg";

const login::Jwks& published_keys() {
  static const login::Jwks keys = [] {
    // The sign-in service's origin as built in, whatever the environment says.
    ::unsetenv("TARN_TEST_CHATGPT_AUTH_ORIGIN");
    login::Jwks set;
    set.keys.push_back({.kty = "EC", .kid = "fuzz-key-1", .n = std::nullopt, .e = std::nullopt});
    set.keys.push_back({.kty = "RSA", .kid = "fuzz-key-1", .n = std::string(kModulus), .e = "AQAB"});
    set.keys.push_back({.kty = "RSA", .kid = "fuzz-key-bare", .n = std::nullopt, .e = std::nullopt});
    return set;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const auto& keys = published_keys();
  const auto identity = login::check_id_token(token, keys, kClientId, kNonce, kNow);
  const auto refreshed = login::check_refreshed_id_token(token, keys, kClientId, kNow);
  if (token == kValidToken) {
    check(identity && identity->subject == "user-fuzz-1" && identity->email == "fuzz@example.com",
          "the one signed token is accepted with its account");
    check(refreshed.has_value(), "the one signed token is accepted as a refreshed one");
  } else {
    check(!identity, "no token but the signed one is accepted");
    check(!refreshed, "no token but the signed one is accepted as a refreshed one");
    check(!identity.error().empty(), "a refused token has a reason");
  }
  return 0;
}
