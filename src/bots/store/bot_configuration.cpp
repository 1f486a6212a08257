/*
 * Decides whether a configuration change proposed by a bot may be shown for approval, and produces
 * the lines of the card that shows it. `prepare_configuration_change` is the full path: it finds
 * the bot's folder, validates the change, has a skill folder read if there is one, and then builds
 * the card. Validation picks one check by the kind of change, and for MCP changes also passes the
 * resulting server entry to the caller's own check. Nothing is stored here; the one thing modified
 * is the caller's skill change, which receives the name and digest that were read. Refusals travel
 * back as sentences in the error value, and the first one ends the work.
 */
#include "bots/store/bot_configuration.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "bots/store/command_patterns.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace text = tarn_core::text;

constexpr std::size_t kMaxInstructions = 8000;
// The path, URL and command part limits are compared with `size()` and so count bytes, while the
// instructions are counted in characters after trimming.
constexpr std::size_t kMaxSkillPath = 4096;
constexpr std::size_t kMaxUrl = 2048;
// Applies to the command and to each argument separately, next to the total in `kMaxArgBytes`:
// four arguments of 1024 bytes fill that total exactly, and one more byte is refused.
constexpr std::size_t kMaxCommandPart = 1024;
constexpr std::size_t kMaxArgs = 20;
constexpr std::size_t kMaxArgBytes = 4096;
constexpr std::size_t kCardFileNames = 20;

// The 8000 is written out in the sentence, so it must change together with `kMaxInstructions`.
constexpr std::string_view kInstructionsRefusal = "the instructions need 1 to 8000 characters";
constexpr std::string_view kSkillPathRefusal = "use the absolute path of an existing skill folder";
constexpr std::string_view kOwnDataRefusal = "a skill cannot come from Tarn's own data folder";
constexpr std::string_view kUrlRefusal = "use a valid HTTP(S) MCP URL";
constexpr std::string_view kUrlShapeRefusal = "use an HTTP(S) URL without credentials, query or fragment";
constexpr std::string_view kShellRefusal = "a server cannot be a shell or a launcher, since it would run anything";
constexpr std::string_view kCommandRefusal =
    "use a command and literal arguments under 4 KB, without variables or credentials";
constexpr std::string_view kNoSkillReader = "skills cannot be installed in this Tarn session";

// Compared with lowercased tokens, so new entries must be lowercase to match at all.
constexpr std::array<std::string_view, 6> kSecretWords = {"token", "secret", "password", "passwd", "apikey", "api-key"};

// Fixed starts of well-known credentials: OpenAI keys, GitHub tokens (classic,
// fine-grained, OAuth), Slack tokens, AWS access key ids, Google API keys, and
// the Base64url of `{"` that opens a JSON Web Token.
constexpr std::array<std::string_view, 13> kSecretPrefixes = {
    "sk-",   "ghp_",  "github_pat_", "gho_",  "xoxb-", "xoxp-", "xoxa-",
    "xoxr-", "xoxs-", "xoxe-",       "AKIA",  "AIza",  "eyJ"};

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected(fmt::format("the configuration request is invalid: {}", why));
}

bool has_control(std::string_view value) {
  // The loop has no step of its own because `next_code_point` moves `at` past the character it
  // reads.
  for (std::size_t at = 0; at < value.size();) {
    if (text::is_control(text::next_code_point(value, at))) return true;
  }
  return false;
}

// Holds for text that can be stored and run exactly as written. `${` is refused because it would
// open a variable, and a flag such as `--token` is refused by its name alone, even without a
// value.
bool literal_part(std::string_view value) {
  return value.size() <= kMaxCommandPart && !has_control(value) && value.find("${") == std::string_view::npos &&
         !looks_like_secret(value);
}

