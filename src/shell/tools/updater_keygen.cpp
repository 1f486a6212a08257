// Makes a fresh updater signing key pair in minisign's formats. The secret key
// (unencrypted) goes to the path given, which must not exist and must lie
// outside the repository; the public key, its Base64 for the shell
// configuration and a check signature for the test are printed.
// Usage: updater_keygen <secret-key-path>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater_key.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

std::string base64(const Bytes& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: updater_keygen <secret-key-path>\n");
    return 2;
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "updater_keygen: libsodium could not start\n");
    return 1;
  }
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  randombytes_buf(key_id.data(), key_id.size());
  crypto_sign_keypair(public_key.data(), secret_key.data());

  // minisign shows the key id as a little-endian 64-bit number.
  std::uint64_t id_number = 0;
  for (int i = 7; i >= 0; --i) {
    id_number = (id_number << 8) | key_id[static_cast<std::size_t>(i)];
  }
  char id_hex[17];
  std::snprintf(id_hex, sizeof id_hex, "%016" PRIX64, id_number);

  Bytes public_blob;
  append(public_blob, "Ed");
  public_blob.insert(public_blob.end(), key_id.begin(), key_id.end());
  public_blob.insert(public_blob.end(), public_key.begin(), public_key.end());
  const std::string public_file =
      std::string("untrusted comment: minisign public key ") + id_hex + "\n" + base64(public_blob) + "\n";

  // Secret key: algorithms "Ed", no KDF, "B2" checksum; zero salt and limits
  // (unused without a KDF); key id, secret key, BLAKE2b-256 checksum.
  Bytes checked;
  append(checked, "Ed");
  checked.insert(checked.end(), key_id.begin(), key_id.end());
  checked.insert(checked.end(), secret_key.begin(), secret_key.end());
  std::array<unsigned char, 32> checksum{};
  crypto_generichash(checksum.data(), checksum.size(), checked.data(), checked.size(), nullptr, 0);
  Bytes secret_blob;
  append(secret_blob, "Ed");
  secret_blob.push_back(0);
  secret_blob.push_back(0);
  append(secret_blob, "B2");
  secret_blob.insert(secret_blob.end(), 32 + 8 + 8, 0);
  secret_blob.insert(secret_blob.end(), key_id.begin(), key_id.end());
  secret_blob.insert(secret_blob.end(), secret_key.begin(), secret_key.end());
  secret_blob.insert(secret_blob.end(), checksum.begin(), checksum.end());
  const std::string secret_file =
      "untrusted comment: minisign secret key (unencrypted)\n" + base64(secret_blob) + "\n";

  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || write(fd, secret_file.data(), secret_file.size()) != static_cast<ssize_t>(secret_file.size()) ||
      close(fd) != 0) {
    std::perror("updater_keygen: writing the secret key");
    return 1;
  }

  const std::string_view message = tarn::shell::kUpdaterKeyCheckMessage;
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key.data());
  std::string signature_hex(signature.size() * 2 + 1, '\0');
  sodium_bin2hex(signature_hex.data(), signature_hex.size(), signature.data(), signature.size());
  signature_hex.resize(signature.size() * 2);
  sodium_memzero(secret_key.data(), secret_key.size());

  std::printf("secret key written to %s (keep it out of the repository)\n\n", argv[1]);
  std::printf("public key file:\n%s\n", public_file.c_str());
  std::printf("pubkey for the shell configuration:\n%s\n\n",
              base64(Bytes(public_file.begin(), public_file.end())).c_str());
  std::printf("check signature:\n%s\n", signature_hex.c_str());
  return 0;
}
