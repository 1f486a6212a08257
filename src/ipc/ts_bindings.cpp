#include "ipc/ts_bindings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "ipc/call_support.hpp"
#include "ipc/doc_text.hpp"

namespace tarn::ipc {
namespace {

using Form = TypeDescriptor::Form;

class Writer {
 public:
  explicit Writer(const Catalogue& catalogue) : catalogue_(catalogue) {}

  std::expected<std::string, std::string> run() {
    for (const TypeEntry& entry : catalogue_.types.entries()) {
      auto [it, fresh] = names_.emplace(entry.name, entry.identity());
      if (!fresh) {
        return std::unexpected(fmt::format("{} and {} would both be the TypeScript type {}", it->second,
                                           entry.identity(), entry.name));
      }
    }
    header();
    for (const TypeEntry& entry : catalogue_.types.entries()) {
      type_entry(entry);
    }
    commands();
    events();
    return out_;
  }

 private:
  void header() {
    bool wrapped = std::ranges::any_of(catalogue_.commands, [](const CommandDescription& c) {
      return c.result && c.result->form == Form::Result;
    });
    out_ +=
        "// Generated from the backend's command list by tarn_ui_bindings; scripts/build writes it\n"
        "// again. Do not edit: change the command, record or event in the backend instead.\n";
    out_ += "import { invoke } from \"./bridge\";\n";
    out_ += "import { eventEntry } from \"./event_entry\";\n";
    out_ += wrapped ? "import { wrapResult, type Result } from \"./result\";\n\n"
                    : "import type { Result } from \"./result\";\n\n";
    out_ += "export { invoke };\nexport type { Result };\n\n";
    out_ +=
        "/** An output channel the page opened. A command receives it as its token: \"__CHANNEL__:\" and its id. */\n"
        "export interface Channel<T> {\n"
        "  readonly token: string;\n"
        "  /** The message type, for the type checker only. */\n"
        "  readonly __message?: T;\n"
        "}\n";
  }

  static void doc(std::string& out, std::string_view text, std::string_view indent) {
    if (text.empty()) {
      return;
    }
    const std::string lines = catalogue_doc(text);
    std::string safe;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      safe += lines[i];
      if (lines[i] == '*' && i + 1 < lines.size() && lines[i + 1] == '/') {
        safe += '\\';
      }
    }
    // Each line now holds the space after the comment marker.
    if (safe.find('\n') == std::string::npos) {
      out += fmt::format("{}/**{} */\n", indent, safe);
      return;
    }
    out += fmt::format("{}/**\n", indent);
    std::size_t start = 0;
    while (start <= safe.size()) {
      auto end = safe.find('\n', start);
      std::string_view line = std::string_view(safe).substr(start, end == std::string::npos ? end : end - start);
      out += fmt::format("{} *{}\n", indent, line);
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
    out += fmt::format("{} */\n", indent);
  }

  std::string ts(const TypeDescriptor& t) const {
    switch (t.form) {
      case Form::Primitive:
        if (t.name == "json") return "unknown";
        return t.name == "string" ? "string" : t.name == "bool" ? "boolean" : "number";
      case Form::Optional:
        return ts(t.parameters[0]) + " | null";
      case Form::List: {
        std::string element = ts(t.parameters[0]);
        return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
      }
      case Form::Map: {
        const TypeDescriptor& key = t.parameters[0];
        if (key.form == Form::Named) {
          return fmt::format("Partial<Record<{}, {}>>", ts(key), ts(t.parameters[1]));
        }
        return fmt::format("Record<string, {}>", ts(t.parameters[1]));
      }
      case Form::Nothing:
        return "null";
      case Form::Result:
        return fmt::format("Result<{}, {}>", ts(t.parameters[0]), ts(t.parameters[1]));
      case Form::Channel:
        return fmt::format("Channel<{}>", ts(t.parameters[0]));
      case Form::Named: {
        const TypeEntry* entry = catalogue_.types.find(t.name);
        return entry ? entry->name : t.name.substr(t.name.rfind(':') + 1);
      }
      case Form::Tuple: {
        std::string out = "[";
        for (std::size_t i = 0; i < t.parameters.size(); ++i) {
          out += (i ? ", " : "") + ts(t.parameters[i]);
        }
        return out + "]";
      }
    }
    return "unknown";
  }

  std::string members(const std::vector<FieldEntry>& fields, std::string_view indent) const {
    std::string out;
    for (const FieldEntry& field : fields) {
      doc(out, field.doc, indent);
      // A member left out when it has no value is never written as null.
      const bool left_out = field.may_be_absent && field.type.form == Form::Optional;
      out += fmt::format("{}{}{}: {};\n", indent, field.key, field.may_be_absent ? "?" : "",
                         ts(left_out ? field.type.parameters[0] : field.type));
    }
    return out;
  }

  static std::string quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

  // One alternative of a union, in its JSON form.
  std::string alternative(const TypeEntry& entry, const VariantEntry& v) const {
    using tarn_core::json::UnionForm;
    const bool unit = v.fields.empty();
    const bool tuple = !unit && v.fields.front().name.empty();
    const std::string body = unit ? "" : tuple ? ts(v.fields.front().type) : "{\n" + members(v.fields, "    ") + "  }";
    const std::string_view tag = entry.tagging.tag;
    switch (entry.tagging.form) {
      case UnionForm::Internal:
        if (unit) {
          return fmt::format("{{ {}: {} }}", tag, quoted(v.key));
        }
        if (tuple) {
          return fmt::format("({{ {}: {} }} & {})", tag, quoted(v.key), body);
        }
        return fmt::format("{{\n    {}: {};\n{}  }}", tag, quoted(v.key), members(v.fields, "    "));
      case UnionForm::Adjacent:
        if (unit) {
          return fmt::format("{{ {}: {} }}", tag, quoted(v.key));
        }
        return fmt::format("{{ {}: {}; {}: {} }}", tag, quoted(v.key), entry.tagging.content, body);
      case UnionForm::External:
        return unit ? quoted(v.key) : fmt::format("{{ {}: {} }}", quoted(v.key), body);
      case UnionForm::Untagged:
        return unit ? "null" : body;
    }
    return "never";
  }

