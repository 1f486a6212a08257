#pragma once
// The description of the IPC surface the UI's typed bindings are written
// from: every command of the command list and every typed event, with the
// named types they mention. Made from the lists alone; reads nothing.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_entry.hpp"
#include "ipc/event_entry.hpp"
#include "ipc/type_catalogue.hpp"

namespace tarn::ipc {

struct ArgumentDescription {
  std::string_view name;  // snake_case; the UI sends it under the camelCase form
  TypeDescriptor type;
};

struct CommandDescription {
  std::string_view name;
  std::string doc;  // in the catalogue's form (ipc/doc_text.hpp)
  bool is_async = true;
  std::vector<ArgumentDescription> arguments;
  std::optional<TypeDescriptor> result;  // none for a command that answers nothing and cannot fail
};

struct EventDescription {
  std::string_view name;   // the wire name, "terminal-created"
  TypeDescriptor payload;  // always a named type
};

struct Catalogue {
  TypeCatalogue types;
  std::vector<CommandDescription> commands;
  std::vector<EventDescription> events;
};

/// Every command of the command list in catalogue order, registering each
/// named type an argument or a result mentions into `types`.
std::vector<CommandDescription> export_command_bindings(std::span<const CommandEntry* const> commands,
                                                        TypeCatalogue& types);
/// Every event of the event list, registering each payload type into `types`.
std::vector<EventDescription> export_event_bindings(std::span<const EventEntry> events, TypeCatalogue& types);
/// The commands, then the events, over one type catalogue.
Catalogue build_catalogue(std::span<const CommandEntry* const> commands, std::span<const EventEntry> events);

}  // namespace tarn::ipc
