#pragma once
// The log target of the ChatGPT sign-in's lines.

#include <string_view>

namespace tarn::bots::chatgpt_login {

inline constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::chatgpt_login";

}  // namespace tarn::bots::chatgpt_login