std::vector<std::string> secret_tokens(std::string_view value) {
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t start = at;
    const char32_t c = text::next_code_point(value, at);
    if (text::is_unicode_space(c) || c == U'&' || c == U'/' || c == U':' || c == U'=' || c == U'?') {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next token.
      current.clear();
    } else {
      // Copies the bytes of the whole character, which keeps multibyte characters intact.
      current.append(value.substr(start, at - start));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Compares path components, not characters: `/data/bots` is inside `/data`, but `/database` is
// not. A path also counts as inside itself. Both sides should be resolved first, since links and
// `..` are not followed here.
bool inside(const fs::path& path, const fs::path& folder) {
  auto [end, _] = std::ranges::mismatch(folder, path);
  return end == folder.end();
}

// A path that cannot be resolved, for example because it does not exist yet, is used as given, so
// the caller still has something to compare.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

std::expected<void, std::string> check_instructions(std::string_view instructions) {
  // Counting after the trim makes instructions of nothing but whitespace count as 0 and be
  // refused.
  const std::size_t count = text::char_count(text::trim_unicode(instructions));
  if (count < 1 || count > kMaxInstructions) return invalid(kInstructionsRefusal);
  return {};
}

std::expected<void, std::string> check_skill(const AddSkill& skill, const fs::path& bots_root) {
  if (skill.path.size() > kMaxSkillPath || !skill.path.starts_with('/')) return invalid(kSkillPathRefusal);
  std::error_code ec;
  // Requires the path to exist and follows symbolic links, so a link that leads into the data
  // folder is judged by its target.
  const fs::path folder = fs::canonical(skill.path, ec);
  if (ec) return invalid(kSkillPathRefusal);
  const fs::path root = bots_root.lexically_normal();
  // The data folder is the parent of the bots folder: `/home/u/tarn/bots` gives `/home/u/tarn`. A
  // root without a parent of its own, such as `/`, stands for itself.
  const fs::path data = canonical_or_given(root.has_parent_path() && root.parent_path() != root ? root.parent_path()
                                                                                                : root);
  // Checked both ways, because a skill folder that contains the data folder would take the data in
  // with it.
  if (inside(folder, data) || inside(data, folder)) return invalid(kOwnDataRefusal);
  return {};
}

// Keeps just the presence of the parts that `check_url` refuses; their values are never needed.
struct ParsedUrl {
  std::string scheme;
  bool user = false;
  bool password = false;
  bool query = false;
  bool fragment = false;
};

bool url_part_present(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // For a missing part curl answers an error code and leaves `value` null, which `curl_free`
  // accepts.
  const CURLUcode code = curl_url_get(url, part, &value, 0);
  curl_free(value);
  return code == CURLUE_OK;
}

// Control characters and spaces are left out of the parse, as a browser's
// reading would drop or escape them; the checks after it refuse them.
std::optional<ParsedUrl> parse_url(std::string_view value) {
  std::string cleaned;
  for (char c : value) {
    // The cast matters where `char` is signed: bytes of 0x80 and above would otherwise be negative
    // and be dropped like control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) cleaned.push_back(c);
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, cleaned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  // The scheme has to be copied into `parsed` before curl's buffer is freed on the next line.
  ParsedUrl parsed{.scheme = text::lower_ascii(scheme)};
  curl_free(scheme);
  parsed.user = url_part_present(url.get(), CURLUPART_USER);
  parsed.password = url_part_present(url.get(), CURLUPART_PASSWORD);
  // An empty query or fragment ("?", "#") is still one.
  parsed.query = url_part_present(url.get(), CURLUPART_QUERY) || cleaned.find('?') != std::string::npos;
  parsed.fragment = url_part_present(url.get(), CURLUPART_FRAGMENT) || cleaned.find('#') != std::string::npos;
  return parsed;
}

std::expected<void, std::string> check_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return invalid(kUrlRefusal);
  const bool sound = url.size() <= kMaxUrl && (parsed->scheme == "http" || parsed->scheme == "https") &&
                     !parsed->user && !parsed->password && !parsed->query && !parsed->fragment &&
                     !has_control(url) && url.find("${") == std::string_view::npos && !looks_like_secret(url);
  if (!sound) return invalid(kUrlShapeRefusal);
  return {};
}

std::expected<void, std::string> check_command(const AddMcpCommand& server) {
  const std::string_view command = server.command;
  const std::size_t cut = command.find_last_of("/\\");
  // Reduces the command to a lowercase program name, so `/opt/bin/Tool` and `C:\bin\TOOL` are both
  // looked up as `tool`, wherever the program lies.
  const std::string program = text::lower_text(cut == std::string_view::npos ? command : command.substr(cut + 1));
  // Tested before the size and content rules, so that a launcher is refused with its own reason.
  if (is_launcher(program)) return invalid(kShellRefusal);
  std::size_t arg_bytes = 0;
  for (const auto& arg : server.args) arg_bytes += arg.size();
  // The byte total covers the arguments without the command. A server without arguments passes, as
  // `all_of` holds for an empty list.
  const bool sound = server.args.size() <= kMaxArgs && arg_bytes <= kMaxArgBytes && literal_part(command) &&
                     std::ranges::all_of(server.args, [](const std::string& arg) { return literal_part(arg); });
  if (!sound) return invalid(kCommandRefusal);
  return {};
}

std::expected<void, std::string> check_new_bot(const CreateBot& bot) {
  // Validates the complete form, with its trimmed texts and fixed values, so a new bot is judged
  // by the rules of `validate_bot_setup` and not by a second set here.
  auto checked = validate_bot_setup(bot_setup_for_change(bot.name, bot.instructions));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return {};
}

std::string trimmed(std::string_view value) { return std::string(text::trim_unicode(value)); }

json::Value string_schema() { return json::Object{{"type", "string"}}; }

// The first `required_count` properties become required, so optional ones must come last in the
// list. With `name`, `command`, `args` and a count of 2, the required fields are `operation`,
// `name` and `command`, and `args` stays optional.
json::Value variant_schema(std::string_view operation, std::vector<std::string_view> properties,
                           std::size_t required_count) {
  json::Object props;
  // The constant `operation` differs between variants, so one object can match no more than one of
  // them, as `oneOf` demands.
  props.append("operation", json::Object{{"const", operation}});
  json::Array required{json::Value("operation")};
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const std::string_view key = properties[i];
    // The key `args` alone becomes a list of strings; a new property of another type needs its own
    // case here.
    props.append(std::string(key),
                 key == "args" ? json::Value(json::Object{{"type", "array"}, {"items", string_schema()}})
                               : string_schema());
    if (i < required_count) required.emplace_back(key);
  }
  return json::Object{{"type", "object"},
                      {"properties", std::move(props)},
                      {"required", std::move(required)},
                      {"additionalProperties", false}};
}

}  // namespace

