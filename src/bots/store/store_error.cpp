/*
 * Turns a failure kind into its sentence and builds the two kinds that have a shorthand. Kinds
 * whose sentence ends in a colon append the detail; the others ignore it.
 */
#include "bots/store/store_error.hpp"

#include <utility>

namespace tarn::bots {

std::string StoreError::message() const {
  switch (kind) {
    case Kind::Folder: return "could not read or write the bot's folder: " + detail;
    case Kind::Database: return "could not read or write the conversation database: " + detail;
    case Kind::Unreadable: return "the conversation file cannot be read, so it was left as it is: " + detail;
    case Kind::NewerVersion: return "this conversation was created by a newer version of Tarn";
    case Kind::Position: return "this position is no longer in the conversation";
    case Kind::NoThread: return "there is no thread with that id";
    case Kind::TitleTooLong: return "a thread title has up to 60 characters";
    case Kind::InvalidNote: return "the memory note is not valid: " + detail;
    case Kind::NoBot: return "there is no bot with that id";
  }
  // Each named kind returns above. With no default case, a compiler can warn when a new kind lacks
  // its sentence.
  return detail;
}

StoreError store_folder_error(std::string detail) { return {StoreError::Kind::Folder, std::move(detail)}; }
StoreError store_database_error(std::string detail) { return {StoreError::Kind::Database, std::move(detail)}; }

}  // namespace tarn::bots
