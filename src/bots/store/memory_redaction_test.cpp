#include "bots/store/memory_redaction.hpp"

#include <gtest/gtest.h>

namespace tarn::bots {
namespace {

struct RedactionCase {
  const char* what;
  std::string in;
  std::string out;
};

std::string chars(std::size_t n, char c = 'a') { return std::string(n, c); }

TEST(MemoryRedaction, ReplacesSecretsAndKeepsEverythingElse) {
  const std::string letters40 = chars(40, 'x');
  const std::string mixed40 = chars(39, 'x') + "7";
  const std::string token16 = "abcdefghijklmnop";
  const RedactionCase cases[] = {
      {"a labelled value keeps its label", "minha senha: hunter2 ", "minha senha: «redacted 7 chars»"},
      {"space before the colon and an equals sign", "API_KEY = abc def", "API_KEY = «redacted 7 chars»"},
      {"an already redacted value stays", "senha: «redacted 7 chars»", "senha: «redacted 7 chars»"},
      {"a keyword without a value stays", "the password is long", "the password is long"},
      {"the value counts characters, not bytes", "senha: ção", "senha: «redacted 3 chars»"},
      {"a bearer token after one space", "Authorization: Bearer " + token16,
       "Authorization: Bearer «redacted 16 chars»"},
      {"two spaces break the bearer rule", "Authorization: Bearer  " + token16, "Authorization: Bearer  " + token16},
      {"a short bearer token stays", "Bearer abcdefghijklmno", "Bearer abcdefghijklmno"},
      {"forty letters only stay", "id " + letters40, "id " + letters40},
      {"forty with a digit go", "id " + mixed40, "id «redacted 40 chars»"},
      {"quotes and punctuation around a token stay", "(\"" + mixed40 + "\"),", "(\"«redacted 40 chars»\"),"},
      {"a GitHub token", "use ghp_" + chars(16, 'Z') + " now", "use «redacted 20 chars» now"},
      {"a short OpenAI-like word stays", "sk-" + chars(16), "sk-" + chars(16)},
      {"an OpenAI key", "sk-" + chars(17), "«redacted 20 chars»"},
      {"a Slack token", "xoxb-" + chars(15, '1'), "«redacted 20 chars»"},
      {"an AWS key id", "AKIA" + chars(12, 'Q'), "«redacted 16 chars»"},
      {"prefixes are case-sensitive", "akia" + chars(12, 'q'), "akia" + chars(12, 'q')},
      {"a Google key", "AIza" + chars(26, 'b'), "«redacted 30 chars»"},
      {"a web token", "eyJ" + chars(27, 'c'), "«redacted 30 chars»"},
      {"line ends are kept, carriage returns dropped", "a\r\nsenha=x\r\nb", "a\nsenha=«redacted 1 chars»\nb"},
      {"a one-line key block", "-----BEGIN PRIVATE KEY----- abc -----END PRIVATE KEY-----", "«redacted 57 chars»"},
      {"a key block over three lines",
       "before\n-----BEGIN RSA PRIVATE KEY-----\n" + chars(64, 'M') + "\n-----END RSA PRIVATE KEY-----\nafter",
       "before\n«redacted 127 chars»\nafter"},
      {"a key block left open runs to the end", "-----BEGIN EC PRIVATE KEY-----\nabc", "«redacted 35 chars»"},
      {"a public key is not a secret", "-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
  };
  for (const RedactionCase& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.what;
}

TEST(MemoryRedaction, CountsAKeyBlockAsItsCharactersAndOnePerLine) {
  const std::string block = "-----BEGIN PRIVATE KEY--------\n" + chars(64, 'k') + "\n" + "-----END PRIVATE KEY--------";
  ASSERT_EQ(block.substr(0, block.find('\n')).size(), 30u);
  EXPECT_EQ(redact_secrets(block), "«redacted 125 chars»");
}

}  // namespace
}  // namespace tarn::bots
