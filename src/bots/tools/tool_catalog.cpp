/*
 * Builds the base tool definitions as JSON objects with their members in a fixed order, since the
 * serialised text is compared with a golden file. Small helpers each make one layer: a property,
 * an object schema, the effect hints, then the whole tool. bot_base_tools joins them into one
 * list, and adjust_self_schema gives it the only schema that is a choice between several shapes.
 * Nothing is cached or shared, so a caller may change the list it gets. The schemas describe
 * arguments to the model; no call is checked against them here.
 */
#include "bots/tools/tool_catalog.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

namespace {

json::Value string_property() { return json::Object{{"type", "string"}}; }

json::Value described(std::string_view description) {
  return json::Object{{"type", "string"}, {"description", description}};
}

// Keeps the order of the names and does not drop duplicates.
json::Value names_of(const std::vector<std::string_view>& names) {
  json::Array list;
  for (std::string_view name : names) list.emplace_back(name);
  return list;
}

// An object schema: properties, then `required` and `additionalProperties`
// only where they are given.
json::Value object_schema(json::Object properties, const std::vector<std::string_view>& required = {},
                          bool closed = false) {
  // properties is written even when empty, so a tool without arguments still has a full object
  // schema.
  json::Object schema{{"type", "object"}, {"properties", std::move(properties)}};
  // An empty list leaves the member out instead of writing an empty array: object_schema({}, {},
  // true) gives type, properties and additionalProperties, with no required.
  if (!required.empty()) schema.append("required", names_of(required));
  if (closed) schema.append("additionalProperties", false);
  return schema;
}

// readOnlyHint is the one that varies; openWorldHint is false whatever the tool.
json::Value hints(bool read_only) {
  return json::Object{{"readOnlyHint", read_only}, {"openWorldHint", false}};
}

// Leaves annotations out altogether, which serialises differently from an empty or null member.
json::Value tool(std::string_view name, std::string_view description, json::Value schema) {
  return json::Object{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

json::Value tool(std::string_view name, std::string_view description, json::Value schema, json::Value annotations) {
  json::Value definition = tool(name, description, std::move(schema));
  // append puts annotations after inputSchema, so they come last in the serialised text. as_object
  // cannot be null here, because the three-argument overload has just built an object.
  definition.as_object()->append("annotations", std::move(annotations));
  return definition;
}

// The schema is a oneOf over the operations a bot may apply to itself: two updates and three
// removals. None of the variants adds a skill, server or command, in line with what the tool's
// description tells the model.
json::Value adjust_self_schema() {
  const json::Array colors{"rose", "sky", "indigo", "violet", "amber", "green", "teal", "graphite"};
  // None of these is required, so an update can name just the fields it changes. name needs at
  // least one character and color one of the listed values, while title, model and team accept the
  // empty string, which their descriptions give as the way to clear or reset them.
  const json::Object profile{
      {"name", json::Object{{"type", "string"}, {"minLength", 1}, {"maxLength", 40}}},
      {"title", json::Object{{"type", "string"},
                             {"maxLength", 120},
                             {"description", "Use string vazia para remover a descrição curta."}}},
      {"color", json::Object{{"type", "string"}, {"enum", colors}}},
      {"model", json::Object{{"type", "string"},
                             {"maxLength", 80},
                             {"description", "Use string vazia para voltar ao modelo padrão."}}},
      {"team", json::Object{{"type", "string"},
                            {"maxLength", 24},
                            {"description", "Use string vazia para remover o rótulo."}}},
  };
  // Each variant has its own operation constant, so at most one can match and oneOf stays
  // unambiguous. An object with operation removeSkill and a name fits the third only;
  // removeMcpServer takes the same members and differs by the tag alone. A new variant needs a
  // constant of its own.
  json::Array variants{
      self_adjustment_variant_schema(
          "updateInstructions", json::Object{{"instructions", json::Object{{"type", "string"}, {"maxLength", 8000}}}},
          {"instructions"}),
      self_adjustment_variant_schema("updateProfile", profile, {}),
      self_adjustment_variant_schema("removeSkill", json::Object{{"name", string_property()}}, {"name"}),
      self_adjustment_variant_schema("removeMcpServer", json::Object{{"name", string_property()}}, {"name"}),
      self_adjustment_variant_schema("removeCommand", json::Object{{"pattern", string_property()}}, {"pattern"}),
  };
  return json::Object{{"type", "object"}, {"oneOf", std::move(variants)}};
}

}  // namespace

json::Value self_adjustment_variant_schema(std::string_view operation, const json::Value& properties,
                                           const std::vector<std::string_view>& required) {
  // Works on a copy, as properties belongs to the caller and the tag is about to be written into
  // it.
  json::Object members = properties.is_object() ? *properties.as_object() : json::Object{};
  // set keeps operation unique: a member of that name is replaced where it stands, otherwise the
  // tag is added at the end. The tests pin both positions.
  members.set("operation", json::Object{{"const", operation}});
  // required is copied behind the tag without a check for duplicates, so callers leave operation
  // out of it. Given just name, the list becomes operation, name; given nothing, it is operation
  // alone.
  std::vector<std::string_view> names{"operation"};
  names.insert(names.end(), required.begin(), required.end());
  return json::Object{{"type", "object"},
                      {"properties", std::move(members)},
                      {"required", names_of(names)},
                      {"additionalProperties", false}};
}

// The order of the push_back calls is the order of the serialised list, which the golden file
// pins. bot_tool_list places its other tools after these, so adding or removing one shifts the
// positions its test counts on.
json::Array bot_base_tools() {
  json::Array list;
  // One slot for each tool below. It only spares reallocations, but the tests check for the same
  // count, so both change together.
  list.reserve(11);
  // Takes no arguments and closes its schema, so additionalProperties is false over an empty set
  // of properties.
  list.push_back(tool("bot_read_self",
                      "Lê suas configurações no chat direto: perfil, instruções, modo de aprovação, projetos, comandos, "
                      "skills e nomes/transportes MCP. Não revela caminhos locais, URLs, comandos de inicialização, "
                      "variáveis de ambiente, headers ou credenciais.",
                      object_schema({}, {}, true), hints(true)));
  list.push_back(tool("bot_adjust_self",
                      "Ajusta apenas seu perfil, suas instruções ou reduz capacidades removendo skills, MCPs e padrões "
                      "de comando. Não pode conceder acesso a projetos, adicionar comandos/skills/MCPs, mudar o modo de "
                      "aprovação nem ampliar permissões. No modo Ask, esta chamada passa pela aprovação geral.",
                      adjust_self_schema()));
  // worktree is left out of required because it matters only when the same path exists in several
  // worktrees. The tool delivers something to the person, hence the read-only hint of false.
  list.push_back(tool(
      "bot_attach_image",
      "Entrega ao usuário um PNG existente de um projeto já liberado, anexado no chat direto, incluindo o nó de bot do "
      "Team. Sem URL, caminho absoluto, desenho por texto ou geração de imagens. O PNG precisa ter até 4 MiB. Use para "
      "devolver uma captura ou imagem que o usuário pediu, não para anexar arquivos por conta própria.",
      object_schema({{"projectId", described("Id exato de bot_list_workspaces.")},
                     {"path", described("Caminho relativo do PNG no worktree, com barras normais.")},
                     {"worktree", described("Nome da pasta do worktree registrado, sem barras. Informe se o mesmo "
                                            "caminho existir em mais de um worktree.")}},
                    {"projectId", "path"}, true),
      hints(false)));
  // The limit of 100 is the one read_ui_catalog enforces itself, there counted after trimming;
  // change the two together.
  list.push_back(tool("bot_ui_catalog",
                      "Descobre componentes de UI disponíveis na conversa direta. Sem query lista os componentes "
                      "renderizáveis; com query retorna os esquemas e módulos do UI SDK correspondentes.",
                      object_schema({{"query", json::Object{{"type", "string"}, {"maxLength", 100}}}}), hints(true)));
  // projectId stays optional because the call without it has a use of its own: listing the
  // projects.
  list.push_back(tool("bot_list_workspaces",
                      "Lista os projetos registrados, o contexto padrão e o que você pode acessar. Passe projectId para "
                      "listar worktrees e hosts exatos de um projeto já aprovado. Não use nomes aproximados para "
                      "delegar.",
                      object_schema({{"projectId", string_property()}})));
  // Neither argument is required, since a call may carry just add or just remove. The
  // three-character minimum for remove is told to the model in words and is not a minLength of the
  // schema.
  list.push_back(tool(
      "bot_memory_update",
      "Guarda ou apaga notas da sua memória, que volta nas próximas conversas. Use add para guardar um fato duradouro "
      "que a pessoa pediu para você lembrar, ou que ela claramente quer que você saiba (preferências, nomes, "
      "decisões). Use remove, com um trecho da nota, para apagar uma nota desatualizada. Nunca guarde senhas, chaves "
      "ou tokens: eles são apagados.",
      object_schema({{"add", described("A nota a guardar, curta e autoexplicativa.")},
                     {"remove", described("Um trecho (3 caracteres ou mais) das notas a apagar.")}})));
  // Only topic is required, because leaving out both add and write is how a topic is read. title
  // and aliases apply to new topics only, a condition stated in their descriptions and not in the
  // schema.
  list.push_back(tool(
      "bot_memory_topic",
      "Lê ou escreve um tópico da sua memória: notas longas sobre um assunto (uma viagem, um projeto, uma pessoa), que "
      "não carregam sozinhas. Sem add nem write, devolve o texto do tópico. Com add, acrescenta uma nota datada (cria "
      "o tópico se for novo). Com write, substitui o tópico inteiro, para corrigir. Nunca guarde senhas, chaves ou "
      "tokens: eles são apagados.",
      object_schema(
          {{"topic", described("O nome do tópico: letras minúsculas, dígitos e hífen, como viagem-lisboa.")},
           {"add", described("A nota a acrescentar, curta e autoexplicativa.")},
           {"write", described("O texto novo do tópico inteiro.")},
           {"title", described("Só num tópico novo: o título.")},
           {"aliases", described("Só num tópico novo: outras palavras para o assunto, separadas por vírgula.")}},
          {"topic"})));
  // To the schema command is any string; the need for a granted pattern and the ban on shell
  // syntax are stated in the description alone.
  list.push_back(tool(
      "bot_start_command",
      "Inicia um comando que continua rodando depois da sua resposta, como um servidor de desenvolvimento. O comando "
      "precisa casar com um padrão que a pessoa liberou (peça com bot_request, kind \"commands\") e ser só o programa e "
      "os argumentos: sem ;, &&, |, $, crase, redirecionamento ou quebra de linha. Para comandos que terminam logo, "
      "use a ferramenta Bash. Com projectId, roda no worktree desse projeto liberado; sem ele, na sua pasta.",
      object_schema({{"command", described("O programa e os argumentos.")},
                     {"projectId", described("Id exato de bot_list_workspaces.")},
                     {"worktree", described("Nome da pasta do worktree registrado, sem barras. Informe se o projeto "
                                            "tiver mais de um worktree.")}},
                    {"command"})));
  // The empty braces are the properties. Unlike bot_read_self this schema is not closed, so it has
  // no additionalProperties member.
  list.push_back(tool("bot_commands_status",
                      "Lista os comandos que você iniciou com bot_start_command: se ainda rodam e o fim do que "
                      "imprimiram.",
                      object_schema({})));
  list.push_back(tool("bot_stop_command",
                      "Para um comando que você iniciou, pelo id que bot_start_command ou bot_commands_status deram.",
                      object_schema({{"id", described("O id do comando.")}}, {"id"})));
  // items is an array for both kinds, so a project request carries its single project as a list of
  // one. That limit is given in the description, not as maxItems.
  list.push_back(tool(
      "bot_request",
      "Pede à pessoa uma permissão. A pessoa aprova no chat; depois você retoma a tarefa sozinho. Use kind \"project\" "
      "com o nome ou id de um projeto (de bot_list_workspaces) para poder ler o contexto e coordenar workers nele com "
      "as ferramentas tarn_*. Use kind \"commands\" com padrões de comando, como \"minha-cli *\", para poder rodá-los: "
      "o padrão começa pelo programa, e o * cobre os argumentos. Peça só o que a tarefa precisa. Não existe padrão que "
      "libere qualquer comando, e shells como bash, sh e sudo são recusados.",
      object_schema({{"kind", json::Object{{"type", "string"},
                                           {"enum", json::Array{"project", "commands"}},
                                           {"description", "O que você pede."}}},
                     {"items", json::Object{{"type", "array"},
                                            {"items", string_property()},
                                            {"description",
                                             "Para project: um projeto. Para commands: os padrões de comando."}}},
                     {"reason", described("Por que você precisa disso.")}},
                    {"kind", "items", "reason"})));
  return list;
}

}  // namespace tarn::bots::tools
