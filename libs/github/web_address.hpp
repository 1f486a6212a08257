#pragma once
// A web address as the desktop's URL parser read it, browser rules. The
// connector only reads addresses; the desktop hands in its one parser so the
// library needs nothing of it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_github {

struct WebAddress {
  std::string href;  // the whole address in its normal form
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when it is the scheme's default
  std::string pathname;  // "/a/b", or the opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
};

/// An absolute address, or none when `text` is not one.
using ParseAddress = std::function<std::optional<WebAddress>(std::string_view text)>;

}  // namespace tarn_github
