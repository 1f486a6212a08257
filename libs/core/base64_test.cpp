/*
 * Checks that the standard decoder accepts one spelling per byte string, and that the URL-safe
 * form round-trips and refuses padding and the other alphabet.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(Base64, StandardDecodingTakesOnlyTheCanonicalSpelling) {
  // "QQ==" and "QR==" both carry the byte 0x41 in their first eight bits; the second leaves 0001
  // in the four spare bits and is refused.
  const struct {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"QQ", std::nullopt},         // padding left out
      {"QQ=", std::nullopt},        // padding cut short
      {"QR==", std::nullopt},       // trailing bits set
      {"Q===", std::nullopt},       // too much padding
      {"QQ==QQ==", std::nullopt},   // padding inside
      {"QU I=", std::nullopt},      // white space
      {"-_-_", std::nullopt},       // the URL alphabet
      {"QU\xc3\xa9", std::nullopt}, // bytes past ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(tarn_core::base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, UrlFormRoundTripsWithoutPadding) {
  // The explicit length keeps the zero byte inside. Five bytes are 40 bits, hence seven
  // characters.
  const std::string bytes("\xfb\xff\xbf\x00\x01", 5);
  EXPECT_EQ(tarn_core::base64url(bytes), "-_-_AAE");
  EXPECT_EQ(tarn_core::base64url_decode("-_-_AAE"), bytes);
  EXPECT_EQ(tarn_core::base64url_decode("-_-_AAE="), std::nullopt);
  EXPECT_EQ(tarn_core::base64url_decode("+/+/"), std::nullopt);
}

}  // namespace
