/*
 * Checks a signed ID token and draws the user's identity from it. The token is split into its
 * three parts, the header picks a key from the published set, and the signature is verified with
 * OpenSSL before the payload is decoded. The claims are then checked for issuer, audience, time,
 * nonce and subject, and the first check to fail gives its reason as the error.
 */
#include "bots/accounts/id_token_check.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/service_origins.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

// Makes the OpenSSL free function part of the type, so the pointers below release their objects on
// early returns too and need no stored function pointer.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Bignum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;

// Reads the bytes as an unsigned number, most significant byte first, the way a JWK gives n and e:
// 01 00 01 is 65537.
Bignum number(const std::string& bytes) {
  return Bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// RSASSA-PKCS1-v1_5 with SHA-256 under the public key (n, e), a modulus of
// 2,048 to 8,192 bits and an exponent of at least 3.
bool rs256_verifies(const std::string& n, const std::string& e, std::string_view signed_part,
                    const std::string& signature) {
  Bignum modulus = number(n), exponent = number(e);
  if (!modulus || !exponent) return false;
  const int bits = BN_num_bits(modulus.get());
  // Exponents 0, 1 and 2 are refused. The upper limit on the modulus also bounds the work a key
  // can cause.
  if (bits < 2048 || bits > 8192 || BN_cmp(exponent.get(), BN_value_one()) <= 0 || BN_is_word(exponent.get(), 2)) {
    return false;
  }
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get())) {
    return false;
  }
  // The builder refers to the two numbers until this call, so modulus and exponent must live at
  // least this long.
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  KeyContext from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) <= 0 ||
      EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return false;
  }
  // Takes over the key that OpenSSL allocated, so it is freed on the returns below.
  Key key(raw);
  DigestContext digest(EVP_MD_CTX_new());
  // Belongs to the digest context and is freed with it; freeing it here as well would be a double
  // free.
  EVP_PKEY_CTX* verify = nullptr;
  if (!digest || EVP_DigestVerifyInit(digest.get(), &verify, EVP_sha256(), nullptr, key.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) <= 0) {
    return false;
  }
  // Compared with 1 because a failure may be 0 or a negative number, and a negative one would
  // count as true.
  return EVP_DigestVerify(digest.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
}

// The claim may be a single string or a list; in a list, one matching entry is enough.
bool audience_has(const Audience& aud, std::string_view client_id) {
  if (const auto* one = std::get_if<std::string>(&aud)) return *one == client_id;
  const auto& many = std::get<std::vector<std::string>>(aud);
  return std::find(many.begin(), many.end(), client_id) != many.end();
}

// `nbf` is read beside the claims: a token not yet valid is refused.
std::optional<std::int64_t> not_before(const std::string& payload) {
  auto parsed = tarn_core::json::parse(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto* nbf = parsed->as_object()->find("nbf");
  return nbf ? nbf->as_i64() : std::nullopt;
}

}  // namespace

std::expected<Identity, std::string> check_id_token(std::string_view token, const Jwks& keys,
                                                    std::string_view client_id,
                                                    std::optional<std::string_view> expected_nonce,
                                                    std::int64_t now) {
  // Exactly two dots guarantee that first and last differ, which the lengths below rely on. In
  // "aa.bbb.c" they are 2 and 6, so the payload starts at 3 and is 3 long.
  if (std::count(token.begin(), token.end(), '.') != 2) return std::unexpected("not a JWT");
  const std::size_t first = token.find('.');
  const std::size_t last = token.rfind('.');
  const std::string_view header_part = token.substr(0, first);
  const std::string_view payload_part = token.substr(first + 1, last - first - 1);
  const std::string_view signature_part = token.substr(last + 1);

  auto header_bytes = base64url_decode(header_part);
  if (!header_bytes) return std::unexpected("not base64url");
  auto header = tarn_core::json::from_json<Header>(*header_bytes);
  if (!header) return std::unexpected("not JSON");
  // The algorithm is fixed here and not chosen by the token, which rules out "none" and the HMAC
  // kinds.
  if (header->alg != "RS256") return std::unexpected("the signature is not RS256");
  // Must come before the search: an absent key ID would compare equal to that of a key that has
  // none either.
  if (!header->kid) return std::unexpected("no key ID");
  const auto key = std::find_if(keys.keys.begin(), keys.keys.end(),
                                [&](const Jwk& k) { return k.kty == "RSA" && k.kid == header->kid; });
  if (key == keys.keys.end()) return std::unexpected("no published key matches");
  if (!key->n || !key->e) return std::unexpected("the key has no modulus");
  auto n = base64url_decode(*key->n);
  // Decoded if n was; one test below then covers both.
  auto e = n ? base64url_decode(*key->e) : std::nullopt;
  if (!n || !e) return std::unexpected("the key is not base64url");
  auto signature = base64url_decode(signature_part);
  if (!signature) return std::unexpected("the signature is not base64url");
  // The signature covers the encoded header and payload with the dot between them, exactly as
  // received, so the text is passed on undecoded.
  if (!rs256_verifies(*n, *e, token.substr(0, last), *signature)) return std::unexpected("the signature does not match");

  auto payload = base64url_decode(payload_part);
  if (!payload) return std::unexpected("not base64url");
  auto claims = tarn_core::json::from_json<Claims>(*payload);
  if (!claims) return std::unexpected("not JSON");
  if (claims->iss != service::chatgpt_auth_origin()) return std::unexpected("the issuer is not OpenAI");
  if (!audience_has(claims->aud, client_id)) return std::unexpected("the token is for another client");
  // Saturates so that a huge exp cannot overflow into the past. If the skew were 60, an exp of
  // 1000 would pass up to 1059 and be refused from 1060.
  if (now >= saturating_add(claims->exp, kClockSkewSeconds)) return std::unexpected("the token has expired");
  // The skew works the other way here: with the same 60, an nbf of 1000 is accepted from 940 on. A
  // token without nbf skips this check.
  if (auto nbf = not_before(*payload); nbf && saturating_add(now, kClockSkewSeconds) < *nbf) {
    return std::unexpected("the token is not valid yet");
  }
  // Compared when the caller expects a nonce; a token without one then fails, as an empty optional
  // does not equal a value.
  if (expected_nonce && claims->nonce != *expected_nonce) return std::unexpected("the nonce does not match");
  if (claims->sub.empty()) return std::unexpected("no subject");
  return Identity{claims->sub, claims->email};
}

}  // namespace tarn::bots::chatgpt_login
