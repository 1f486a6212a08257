#pragma once
// The English sentences for what ChatGPT answers instead of a reply: its
// error codes, the HTTP statuses of an error answer, and the request id that
// helps the person report one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_exchange.hpp"

namespace tarn::bots::chatgpt_engine {

/// The most bytes of an error answer's body that are read.
inline constexpr std::size_t kErrorBodyLimit = 8192;

/// The sentence for an error: a known `code` decides first; otherwise, from
/// an HTTP answer, its `status`; otherwise the generic sentence.
std::string map_usage_error(std::optional<std::string_view> code, bool from_http, long status);

/// The answer's "x-request-id" when it is "req_" and ASCII letters, digits
/// and "_", at most 96 bytes; none otherwise.
std::optional<std::string> kept_request_id(const http::Head& head);

/// Nothing for a status of 200 to 299; else the sentence for the answer,
/// with " (HTTP {status}, request {id})" after it (the request part only
/// with a kept id). `error_body` is at most the first 8 KiB of the body.
std::optional<std::string> check_response_status(const http::Head& head, std::string_view error_body);

}  // namespace tarn::bots::chatgpt_engine
