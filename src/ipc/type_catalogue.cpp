/*
 * Collects named types by walking a descriptor depth first, and supplies the helpers that work out
 * an entry's name and rename rule while it is being made. add and find share entries_, kept in
 * order of first meeting, and index_, which maps a qualified name to a position in it. Entries are
 * only appended, so a recorded position stays right.
 */
#include "ipc/type_catalogue.hpp"

#include <cctype>

#include "ipc/call_support.hpp"
#include "ipc/doc_text.hpp"

namespace tarn::ipc {
namespace {

std::string lower_all(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The dispatcher's key rule, with a first capital lowered for variant names:
// "worktree_path" -> "worktreePath"; "AllowTask" -> "allowTask".
std::string camel_name(std::string_view name) {
  std::string out = camel_case(name);
  if (!out.empty()) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

template <typename Named>
std::string rule_of(std::span<const Named> items) {
  bool kept = true;
  bool camel = true;
  bool lower = true;
  for (const Named& item : items) {
    if (item.name.empty()) {
      return {};
    }
    kept = kept && item.key == item.name;
    camel = camel && item.key == camel_name(item.name);
    lower = lower && item.key == lower_all(item.name);
  }
  if (kept || items.empty()) {
    return {};
  }
  // Tested before lowercase because a single word fits both: "Light" with the key "light" reports
  // camelCase, while "DarkBlue" with the key "darkblue" reports lowercase.
  if (camel) {
    return "camelCase";
  }
  return lower ? "lowercase" : "";
}

void put_docs_in_catalogue_form(std::vector<FieldEntry>& fields) {
  for (FieldEntry& field : fields) {
    field.doc = catalogue_doc(field.doc);
  }
}

void put_docs_in_catalogue_form(TypeEntry& entry) {
  entry.doc = catalogue_doc(entry.doc);
  put_docs_in_catalogue_form(entry.fields);
  for (VariantEntry& variant : entry.variants) {
    variant.doc = catalogue_doc(variant.doc);
    put_docs_in_catalogue_form(variant.fields);
  }
}

}  // namespace

std::string rename_rule(std::span<const FieldEntry> fields) { return rule_of(fields); }
std::string rename_rule(std::span<const VariantEntry> variants) { return rule_of(variants); }

void set_identity(TypeEntry& entry, std::string_view qualified) {
  const auto last = qualified.rfind("::");
  if (last == std::string_view::npos) {
    entry.name = std::string(qualified);
    return;
  }
  entry.module_path = std::string(qualified.substr(0, last));
  entry.name = std::string(qualified.substr(last + 2));
}

void TypeCatalogue::add(const TypeDescriptor& type) {
  for (const TypeDescriptor& parameter : type.parameters) {
    add(parameter);
  }
  if (type.form != TypeDescriptor::Form::Named || type.entry == nullptr || index_.contains(type.name)) {
    return;
  }
  // Stored before its members are visited, so a record that mentions itself ends.
  index_.emplace(type.name, entries_.size());
  entries_.push_back(type.entry());
  put_docs_in_catalogue_form(entries_.back());
  // A copy, because the calls below may append to entries_ and move its elements, which would
  // leave a reference dangling.
  const TypeEntry entry = entries_.back();
  for (const FieldEntry& field : entry.fields) {
    add(field.type);
  }
  // An alternative's members are visited but not the alternative itself: a union holding Circle
  // adds no entry for Circle unless something else mentions it.
  for (const VariantEntry& variant : entry.variants) {
    for (const FieldEntry& field : variant.fields) {
      add(field.type);
    }
  }
  for (const TypeDescriptor& inner : entry.inner) {
    add(inner);
  }
}

// The pointer leads into the vector, so a later add that stores a type can invalidate it.
const TypeEntry* TypeCatalogue::find(std::string_view identity) const {
  auto it = index_.find(identity);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

}  // namespace tarn::ipc