json::Value bot_configure_tool() {
  // These variants mirror the kinds of change handled further down. A new operation also needs a
  // branch in validation and in the card lines, and its fields named in the description text.
  json::Array variants{variant_schema("updateInstructions", {"instructions"}, 1),
                       variant_schema("addSkill", {"path"}, 1),
                       variant_schema("addMcpUrl", {"name", "url"}, 2),
                       variant_schema("addMcpCommand", {"name", "command", "args"}, 2),
                       variant_schema("createBot", {"name", "instructions"}, 2)};
  json::Object properties{
      {"reason", json::Object{{"type", "string"}, {"description", "Explique por que a pessoa deveria aprovar."}}},
      {"change", json::Object{{"oneOf", std::move(variants)}}}};
  return json::Object{
      {"name", "bot_configure"},
      {"description",
       "No chat direto, proponha uma mudança que a pessoa revisará no cartão do Tarn antes da aplicação. Use um "
       "único comando CLI com o JSON entre aspas simples. Exemplo para MCP HTTP: "
       "{\"reason\":\"Conectar o MCP pedido\",\"change\":{\"operation\":\"addMcpUrl\",\"name\":\"exemplo\","
       "\"url\":\"http://127.0.0.1:1234/mcp\"}}. Campos de change por operação: updateInstructions usa "
       "instructions; addSkill usa path absoluto; addMcpCommand usa name, command e args opcional; createBot usa "
       "name e instructions. Nunca passe tokens, senhas, chaves, valores de env ou headers. Conexões com "
       "credenciais devem ser configuradas pela pessoa na aba de detalhes."},
      {"inputSchema", json::Object{{"type", "object"},
                                   {"properties", std::move(properties)},
                                   {"required", json::Array{"reason", "change"}},
                                   {"additionalProperties", false}}}};
}

// Works by three signs: `bearer ` anywhere, a secret word in an option or assignment, and a long
// token with a known prefix. The result is a guess from the form of the text, so harmless text can
// be refused too.
bool looks_like_secret(std::string_view value) {
  const std::string lowered = text::lower_text(value);
  if (lowered.find("bearer ") != std::string::npos) return true;
  const bool assigns = value.find('=') != std::string_view::npos;
  for (const std::string& token : secret_tokens(value)) {
    if (token.starts_with('-') || assigns) {
      const std::string word = text::lower_text(token);
      if (std::ranges::any_of(kSecretWords, [&](std::string_view w) { return word.find(w) != std::string::npos; })) {
        return true;
      }
    }
    // The minimum length lets short ordinary names such as `sk-learn` through. Prefixes are
    // compared in their original case, unlike the words above.
    if (token.size() >= 20 &&
        std::ranges::any_of(kSecretPrefixes, [&](std::string_view p) { return token.starts_with(p); })) {
      return true;
    }
  }
  return false;
}

// An empty result also tells validation that no MCP check is due. A command entry carries `args`
// even when there are none, as an empty list.
std::optional<McpServerEntry> mcp_server_for_change(const ConfigurationChange& change) {
  if (const auto* url = std::get_if<AddMcpUrl>(&change)) {
    return McpServerEntry{url->name, json::Object{{"type", "http"}, {"url", url->url}}};
  }
  if (const auto* command = std::get_if<AddMcpCommand>(&change)) {
    json::Array args(command->args.begin(), command->args.end());
    return McpServerEntry{command->name,
                          json::Object{{"type", "stdio"}, {"command", command->command}, {"args", std::move(args)}}};
  }
  return std::nullopt;
}

