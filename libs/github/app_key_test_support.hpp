#pragma once
// Test helper: a throwaway RSA key made for the run (no private key is kept
// in the tree) and its PEM forms.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

namespace github_test {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline Key make_key(int bits = 2048) { return Key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free); }

enum class KeyForm { Pkcs8, Pkcs1, PublicOnly };

/// The key as PKCS#8 "PRIVATE KEY", PKCS#1 "RSA PRIVATE KEY", or its public half as "PUBLIC KEY".
inline std::string pem_of(EVP_PKEY* key, KeyForm form) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  const int written =
      form == KeyForm::Pkcs8   ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
      : form == KeyForm::Pkcs1 ? PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                               : PEM_write_bio_PUBKEY(bio.get(), key);
  if (written != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace github_test
