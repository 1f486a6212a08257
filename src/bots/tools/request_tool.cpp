/*
 * Carries a bot's ask for access from raw JSON arguments to a card the person can approve.
 * request_body parses the ask and hands its items to the project builder or the commands builder.
 * A builder ends in a refusal, in a final text when the bot already has the access, or in a
 * prepared request. The last of these goes on to submit_access_request, which stores the card and
 * may announce it. Refusals travel back as error strings, so a failed step ends the call before a
 * card is stored.
 */
#include "bots/tools/request_tool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/command_patterns.hpp"
#include "bots/tools/access_ask.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

// The item between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_item(std::string_view item) { return json::write(json::Value(std::string(item))); }

// Both builders return the same BuiltRequest, so one path serves both kinds. prepared decides the
// outcome: final_text is read when prepared is empty and is ignored otherwise.
ToolOutcome request_body(BotChat& chat, RegisteredRepos& repos, const BotToolService& service,
                         const BotToolContext& context, const json::Value& arguments) {
  auto ask = read_access_ask(arguments);
  if (!ask) return std::unexpected(std::move(ask.error()));
  auto built = ask->kind == AccessAsk::Kind::Commands
                   ? prepare_commands_request(service.bots_root(), context.bot_id, ask->items)
                   : find_project(repos, service.bots_root(), context.bot_id, ask->items);
  if (!built) return std::unexpected(std::move(built.error()));
  if (!built->prepared) return std::move(built->final_text);
  return submit_access_request(chat, context, std::move(*built->prepared), std::move(ask->reason));
}

}  // namespace

std::optional<RegisteredProject> resolve_project(const std::vector<RegisteredProject>& projects,
                                                 std::string_view item) {
  // The blanks around the item are dropped, but the comparison is otherwise exact: " r2 " finds
  // r2, while "Shop" does not find shop.
  const std::string_view wanted = tarn_core::text::trim_unicode(item);
  // Ids are tried over the whole list before names, so a project that is named like another one's
  // id cannot take its place.
  auto by_id = std::ranges::find_if(projects, [&](const RegisteredProject& p) { return p.id == wanted; });
  if (by_id != projects.end()) return *by_id;
  std::optional<RegisteredProject> named;
  for (const RegisteredProject& project : projects) {
    if (project.name != wanted) continue;
    // A second project of the same name makes the name useless as a choice. With r2 and r3 both
    // named twin, "twin" gives nothing and "r2" gives the first of them. The empty result looks
    // the same as no match, so find_project counts the names to tell the two apart.
    if (named) return std::nullopt;
    named = project;
  }
  return named;
}

std::expected<BuiltRequest, std::string> find_project(RegisteredRepos& repos, const std::filesystem::path& root,
                                                      const std::string& bot_id, const std::vector<std::string>& items) {
  // An empty list is refused here too, which is what makes items.front() below valid.
  if (items.size() != 1) {
    return std::unexpected(std::string("Para project, informe um só projeto em items (nome ou id)."));
  }
  const std::string& item = items.front();
  // One copy of the list serves both the lookup and the count after it, so the refusal describes
  // the same projects that were searched.
  const std::vector<RegisteredProject> projects = repos.all_projects();
  const std::optional<RegisteredProject> project = resolve_project(projects, item);
  if (!project) {
    const std::string_view wanted = tarn_core::text::trim_unicode(item);
    if (std::ranges::count_if(projects, [&](const RegisteredProject& p) { return p.name == wanted; }) >= 2) {
      return std::unexpected(fmt::format(
          "Há mais de um projeto com o nome {}. Use bot_list_workspaces e informe o id exato.", quoted_item(item)));
    }
    return std::unexpected(fmt::format(
        "Não há projeto registrado com o nome ou id {}. Use bot_list_workspaces para ver a lista.", quoted_item(item)));
  }
  auto grants = load_bot(root, bot_id);
  if (!grants) return std::unexpected(std::move(grants.error()));
  // Grants are compared by id because names can repeat: access to one twin says nothing about the
  // other.
  if (std::ranges::any_of(*grants, [&](const Grant& grant) { return grant.id == project->id; })) {
    return BuiltRequest{
        .final_text = fmt::format("Você já pode acessar {}: ler o contexto e coordenar workers.", project->name)};
  }
  // The card shows the registered name, not what the bot typed, and repo_id carries the identity.
  // The item " r2 " becomes items {"twin"} with repo_id "r2".
  return BuiltRequest{.prepared = PreparedRequest{
                          .request = AccessRequest{.kind = RequestKind::Project,
                                                   .items = {project->name},
                                                   .repo_id = project->id},
                          .label = "acessar " + project->name}};
}

