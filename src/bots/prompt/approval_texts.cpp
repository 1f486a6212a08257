/*
 * Builds the Portuguese messages that tell a bot about an approval, each ending with the call to
 * resume its task.
 */
#include "bots/prompt/approval_texts.hpp"

namespace tarn::bots::prompt {

std::string commands_granted_text(const std::vector<std::string>& patterns) {
  std::string joined;
  for (const std::string& pattern : patterns) {
    // No comma goes in while nothing is joined yet: `git *` and `ls` become `git *, ls`.
    if (!joined.empty()) joined += ", ";
    joined += pattern;
  }
  return "A pessoa liberou estes comandos para você: " + joined + ". Retome a tarefa de onde parou.";
}

std::string project_access_text(std::string_view project_name, bool already_granted) {
  const std::string name(project_name);
  if (already_granted) {
    return "Seu acesso a " + name + " já permite ler o contexto e coordenar workers. Retome a tarefa de onde parou.";
  }
  return "A pessoa aprovou seu acesso a " + name +
         " para ler o contexto e coordenar workers. Retome a tarefa de onde parou.";
}

}  // namespace tarn::bots::prompt
