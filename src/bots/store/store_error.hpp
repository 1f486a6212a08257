#pragma once
// The failures of a bot's conversation files, with the texts the person sees.

#include <string>

namespace tarn::bots {

struct StoreError {
  enum class Kind {
    Folder,        // the bot's folder or a file in it
    Database,      // SQLite
    Unreadable,    // a stored message or the older conversation file does not parse
    NewerVersion,  // a conversation file of a newer program
    Position,      // a page cursor or message that is not (or no longer) shown
    NoThread,
    TitleTooLong,
    InvalidNote,  // a memory note or topic that breaks the memory's rules
    NoBot,
  };
  Kind kind = Kind::Folder;
  std::string detail;

  /// The English sentence for the person.
  std::string message() const;
};

/// Shorthands for the failures above.
StoreError store_folder_error(std::string detail);
StoreError store_database_error(std::string detail);

}  // namespace tarn::bots