// The card lines trim name and instructions in the same way, so the person sees the texts that go
// into this form.
NewBot bot_setup_for_change(std::string_view name, std::string_view instructions) {
  return NewBot{.name = trimmed(name),
                .color = "sky",
                .provider = "claude",
                .model = std::nullopt,
                .instructions = trimmed(instructions),
                .team = std::nullopt};
}

std::expected<void, std::string> validate_configuration_change(const ConfigurationChange& change,
                                                               const fs::path& bots_root, const fs::path& bot_dir,
                                                               const McpEntryCheck& check_mcp_entry) {
  auto checked = std::visit(
      [&](const auto& c) -> std::expected<void, std::string> {
        using C = std::decay_t<decltype(c)>;
        // Each kind of change returns from exactly one of these branches. A new kind needs its
        // own, because the lambda would otherwise end without returning a value.
        if constexpr (std::is_same_v<C, UpdateInstructions>) return check_instructions(c.instructions);
        if constexpr (std::is_same_v<C, AddSkill>) return check_skill(c, bots_root);
        if constexpr (std::is_same_v<C, AddMcpUrl>) return check_url(c.url);
        if constexpr (std::is_same_v<C, AddMcpCommand>) return check_command(c);
        if constexpr (std::is_same_v<C, CreateBot>) return check_new_bot(c);
      },
      static_cast<const ConfigurationChange::variant&>(change));
  if (!checked) return checked;
  // Runs after the change's own rules, so the caller's check sees only entries that passed them.
  // Without such a check the entry is accepted as it stands.
  if (auto entry = mcp_server_for_change(change); entry && check_mcp_entry) return check_mcp_entry(bot_dir, *entry);
  return {};
}

// With 23 files the line starts with `23 files: `, names the first 20 and ends with ` and 3 more`;
// with 20 or fewer there is no such ending.
std::string skill_files_line(const std::vector<std::string>& files) {
  const std::size_t shown = std::min(files.size(), kCardFileNames);
  std::string line = fmt::format("{} files: {}", files.size(),
                                 fmt::join(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(shown), ", "));
  if (files.size() > kCardFileNames) line += fmt::format(" and {} more", files.size() - kCardFileNames);
  return line;
}

std::vector<std::string> configuration_card_lines(const ConfigurationChange& change,
                                                  const std::vector<std::string>& skill_files) {
  return std::visit(
      [&](const auto& c) -> std::vector<std::string> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, UpdateInstructions>) return {trimmed(c.instructions)};
        // `c.name` is what the reader found only after `prepare_configuration_change` has filled
        // it in; before that it is whatever the change arrived with.
        if constexpr (std::is_same_v<C, AddSkill>) return {c.name, c.path, skill_files_line(skill_files)};
        if constexpr (std::is_same_v<C, AddMcpUrl>) return {c.name, c.url};
        if constexpr (std::is_same_v<C, AddMcpCommand>) {
          // Written as a JSON array so that argument boundaries stay visible: `["npx","-y","a b"]`
          // cannot be mistaken for a command with three arguments.
          json::Array line{json::Value(c.command)};
          for (const auto& arg : c.args) line.emplace_back(arg);
          return {c.name, json::write(json::Value(std::move(line)))};
        }
        if constexpr (std::is_same_v<C, CreateBot>) return {trimmed(c.name), trimmed(c.instructions)};
      },
      static_cast<const ConfigurationChange::variant&>(change));
}

std::expected<std::vector<std::string>, std::string> prepare_configuration_change(
    const fs::path& bots_root, std::string_view bot_id, ConfigurationChange& change,
    const ConfigurationReaders& readers) {
  auto bot_dir = existing_bot_dir(bots_root, bot_id);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  // Must come before the skill is read, so that no folder is opened whose path has been refused.
  if (auto valid = validate_configuration_change(change, bots_root, *bot_dir, readers.check_mcp_entry); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto* skill = std::get_if<AddSkill>(&change);
  if (!skill) return configuration_card_lines(change);
  // A missing skill reader refuses the change, since name, digest and files cannot be had without
  // it; a missing MCP check merely skips that check.
  if (!readers.read_skill) return std::unexpected(std::string(kNoSkillReader));
  auto preview = readers.read_skill(skill->path);
  if (!preview) return std::unexpected(std::move(preview.error()));
  // Written only once everything has succeeded, so a refusal leaves the caller's change untouched.
  // The card is built afterwards because it shows this name.
  skill->name = std::move(preview->name);
  skill->digest = std::move(preview->digest);
  return configuration_card_lines(change, preview->files);
}

}  // namespace tarn::bots