  void type_entry(const TypeEntry& entry) {
    out_ += "\n";
    doc(out_, entry.doc, "");
    switch (entry.kind) {
      case TypeKind::Record:
        if (entry.fields.empty()) {
          out_ += fmt::format("export type {} = Record<string, never>;\n", entry.name);
        } else {
          out_ += fmt::format("export interface {} {{\n{}}}\n", entry.name, members(entry.fields, "  "));
        }
        break;
      case TypeKind::Newtype:
        out_ += fmt::format("export type {} = {};\n", entry.name, ts(entry.inner.front()));
        break;
      case TypeKind::Enumeration:
      case TypeKind::Union: {
        const bool documented = std::ranges::any_of(entry.variants, [](const VariantEntry& v) { return !v.doc.empty(); });
        std::vector<std::string> alternatives;
        std::size_t width = 0;
        for (const VariantEntry& v : entry.variants) {
          alternatives.push_back(entry.kind == TypeKind::Enumeration ? quoted(v.key) : alternative(entry, v));
          width += alternatives.back().size() + 3;
        }
        if (alternatives.empty()) {
          out_ += fmt::format("export type {} = never;\n", entry.name);
        } else if (!documented && entry.kind == TypeKind::Enumeration && width < 90) {
          std::string joined;
          for (const std::string& a : alternatives) {
            joined += (joined.empty() ? "" : " | ") + a;
          }
          out_ += fmt::format("export type {} = {};\n", entry.name, joined);
        } else {
          out_ += fmt::format("export type {} =\n", entry.name);
          for (std::size_t i = 0; i < alternatives.size(); ++i) {
            doc(out_, entry.variants[i].doc, "  ");
            out_ += fmt::format("  | {}{}\n", alternatives[i], i + 1 == alternatives.size() ? ";" : "");
          }
        }
        break;
      }
    }
  }

  void commands() {
    out_ += "\n/** One function per backend command, in the order of the command list. */\nexport const commands = {\n";
    for (const CommandDescription& command : catalogue_.commands) {
      doc(out_, command.doc, "  ");
      std::string parameters;
      std::string payload;
      for (const ArgumentDescription& argument : command.arguments) {
        const std::string name = binding_name(argument.name);
        parameters += fmt::format("{}{}: {}", parameters.empty() ? "" : ", ", name, ts(argument.type));
        const std::string value = argument.type.form == Form::Channel ? name + ".token" : name;
        payload += fmt::format("{}{}", payload.empty() ? "" : ", ", value == name ? name : name + ": " + value);
      }
      const std::string args = payload.empty() ? "{}" : "{ " + payload + " }";
      const std::string call = fmt::format("\"{}\", {}", command.name, args);
      std::string answer;
      std::string body;
      if (!command.result) {
        answer = "void";
        body = fmt::format("invoke<void>({})", call);
      } else if (command.result->form == Form::Result) {
        answer = ts(*command.result);
        body = fmt::format("wrapResult(invoke<{}>({}))", ts(command.result->parameters[0]), call);
      } else {
        answer = ts(*command.result);
        body = fmt::format("invoke<{}>({})", answer, call);
      }
      out_ += fmt::format("  {}: ({}): Promise<{}> =>\n    {},\n", binding_name(command.name), parameters, answer, body);
    }
    out_ += "};\n";
    calls();
  }

  // The wire form of every call, so that a fake backend reads the keys the
  // real one does.
  void calls() {
    out_ += "\n/** Every command call as the backend receives it: the name and the payload, by its keys. */\n";
    out_ += catalogue_.commands.empty() ? "export type CommandCall = never;\n" : "export type CommandCall =\n";
    for (std::size_t i = 0; i < catalogue_.commands.size(); ++i) {
      const CommandDescription& command = catalogue_.commands[i];
      std::string payload;
      for (const ArgumentDescription& argument : command.arguments) {
        const std::string type = argument.type.form == Form::Channel ? "string" : ts(argument.type);
        payload += fmt::format("{}{}: {}", payload.empty() ? "" : "; ", binding_name(argument.name), type);
      }
      out_ += fmt::format("  | [command: \"{}\", args: {}]{}\n", command.name,
                          payload.empty() ? "Record<string, never>" : "{ " + payload + " }",
                          i + 1 == catalogue_.commands.size() ? ";" : "");
    }
  }

  void events() {
    std::map<std::string, const EventDescription*> sorted;
    for (const EventDescription& event : catalogue_.events) {
      sorted.emplace(binding_name(event.name), &event);
    }
    out_ += "\n/** One entry per typed event, by binding name. */\nexport const events = {\n";
    for (const auto& [binding, event] : sorted) {
      out_ += fmt::format("  {}: eventEntry<{}>(\"{}\"),\n", binding, ts(event->payload), event->name);
    }
    out_ += "};\n";
  }

  const Catalogue& catalogue_;
  std::map<std::string, std::string> names_;
  std::string out_;
};

}  // namespace

std::string binding_name(std::string_view name) {
  std::string snake(name);
  std::ranges::replace(snake, '-', '_');
  return camel_case(snake);
}

std::expected<std::string, std::string> write_ts_bindings(const Catalogue& catalogue) {
  return Writer(catalogue).run();
}

}  // namespace tarn::ipc
