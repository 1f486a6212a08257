/*
 * Checks the text handling behind the updater, with no download: filling endpoint templates,
 * choosing platform keys, and parsing and ordering release versions.
 */
#include "updates/updater.hpp"

#include <gtest/gtest.h>

#include "updates/release_version.hpp"

namespace tarn::updates {
namespace {

TEST(Updater, EndpointAddressFillsEveryPlaceholderForm) {
  EXPECT_EQ(endpoint_address("https://u.example/api/update/{{target}}/{{arch}}/{{current_version}}?channel=stable",
                             "0.9.18", "appimage"),
            "https://u.example/api/update/linux/x86_64/0.9.18?channel=stable");
  // Placeholders also count when their braces are percent-encoded, and filled-in values are
  // encoded themselves: "+" becomes %2B and the byte 0x7f becomes %7F.
  EXPECT_EQ(endpoint_address("https://u.example/%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.0.0+b\x7f",
                             "appimage"),
            "https://u.example/appimage/1.0.0%2Bb%7F");
  EXPECT_EQ(platform_keys("appimage"), (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  // An unknown bundle type adds no key of its own, leaving just the general one.
  EXPECT_EQ(platform_keys("unknown"), (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Updater, VersionsOrderBySemanticPrecedence) {
  // Numeric identifiers compare as numbers, so beta.2 precedes beta.11. Build metadata counts too:
  // +1 precedes +2.
  const struct {
    const char* older;
    const char* newer;
  } ordered[] = {
      {"0.9.18", "0.9.19"},         {"0.9.18", "0.10.0"},         {"0.9.18", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},     {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-rc.1", "1.0.0"}, {"1.0.0+1", "1.0.0+2"},
  };
  for (const auto& c : ordered) {
    auto a = parse_release_version(c.older);
    auto b = parse_release_version(c.newer);
    // Stops here on a failed parse, since the comparisons below dereference both results.
    ASSERT_TRUE(a && b) << c.older << " " << c.newer;
    EXPECT_EQ(compare_release_versions(*a, *b), std::strong_ordering::less) << c.older << " < " << c.newer;
    EXPECT_EQ(compare_release_versions(*b, *a), std::strong_ordering::greater) << c.newer << " > " << c.older;
  }
  // Repeated leading "v"s are dropped from the kept text.
  EXPECT_EQ(parse_release_version("vv1.2.3")->text, "1.2.3");
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "one.two.three", ""}) {
    EXPECT_FALSE(parse_release_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarn::updates
