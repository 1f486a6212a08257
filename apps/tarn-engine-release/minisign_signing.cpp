/*
 * Builds and reads key and signature text, Base64 lines under comment lines, with libsodium doing
 * the cryptography. The writers gather raw fields in a Bytes buffer through append, in the fixed
 * order the format needs, and encode it with base64. Reading a secret key goes the other way:
 * second_line decodes, the length and header are checked, and key_checksum confirms the content.
 * The functions keep no state of their own; a SigningKey carries the key id and both keys between
 * them.
 */
#include "minisign_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tarn::engine_release {

namespace {

using Bytes = std::vector<unsigned char>;

// A 32-byte salt and two 8-byte limits, 48 bytes in all; writer and reader of the secret key share
// this so their offsets agree.
constexpr std::size_t kSaltAndLimits = 32 + 8 + 8;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

template <std::size_t N>
void append(Bytes& out, const std::array<unsigned char, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

void start_sodium() {
  // sodium_init returns 1 when it has already run, so repeated calls are harmless and only a
  // negative result aborts.
  if (sodium_init() < 0) std::abort();
}

/// BLAKE2b-256 over algorithm, key id and secret key, as the secret-key file keeps it.
std::array<unsigned char, 32> key_checksum(const SigningKey& key) {
  Bytes checked;
  append(checked, "Ed");
  append(checked, key.key_id);
  append(checked, key.secret_key);
  std::array<unsigned char, 32> sum{};
  crypto_generichash(sum.data(), sum.size(), checked.data(), checked.size(), nullptr, 0);
  // This buffer held a second copy of the secret key, and sodium_memzero is a wipe the optimiser
  // does not drop.
  sodium_memzero(checked.data(), checked.size());
  return sum;
}

/// The second line of a two-line file, decoded.
std::expected<Bytes, std::string> second_line(std::string_view text) {
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos) return std::unexpected("the key file has no key line");
  std::string_view line = text.substr(first_end + 1);
  // Without a closing newline find gives npos, and substr then keeps the whole rest of the text.
  line = line.substr(0, line.find('\n'));
  // Decoded bytes never outnumber the Base64 characters, so the line's length is room enough: 56
  // characters give 42 bytes, and the later resize trims the rest.
  Bytes out(line.size());
  std::size_t length = 0;
  // With no ignore list and no end pointer, a stray character, even a carriage return, makes
  // decoding fail.
  if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected("the key line is not base64");
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

SigningKey make_signing_key() {
  start_sodium();
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string public_key_file(const SigningKey& key) {
  Bytes blob;
  append(blob, "Ed");
  append(blob, key.key_id);
  append(blob, key.public_key);
  return "untrusted comment: minisign public key\n" + base64(text_of(blob)) + "\n";
}

std::string secret_key_file(const SigningKey& key) {
  // Algorithm "Ed", no key derivation, checksum "B2"; salt and limits are
  // unused without derivation and stay zero.
  Bytes blob;
  append(blob, "Ed");
  // Pushed singly, because a literal turned into a string_view would end at its first zero byte.
  blob.push_back(0);
  blob.push_back(0);
  append(blob, "B2");
  blob.insert(blob.end(), kSaltAndLimits, 0);
  append(blob, key.key_id);
  append(blob, key.secret_key);
  append(blob, key_checksum(key));
  std::string file = "untrusted comment: minisign secret key (unencrypted)\n" + base64(text_of(blob)) + "\n";
  sodium_memzero(blob.data(), blob.size());
  return file;
}

std::expected<SigningKey, std::string> read_secret_key_file(std::string_view text) {
  auto blob = second_line(text);
  if (!blob) return std::unexpected(blob.error());
  // 6 + 48 + 8 + 64 + 32 = 158 bytes, with the key id at offset 54, the secret key at 62 and the
  // checksum at 126. The exact match keeps the copies below inside the blob.
  const std::size_t size = 6 + kSaltAndLimits + 8 + 64 + 32;
  if (blob->size() != size) return std::unexpected("the secret key has the wrong length");
  const std::string_view head(reinterpret_cast<const char*>(blob->data()), 6);
  // The explicit length 6 keeps the two zero bytes in the comparison.
  if (head != std::string_view("Ed\0\0B2", 6)) return std::unexpected("the secret key is encrypted or not Ed25519");
  SigningKey key;
  auto at = blob->begin() + 6 + static_cast<std::ptrdiff_t>(kSaltAndLimits);
  std::copy_n(at, key.key_id.size(), key.key_id.begin());
  at += static_cast<std::ptrdiff_t>(key.key_id.size());
  std::copy_n(at, key.secret_key.size(), key.secret_key.begin());
  at += static_cast<std::ptrdiff_t>(key.secret_key.size());
  std::array<unsigned char, 32> stored{};
  std::copy_n(at, stored.size(), stored.begin());
  sodium_memzero(blob->data(), blob->size());
  start_sodium();
  if (stored != key_checksum(key)) return std::unexpected("the secret key's checksum does not match");
  // The file has no separate public key field; libsodium takes it from the secret key.
  crypto_sign_ed25519_sk_to_pk(key.public_key.data(), key.secret_key.data());
  return key;
}

std::string signature_file(const SigningKey& key, std::string_view message, std::string_view trusted_comment) {
  start_sodium();
  // The 64-byte digest is what gets signed, not the message; "ED" below marks that, where the key
  // files carry "Ed".
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, digest, sizeof digest, key.secret_key.data());
  Bytes global_message;
  // The raw 64 signature bytes come first, then the comment without its "trusted comment: " prefix
  // or newline.
  append(global_message, signature);
  append(global_message, trusted_comment);
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.secret_key.data());
  Bytes line;
  append(line, "ED");
  append(line, key.key_id);
  append(line, signature);
  return "untrusted comment: signature from minisign secret key\n" + base64(text_of(line)) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

}  // namespace tarn::engine_release
