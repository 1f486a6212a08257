// Makes a fresh updater signing key pair in minisign's formats. The secret key
// (unencrypted) goes to the path given, which must not exist and must lie
// outside the repository; the public key, its Base64 for the shell
// configuration and a check signature for the test are printed.
// Usage: updater_keygen <secret-key-path>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "minisign_signing.hpp"
#include "shell/updater_key.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: updater_keygen <secret-key-path>\n");
    return 2;
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "updater_keygen: libsodium could not start\n");
    return 1;
  }
  namespace release = tarn::engine_release;
  release::SigningKey key = release::make_signing_key();
  const std::string public_file = release::public_key_file(key);
  const std::string secret_file = release::secret_key_file(key);

  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || write(fd, secret_file.data(), secret_file.size()) != static_cast<ssize_t>(secret_file.size()) ||
      close(fd) != 0) {
    std::perror("updater_keygen: writing the secret key");
    return 1;
  }

  const std::string_view message = tarn::shell::kUpdaterKeyCheckMessage;
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret_key.data());
  std::string signature_hex(signature.size() * 2 + 1, '\0');
  sodium_bin2hex(signature_hex.data(), signature_hex.size(), signature.data(), signature.size());
  signature_hex.resize(signature.size() * 2);
  sodium_memzero(key.secret_key.data(), key.secret_key.size());

  std::printf("secret key written to %s (keep it out of the repository)\n\n", argv[1]);
  std::printf("public key file:\n%s\n", public_file.c_str());
  std::printf("pubkey for the shell configuration:\n%s\n\n", release::base64(public_file).c_str());
  std::printf("check signature:\n%s\n", signature_hex.c_str());
  return 0;
}
