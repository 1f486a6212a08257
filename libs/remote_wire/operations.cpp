/*
 * Turns request text into a typed operation through the JSON mapping, and looks up the wire name
 * and the replay flag by variant index, so both tables must keep the variant's order.
 */
#include "remote_wire/operations.hpp"

namespace remote_wire {
namespace {

// In catalogue order.
constexpr std::array<bool, kOperationCount> kReplayed = {true, false, false, true, false, false, false, true, false, true, true, true, false, true, true, true, false, false, true, false, false, true, true, true, false, false, false, true, false, true, false, false, true, true, true, false, true, true, true, true, false, true, false};

}  // namespace

std::expected<Operation, std::string> read_operation(std::string_view text) {
  auto op = tarn_core::json::from_json<Operation>(text, {.objects_only = true});
  if (!op) return std::unexpected(std::move(op.error().message));
  return std::move(*op);
}

std::string_view method_name(const Operation& op) {
  return tarn_core::json::Mapping<Operation>::names[op.index()];
}

// The array is sized by kOperationCount, so a list one entry short still compiles and gives the
// last method false.
bool is_replayed(const Operation& op) { return kReplayed[op.index()]; }

}  // namespace remote_wire
