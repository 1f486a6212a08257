/*
 * Carries a PNG from a project checkout into the running turn of a direct chat. A call is checked
 * from the cheap to the costly: argument shape, registered project, the bot's grant, thread
 * protection, and only then the worktrees and the file. The grant is read again just before
 * publishing, and publish_turn_image has the last word on whether the turn may take an image.
 * Every failure comes back as a text for the model.
 */
#include "bots/tools/attach_image_tool.hpp"

#include <algorithm>
#include <vector>

#include "bots/store/bot_settings_file.hpp"
#include "bots/tools/png_attachment.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

ToolOutcome fail(std::string_view text) { return std::unexpected(std::string(text)); }

ToolOutcome attach_image(BotChat& chat, RegisteredRepos& repos, const BotToolService& service,
                         const BotToolContext& context, const json::Value& arguments) {
  auto ask = json::from_value<ImageAttachment>(arguments);
  if (!ask) return fail("Informe projectId e path; worktree é opcional.");
  const std::vector<RegisteredProject> projects = repos.all_projects();
  // An unregistered id is told apart from a registered project the bot was not granted, which gets
  // its own text below.
  if (std::ranges::none_of(projects, [&](const RegisteredProject& p) { return p.id == ask->project_id; })) {
    return fail("Use o id exato de um projeto registrado no Tarn.");
  }
  auto granted = bot_may_use_project(service.bots_root(), context.bot_id, ask->project_id);
  if (!granted) return std::unexpected(std::move(granted.error()));
  if (!*granted) return fail("Este projeto não foi liberado para o bot.");
  // Protection is checked before any project file is opened; a failure to find out also ends the
  // call.
  auto confidential = chat.thread_is_confidential(context.bot_id, context.owner_id);
  if (!confidential) return std::unexpected(std::move(confidential.error()));
  if (*confidential) return fail("Não é possível anexar arquivos de projeto em uma conversa protegida.");

  auto checkouts = repos.project_worktrees(ask->project_id);
  if (!checkouts) return std::unexpected(std::move(checkouts.error()));
  // Stays empty when all checkouts are on SSH hosts; attach_png then has no folder to search.
  std::vector<std::filesystem::path> folders;
  for (const ProjectCheckout& checkout : *checkouts) {
    // A checkout on an SSH host names a folder of that host, not of this machine.
    if (!checkout.host_id) folders.emplace_back(checkout.path);
  }
  auto png = attach_png(folders, ask->path, ask->worktree, kAttachedPngBytes);
  if (!png) return std::unexpected(std::move(png.error()));

  // This must stay after attach_png, because the first answer may be out of date once the file has
  // been read.
  granted = bot_may_use_project(service.bots_root(), context.bot_id, ask->project_id);
  if (!granted) return std::unexpected(std::move(granted.error()));
  if (!*granted) return fail("O acesso ao projeto foi revogado.");
  auto published =
      chat.publish_turn_image(context.bot_id, context.owner_id, png->name, "image/png", std::move(png->bytes));
  if (!published) return std::unexpected(std::move(published.error()));
  return std::string("Anexei a imagem PNG a este chat.");
}

}  // namespace

// An error means the grants could not be loaded, false that they were loaded without this id.
// Callers must keep the two apart.
std::expected<bool, std::string> bot_may_use_project(const std::filesystem::path& bots_root, const std::string& bot_id,
                                                     const std::string& project_id) {
  auto grants = load_bot(bots_root, bot_id);
  if (!grants) return std::unexpected(std::move(grants.error()));
  return std::ranges::any_of(*grants, [&](const Grant& grant) { return grant.id == project_id; });
}

void register_attach_image_tool(BotToolService& service, std::shared_ptr<BotChat> chat,
                                std::shared_ptr<RegisteredRepos> repos) {
  // The second value is the text run_bot_tool answers outside a direct chat, before the body runs.
  // The lambda owns both shared pointers, so the chat and the projects live as long as the entry
  // does.
  service.add_tool({"bot_attach_image", std::string("Imagens só podem ser anexadas no chat direto."),
                    [chat = std::move(chat), repos = std::move(repos)](
                        const BotToolService& tools, const BotToolContext& context, const json::Value& arguments) {
                      return attach_image(*chat, *repos, tools, context, arguments);
                    }});
}

}  // namespace tarn::bots::tools
