#include "base/url.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {
namespace {

struct Parsed {
  const char* input;
  const char* href;
  const char* host;  // nullptr: no host
  std::optional<std::uint16_t> port;
  const char* path;
};

// Written from the URL Standard's parsing and serialising rules.
const Parsed kParsed[] = {
    // Schemes, case and default ports.
    {"http://example.com", "http://example.com/", "example.com", {}, "/"},
    {"HTTP://EXAMPLE.COM:80/A", "http://example.com/A", "example.com", {}, "/A"},
    {"https://example.com:443", "https://example.com/", "example.com", {}, "/"},
    {"https://example.com:8443/x", "https://example.com:8443/x", "example.com", 8443, "/x"},
    {"http://h:0080/", "http://h/", "h", {}, "/"},
    {"http://h:/", "http://h/", "h", {}, "/"},
    {"http://h:443/", "http://h:443/", "h", 443, "/"},
    {"ws://h:80", "ws://h/", "h", {}, "/"},
    {"wss://h:443/s", "wss://h/s", "h", {}, "/s"},
    {"ws://h:443/", "ws://h:443/", "h", 443, "/"},
    {"ftp://h:21/f", "ftp://h/f", "h", {}, "/f"},
    {"http://h:65535", "http://h:65535/", "h", 65535, "/"},
    // Slashes a special scheme does without, or has too many of.
    {"http:example.com", "http://example.com/", "example.com", {}, "/"},
    {"http:///example.com/", "http://example.com/", "example.com", {}, "/"},
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", {}, "/a/b"},
    // Hosts: lower case, percent-decoded.
    {"http://ExAmPlE.CoM", "http://example.com/", "example.com", {}, "/"},
    {"http://%65xample.com/", "http://example.com/", "example.com", {}, "/"},
    // Hosts in other scripts: mapped, then punycode; non-transitional, so the
    // sharp s stays.
    {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de", {}, "/"},
    {"http://%C3%BC.de/", "http://xn--tda.de/", "xn--tda.de", {}, "/"},
    {"http://B\xC3\x9C" "CHER.DE/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de", {}, "/"},
    {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/", "xn--fa-hia.de", {}, "/"},
    {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/", "ex.com", {}, "/"},
    {"http://1.2.3.4a/", "http://1.2.3.4a/", "1.2.3.4a", {}, "/"},
    // IPv4: hex, octal, fewer than four parts, one number, a final dot.
    {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
    {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
    {"http://2130706433", "http://127.0.0.1/", "127.0.0.1", {}, "/"},
    {"http://192.168.257", "http://192.168.1.1/", "192.168.1.1", {}, "/"},
    {"http://10.0x10000", "http://10.1.0.0/", "10.1.0.0", {}, "/"},
    {"http://1.2.3.4./", "http://1.2.3.4/", "1.2.3.4", {}, "/"},
    {"http://0x/", "http://0.0.0.0/", "0.0.0.0", {}, "/"},
    {"http://4294967295", "http://255.255.255.255/", "255.255.255.255", {}, "/"},
    {"http://0XFF.0.0.00/", "http://255.0.0.0/", "255.0.0.0", {}, "/"},
    // IPv6: compression of the first longest run of zeros, lower-case hex, IPv4 tail.
    {"http://[::1]/", "http://[::1]/", "[::1]", {}, "/"},
    {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/", "[::1]", 8080, "/"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", {}, "/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", {}, "/"},
    {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/", "[1:0:2:3:4:5:6:7]", {}, "/"},
    {"http://[1::]/", "http://[1::]/", "[1::]", {}, "/"},
    {"http://[::]/", "http://[::]/", "[::]", {}, "/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", {}, "/"},
    {"http://[0001:0db8::0a]/", "http://[1:db8::a]/", "[1:db8::a]", {}, "/"},
    // User info is percent-encoded; an empty password is dropped.
    {"http://us er:pa:ss@h/", "http://us%20er:pa%3Ass@h/", "h", {}, "/"},
    {"http://a@b@h/", "http://a%40b@h/", "h", {}, "/"},
    {"http://:pw@h/", "http://:pw@h/", "h", {}, "/"},
    {"http://u:@h/", "http://u@h/", "h", {}, "/"},
    // Paths: dot segments, percent-encoding, tabs and newlines dropped.
    {"http://h/a/./b/../c", "http://h/a/c", "h", {}, "/a/c"},
    {"http://h/a/%2e%2E/b", "http://h/b", "h", {}, "/b"},
    {"http://h/../../x", "http://h/x", "h", {}, "/x"},
    {"http://h/a/..", "http://h/", "h", {}, "/"},
    {"http://h/a/b/.", "http://h/a/b/", "h", {}, "/a/b/"},
    {"http://h/\xC3\xA4 b", "http://h/%C3%A4%20b", "h", {}, "/%C3%A4%20b"},
    {"http://h/{x}`^|%41", "http://h/%7Bx%7D%60%5E|%41", "h", {}, "/%7Bx%7D%60%5E|%41"},
    {" \thttp://h/a\nb\r\n ", "http://h/ab", "h", {}, "/ab"},
    {"http://h/\xFF", "http://h/%EF%BF%BD", "h", {}, "/%EF%BF%BD"},
    // Query and fragment, each with its own set.
    {"http://h/?b c'd\"#e f`<", "http://h/?b%20c%27d%22#e%20f%60%3C", "h", {}, "/"},
    {"http://h?a#b#c", "http://h/?a#b#c", "h", {}, "/"},
    {"foo://h/?'", "foo://h/?'", "h", {}, "/"},
    // Other schemes: opaque hosts and paths, kept as written.
    {"about:blank", "about:blank", nullptr, {}, "blank"},
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com", nullptr, {}, "Someone@Example.com"},
    {"javascript:alert(1)", "javascript:alert(1)", nullptr, {}, "alert(1)"},
    {"foo://ExAmple:8080/x", "foo://ExAmple:8080/x", "ExAmple", 8080, "/x"},
    {"foo://[::1]/", "foo://[::1]/", "[::1]", {}, "/"},
    {"foo:///x", "foo:///x", "", {}, "/x"},
    {"foo:/a/..//b", "foo:/.//b", nullptr, {}, "//b"},
    {"foo://h/a/..", "foo://h/", "h", {}, "/"},
    {"file:///ab:/..", "file:///", "", {}, "/"},
    // Files: an empty host, localhost dropped, drive letters kept.
    {"file:///home/u/a.txt", "file:///home/u/a.txt", "", {}, "/home/u/a.txt"},
    {"file://localhost/etc", "file:///etc", "", {}, "/etc"},
    {"file://Server/share", "file://server/share", "server", {}, "/share"},
    {"file:c:\\a", "file:///c:/a", "", {}, "/c:/a"},
    {"file:///C|/x/../..", "file:///C:/", "", {}, "/C:/"},
};

TEST(Url, ParsesAndWritesAddresses) {
  for (const Parsed& c : kParsed) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << url_error_message(url.error());
    EXPECT_EQ(url->href(), c.href);
    if (c.host) EXPECT_EQ(url->host, std::optional<std::string>(c.host));
    else EXPECT_EQ(url->host, std::nullopt);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->pathname(), c.path);
    // The written form is a fixed point.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *url);
  }
}

struct Refused {
  const char* input;
  UrlError error;
};

const Refused kRefused[] = {
    {"", UrlError::NoScheme},
    {"example.com", UrlError::NoScheme},
    {"/path", UrlError::NoScheme},
    {"1http://h/", UrlError::NoScheme},
    {"ht tp://h/", UrlError::NoScheme},
    {"http://", UrlError::NoHost},
    {"https:///", UrlError::NoHost},
    {"http://user@/", UrlError::NoHost},
    {"http://:80/", UrlError::NoHost},
    {"http://h:65536/", UrlError::InvalidPort},
    {"http://h:99999999999999999999/", UrlError::InvalidPort},
    {"http://h:8a/", UrlError::InvalidPort},
    {"foo://h:70000/", UrlError::InvalidPort},
    {"http://exa mple.com/", UrlError::InvalidHost},
    {"http://exa<mple.com/", UrlError::InvalidHost},
    {"http://ex%00ample/", UrlError::InvalidHost},
    {"http://a%25b/", UrlError::InvalidHost},
    {"http://h^/", UrlError::InvalidHost},
    {"foo://a<b/", UrlError::InvalidHost},
    {"http://\xE2\x80\x8D.de/", UrlError::InvalidHost},   // a joiner with nothing to join
    {"http://xn--a\xC3\xBC.de/", UrlError::InvalidHost},   // a punycode label with other letters
    {"http://4294967296/", UrlError::InvalidIpv4},
    {"http://1.2.3.256/", UrlError::InvalidIpv4},
    {"http://256.1.1.1/", UrlError::InvalidIpv4},
    {"http://1.2.3.4.5/", UrlError::InvalidIpv4},
    {"http://1.2.3.08/", UrlError::InvalidIpv4},
    {"http://1..2/", UrlError::InvalidIpv4},
    {"http://foo.0x/", UrlError::InvalidIpv4},
    {"http://foo.09/", UrlError::InvalidIpv4},
    {"http://1.2.65536/", UrlError::InvalidIpv4},
    {"http://[::1/", UrlError::InvalidIpv6},
    {"http://[]/", UrlError::InvalidIpv6},
    {"http://[1:::2]/", UrlError::InvalidIpv6},
    {"http://[1::2::3]/", UrlError::InvalidIpv6},
    {"http://[1:2:3:4:5:6:7:8:9]/", UrlError::InvalidIpv6},
    {"http://[1:2:3:4:5:6:7]/", UrlError::InvalidIpv6},
    {"http://[:1]/", UrlError::InvalidIpv6},
    {"http://[1:]/", UrlError::InvalidIpv6},
    {"http://[12345::]/", UrlError::InvalidIpv6},
    {"http://[g::]/", UrlError::InvalidIpv6},
    {"http://[::1.2.3]/", UrlError::InvalidIpv6},
    {"http://[::1.2.3.04]/", UrlError::InvalidIpv6},
    {"http://[::1.2.3.256]/", UrlError::InvalidIpv6},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", UrlError::InvalidIpv6},
};

TEST(Url, RefusesWhatIsNoAbsoluteAddress) {
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), c.error) << url_error_message(url.error());
  }
}

}  // namespace
}  // namespace tarn

TEST(PercentDecode, EscapesAreBytesAndOnlyAFormsPlusIsASpace) {
  struct Case {
    std::string_view text;
    bool plus_is_space;
    std::string_view decoded;
  };
  for (const Case& c : std::initializer_list<Case>{{"a%20b+c", false, "a b+c"},
                                                    {"a%20b+c", true, "a b c"},
                                                    {"%4a%4A", false, "JJ"},
                                                    {"100%", true, "100%"},
                                                    {"%2", false, "%2"},
                                                    {"%zz%41", false, "%zzA"},
                                                    {"%00end", false, std::string_view("\0end", 4)}}) {
    EXPECT_EQ(tarn::percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;
  }
}
