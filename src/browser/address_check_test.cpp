/*
 * Runs check_address over two tables, one of texts with the exact address expected and one of
 * texts that must all give the same error and message. A new case needs only a new row.
 */
#include "browser/address_check.hpp"

#include <gtest/gtest.h>

namespace tarn::browser {
namespace {

struct Accepted {
  const char* text;
  const char* address;
};

const Accepted kAccepted[] = {
    {"about:blank", "about:blank"},
    {"  about:blank \t", "about:blank"},
    {"localhost", "http://localhost/"},
    {"localhost:3000/app?x=1", "http://localhost:3000/app?x=1"},
    {"127.0.0.1:8000", "http://127.0.0.1:8000/"},
    {"[::1]:5173", "http://[::1]:5173/"},
    {"[::1]", "http://[::1]/"},
    {"example.com", "https://example.com/"},
    {"Example.COM/Path?q=a'b#f", "https://example.com/Path?q=a%27b#f"},
    {"intranet/index.html", "https://intranet/index.html"},
    {"intranet?v=1.2", "https://intranet/?v=1.2"},
    {"HTTPS://Example.com", "https://example.com/"},
    {"HTTP://LOCALHOST:80", "http://localhost/"},
    {"https://example.com:443/a/../b", "https://example.com/b"},
    {"http://0x7f.1:8080", "http://127.0.0.1:8080/"},
    {"\xE2\x80\x83" "example.com\xE3\x80\x80", "https://example.com/"},  // em space, ideographic space
    {"\xC2\xA0" "localhost\xC2\x85", "http://localhost/"},
};

TEST(AddressCheck, AcceptsWebAddressesInTheirNormalForm) {
  for (const Accepted& c : kAccepted) {
    SCOPED_TRACE(c.text);
    auto address = check_address(c.text);
    // An ASSERT leaves the whole test, so rows after a failing one are not run; the trace names
    // the row.
    ASSERT_TRUE(address) << address.error().detail;
    EXPECT_EQ(*address, c.address);
  }
}

const char* const kRefused[] = {
    "",
    "   ",
    "\xE3\x80\x80",
    "foo bar.com",
    "example.com/a b",
    "example.com\xC2\xA0/x",
    "example.com\xE2\x80\xA8/x",
    "intranet",
    "about:blank#top",
    "https://",
    "http://user@/",
    "ftp://example.com/",
    "file:///etc/passwd",
    "ws://example.com/",
    "javascript:alert(document.cookie)",
    "data:text/html,hi",
    "https://example.com:99999/",
    "https://[::1/",
    "example.com:port",
};

TEST(AddressCheck, RefusesAllElse) {
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    auto address = check_address(text);
    ASSERT_FALSE(address) << *address;
    EXPECT_EQ(address.error(), BrowserError{BrowserError::Kind::InvalidAddress});
    EXPECT_EQ(browser_error_message(address.error()), "enter an http or https address");
  }
}

}  // namespace
}  // namespace tarn::browser
