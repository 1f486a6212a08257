/*
 * Asks each command and event for its types and registers them in the type catalogue while the
 * descriptions are written. `build_catalogue` handles commands before events over one `types`, so
 * a type that both mention goes to the same catalogue. Names are kept as views, so the text behind
 * them must outlive the catalogue.
 */
#include "ipc/command_catalogue.hpp"

#include <utility>

#include "ipc/doc_text.hpp"

namespace tarn::ipc {

std::vector<CommandDescription> export_command_bindings(std::span<const CommandEntry* const> commands,
                                                        TypeCatalogue& types) {
  std::vector<CommandDescription> out;
  for (const CommandEntry* entry : commands) {
    CommandDescription command{entry->name, catalogue_doc(entry->doc), entry->is_async(), {}, std::nullopt};
    for (const ArgumentInfo& argument : entry->argument_list()) {
      command.arguments.push_back(ArgumentDescription{argument.name, argument.type()});
      types.add(command.arguments.back().type);
    }
    // An entry without a result function leaves `result` empty and registers no answer type;
    // calling the null pointer would be undefined.
    if (entry->result != nullptr) {
      command.result = entry->result();
      types.add(*command.result);
    }
    out.push_back(std::move(command));
  }
  return out;
}

std::vector<EventDescription> export_event_bindings(std::span<const EventEntry> events, TypeCatalogue& types) {
  std::vector<EventDescription> out;
  for (const EventEntry& event : events) {
    out.push_back(EventDescription{event.name, event.payload()});
    types.add(out.back().payload);
  }
  return out;
}

Catalogue build_catalogue(std::span<const CommandEntry* const> commands, std::span<const EventEntry> events) {
  Catalogue catalogue;
  catalogue.commands = export_command_bindings(commands, catalogue.types);
  catalogue.events = export_event_bindings(events, catalogue.types);
  return catalogue;
}

}  // namespace tarn::ipc
