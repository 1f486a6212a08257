#pragma once
// Reading the members of a page's call object (a JavaScriptCore value).

#include <jsc/jsc.h>

#include <optional>
#include <string>

namespace tarn::shell {

/// The text of the string member `name`, every character kept (a NUL too, so a
/// name never matches what it only begins with); empty when it is no string.
std::string string_property(JSCValue* value, const char* name);

/// The member "args" as JSON object text: "{}" when it is absent or null,
/// nullopt when it is no object (an array included).
std::optional<std::string> args_property(JSCValue* value);

/// Starts JavaScriptCore in this process once the main loop is idle. The
/// page's first call otherwise waits for it on the main thread (tens of
/// milliseconds), at the moment the first screen needs its answers.
void warm_script_engine();

}  // namespace tarn::shell