// The ask is all or nothing: the first pattern that fails its check refuses the whole request,
// even when earlier ones passed.
std::expected<BuiltRequest, std::string> prepare_commands_request(const std::filesystem::path& root,
                                                                  const std::string& bot_id,
                                                                  const std::vector<std::string>& items) {
  auto granted = allowed_patterns(root, bot_id);
  if (!granted) return std::unexpected(std::move(granted.error()));
  std::vector<std::string> taken;
  for (const std::string& item : items) {
    auto pattern = validate_pattern(item);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    // Patterns count as granted by equal text, after validate_pattern has returned its form of the
    // item. A wider granted pattern does not cover a narrower one here: holding "git *" still
    // leaves "git status" to be asked for.
    if (std::ranges::find(*granted, *pattern) != granted->end()) continue;
    // Repeats within the ask are dropped and the first order is kept. With "git status" and "make
    // *" granted, the items "git status", "npm test", "make *", "npm test" leave just "npm test".
    if (std::ranges::find(taken, *pattern) != taken.end()) continue;
    taken.push_back(std::move(*pattern));
  }
  if (taken.empty()) return BuiltRequest{.final_text = "Você já pode rodar esses comandos."};
  // The label has to be built before the next statement moves taken into the request.
  std::string label = fmt::format("rodar {}", fmt::join(taken, ", "));
  return BuiltRequest{
      .prepared = PreparedRequest{.request = AccessRequest{.kind = RequestKind::Commands, .items = std::move(taken)},
                                  .label = std::move(label)}};
}

ToolOutcome submit_access_request(BotChat& chat, const BotToolContext& context, PreparedRequest prepared,
                                  std::string reason) {
  const std::string session = bot_bridge::fmt_bot_session_key(
      {.bot_id = context.bot_id, .owner = context.owner_id, .is_channel = !context.direct_chat()});
  // The request and the reason are moved out here, but the label stays in prepared, since both
  // answers below name the request by it.
  auto stored = chat.store_request(session, std::move(prepared.request), std::move(reason));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // An empty optional inside a successful result means the request is already waiting. It is
  // answered as a success and nothing is announced, so asking again is harmless to the
  // conversation.
  if (!*stored) return fmt::format("O pedido ({}) já está esperando a aprovação da pessoa.", prepared.label);
  const StoredRequest& card = **stored;
  // A card below a reply being written is shown by that reply.
  if (!card.message.request->after_reply) {
    // The hook may be unset, so it is tested before the call. The key uses the thread that came
    // back with the stored card.
    if (const auto& added = chat.message_added_hook()) added(conversation_key(context.bot_id, card.thread), card.message);
  }
  return fmt::format("Pedi à pessoa: {}. Ela aprova no chat, e você retoma a tarefa depois da aprovação.",
                     prepared.label);
}

void register_request_tool(BotToolService& service, std::shared_ptr<BotChat> chat,
                           std::shared_ptr<RegisteredRepos> repos) {
  // The closure holds shared ownership of chat and repos, which keeps the references passed to
  // request_body valid for as long as the tool is registered.
  service.add_tool({"bot_request", std::nullopt,
                    [chat = std::move(chat), repos = std::move(repos)](
                        const BotToolService& tools, const BotToolContext& context, const json::Value& arguments) {
                      return request_body(*chat, *repos, tools, context, arguments);
                    }});
}

}  // namespace tarn::bots::tools
