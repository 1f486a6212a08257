#pragma once
// Signing in minisign's formats with libsodium: key pairs, their files, and
// prehashed signatures with a trusted comment. Used to publish development
// engine releases; the shipped key is never made or read here.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tarn::engine_release {

struct SigningKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
};

/// Standard Base64 with "=" padding.
std::string base64(std::string_view bytes);

/// A fresh key pair with a random key id.
SigningKey make_signing_key();
/// The public-key file: a comment line and the key line.
std::string public_key_file(const SigningKey& key);
/// The secret-key file, unencrypted (no key derivation), with its checksum.
std::string secret_key_file(const SigningKey& key);
/// Reads a file written by secret_key_file; an encrypted or damaged one is refused.
std::expected<SigningKey, std::string> read_secret_key_file(std::string_view text);
/// The signature file for `message`: a prehashed signature, the trusted
/// comment and the global signature over both.
std::string signature_file(const SigningKey& key, std::string_view message, std::string_view trusted_comment);

}  // namespace tarn::engine_release
