/*
 * Tests the link check by table and the opener choice with small shell scripts in place of real
 * programs. Each script appends its arguments to a shared `calls` file, so the file shows which
 * openers ran, in what order and with which arguments. The failures are compared after conversion
 * to IpcError, in the form the command's caller sees.
 */
#include "program/links.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.hpp"

namespace tarn::links {
namespace {

TEST(Links, OpenableLinkCheck) {
  struct Row {
    std::string text;
    bool openable;
  };
  const Row rows[] = {
      {"https://", false},
      {"https://a", true},
      {"https://github.com/o/r/pull/1?x=1#y", true},
      {"http://example.com", false},
      {"mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {" https://example.com", false},
      {"https://example.com/a b", false},
      {"https://example.com\t", false},
      {"https://example.com\n", false},
      {"https://example.com\xC2\xA0", false},       // no-break space
      {"https://example.com/\xE3\x80\x80x", false},  // ideographic space
      {"https://example.com/\x07", false},
      {"https://example.com/\xC2\x85", false},       // U+0085
      {"https://example.com/\x7F", false},
      {"https://b\xC3\xBC" "cher.example/stra\xC3\x9F" "e", true},
      {"https://example.com/\xE2\x80\xA8", false},   // line separator
      {"https://example.com/\xE2\x80\x8B", true},    // zero-width space is no White_Space
      {std::string("https://a\0b", 11), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_openable_link(row.text), row.openable) << row.text;
  }
}

// A fake opener that records its arguments and exits with `code`.
std::string fake_opener(const std::filesystem::path& dir, const std::string& name, int code) {
  auto path = dir / name;
  // Writes one argument per line and appends, so that calls from several openers add up in one
  // file.
  test_support::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (dir / "calls").string() + "\"\nexit " +
                                     std::to_string(code) + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST(Links, FirstOpenerThatStartsDecides) {
  auto dir = test_support::make_temp_dir("openers");
  const std::string missing = (dir / "not-installed").string();
  const std::string ok = fake_opener(dir, "ok-open", 0);
  const std::string failing = fake_opener(dir, "failing-open", 3);

  // These arrays hold views into the strings above, which must stay alive and unchanged while the
  // openers are used.
  const std::string_view missing_argv[] = {missing};
  const std::string_view ok_argv[] = {ok};
  // The fixed argument "open" shows that an opener's own arguments come before the link.
  const std::string_view failing_argv[] = {failing, "open"};

  // The missing program cannot be started, so the second opener gets the link and its exit code 0
  // means success.
  const OpenerArgv skip_to_ok[] = {missing_argv, ok_argv};
  ASSERT_TRUE(open_link_with("https://example.com/a?b=c", skip_to_ok));
  EXPECT_EQ(test_support::read_file(dir / "calls"), "https://example.com/a?b=c\n");

  // Here the first opener starts and exits with 3, which is final although a working one follows.
  const OpenerArgv fail_first[] = {failing_argv, ok_argv};
  auto failed = open_link_with("https://x", fail_first);
  ASSERT_FALSE(failed);
  auto error = error::to_ipc_error(failed.error());
  EXPECT_EQ(error.kind, error::IpcErrorKind::FileSystem);
  EXPECT_EQ(error.message, "could not open the link: " + failing + " exited with status 3");
  EXPECT_EQ(test_support::read_file(dir / "calls"), "https://example.com/a?b=c\nopen\nhttps://x\n")
      << "no opener after the first that started";

  // With no opener left to try, the error names the program that could not be started.
  const OpenerArgv none[] = {missing_argv};
  auto unstarted = open_link_with("https://x", none);
  ASSERT_FALSE(unstarted);
  error = error::to_ipc_error(unstarted.error());
  EXPECT_EQ(error.kind, error::IpcErrorKind::FileSystem);
  EXPECT_TRUE(error.message.starts_with("could not open the link: could not start " + missing)) << error.message;
}

// The opener would succeed if it were run, so the absent `calls` file proves that the link was
// refused before any start.
TEST(Links, RefusedLinkStartsNothing) {
  auto dir = test_support::make_temp_dir("openers");
  const std::string ok = fake_opener(dir, "ok-open", 0);
  const std::string_view ok_argv[] = {ok};
  const OpenerArgv openers[] = {ok_argv};
  auto refused = open_link_with("http://example.com", openers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error::to_ipc_error(refused.error()),
            (error::IpcError{error::IpcErrorKind::InvalidLink, "only https links can be opened"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
}

TEST(Links, NoDesktopOpenerInstalledAnswersFileSystem) {
  // With `PATH` set to an empty directory, neither xdg-open nor gio is found, and the test opens
  // no real browser.
  test_support::ScopedEnv path("PATH", test_support::make_temp_dir("empty-path").c_str());
  auto failed = open_link_blocking("https://example.com");
  ASSERT_FALSE(failed);
  auto error = error::to_ipc_error(failed.error());
  EXPECT_EQ(error.kind, error::IpcErrorKind::FileSystem);
  // Only the start of the message is compared, as the rest depends on which opener failed last and
  // on the system's error text.
  EXPECT_TRUE(error.message.starts_with("could not open the link: ")) << error.message;
}

}  // namespace
}  // namespace tarn::links
