/*
 * Pins the full wording of the approval messages, so a changed word or separator fails here.
 */
#include "bots/prompt/approval_texts.hpp"

#include <gtest/gtest.h>

namespace tarn::bots::prompt {
namespace {

// Two patterns bring out the comma between them; the project text is checked for both values of
// `already_granted`, which choose different sentences.
TEST(ApprovalTexts, TellTheBotWhatWasGrantedAndToGoOn) {
  EXPECT_EQ(commands_granted_text({"git *", "minha-cli status"}),
            "A pessoa liberou estes comandos para você: git *, minha-cli status. Retome a tarefa de onde parou.");
  EXPECT_EQ(project_access_text("Loja", false),
            "A pessoa aprovou seu acesso a Loja para ler o contexto e coordenar workers. Retome a tarefa de onde "
            "parou.");
  EXPECT_EQ(project_access_text("Loja", true),
            "Seu acesso a Loja já permite ler o contexto e coordenar workers. Retome a tarefa de onde parou.");
}

}  // namespace
}  // namespace tarn::bots::prompt
