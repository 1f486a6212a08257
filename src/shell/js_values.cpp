/*
 * Turns members of a page's call object into C++ strings by way of JSON text, releasing the
 * JavaScript member whatever its shape turns out to be. The warm-up makes one throwaway context
 * and value and keeps neither.
 */
#include "shell/js_values.hpp"

#include "core/json.hpp"

namespace tarn::shell {

std::string string_property(JSCValue* value, const char* name) {
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::string out;
  if (jsc_value_is_string(property)) {
    // Through JSON: the C string of jsc_value_to_string ends at the first NUL.
    char* json = jsc_value_to_json(property, 0);
    if (json != nullptr) {
      if (auto parsed = tarn_core::json::parse(json); parsed && parsed->as_string()) out = *parsed->as_string();
      g_free(json);
    }
  }
  g_object_unref(property);
  return out;
}

std::optional<std::string> args_property(JSCValue* value) {
  JSCValue* args = jsc_value_object_get_property(value, "args");
  // Stays nullopt for a number, a string, an array (an object to JavaScriptCore too, hence its own
  // test) and an object that yields no JSON text.
  std::optional<std::string> out;
  if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
    out = "{}";
  } else if (jsc_value_is_object(args) && !jsc_value_is_array(args)) {
    char* json = jsc_value_to_json(args, 0);
    if (json != nullptr) {
      out = json;
      g_free(json);
    }
  }
  g_object_unref(args);
  return out;
}

void warm_script_engine() {
  g_idle_add(
      [](gpointer) -> gboolean {
        JSCContext* context = jsc_context_new();
        JSCValue* value = jsc_value_new_from_json(context, "{\"command\":\"\",\"args\":{}}");
        g_object_unref(value);
        g_object_unref(context);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace tarn::shell
