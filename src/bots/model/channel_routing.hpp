#pragma once
// The question a channel asks its router when a message names nobody, the
// router's decision, and the interface channel chat holds the router by. The
// router never fails: every doubt is a Skip with its reason.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn::bots {

/// A member bot that may answer.
struct RoutingCandidate {
  std::string id;
  std::string name;
  std::string summary;  // the bot's instructions
  std::optional<std::string> team;
};

/// One earlier message as the router sees it.
struct RoutingLine {
  std::string from;  // "Pessoa", a member's name, or "Bot"
  std::string text;
};

struct RoutingQuestion {
  std::string room;                         // the channel's name
  std::vector<std::string> humans;          // channel chat passes "Pessoa"
  std::vector<RoutingCandidate> candidates;  // in the channel's member order
  std::vector<RoutingLine> history;         // oldest first, error messages left out
  std::string author;                       // the new message's label
  std::string text;                         // the new message
};

namespace routing {

/// The router is not in use: switched off, or no key.
struct Off {};
/// One member answers alone.
struct One {
  std::string bot;
  double probability = 0;
};
/// Every member answers, in the members' order.
struct Everyone {
  double probability = 0;
};
/// The router gave no usable answer; `reason` is one of the fixed texts
/// ("nothing to choose", "not sure", "malformed", "timed out", …).
struct Skip {
  std::string reason;
};

}  // namespace routing

using RoutingDecision = std::variant<routing::Off, routing::One, routing::Everyone, routing::Skip>;

class ChannelRouter {
 public:
  virtual ~ChannelRouter() = default;
  /// Who answers `question`; never fails.
  virtual RoutingDecision decide(const RoutingQuestion& question) = 0;
};

}  // namespace tarn::bots
