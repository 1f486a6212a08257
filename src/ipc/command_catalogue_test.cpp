/*
 * Checks the catalogue built from the application's own command and event lists against tables and
 * totals written out by hand. The tests share one catalogue, built on the first call of
 * `catalogue()`, and only read it. Three helpers look up a type, a member or a command by name; on
 * a miss they record a failure and answer an empty entry, so the test goes on. Because the
 * expected side is written by hand, a change to a command, a type or an event usually needs the
 * same change in a table or a count here.
 */
#include "ipc/command_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/command_list.hpp"
#include "app/event_list.hpp"
#include "base/events.hpp"
#include "ipc/doc_text.hpp"

namespace tarn::ipc {
namespace {

using F = TypeDescriptor::Form;

// Answers the same object on each call and keeps it until the program ends, so references and
// pointers into it stay valid between calls. Answering by value would leave them pointing into a
// temporary: `entry_named` hands out a reference into `entries()`, and the test of the types
// compares addresses.
const Catalogue& catalogue() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together. No global of this file calls the function, so the lists are read while a test runs
  // and not during the initialisation of globals, whose order across source files is not fixed.
  static const Catalogue built = build_catalogue(command_list(), event_list());
  return built;
}

// One row of the command table. The rows fill it by position, so the order of the members here
// must match them: `{"app_info", false, {}, ""}` is a name, a command that is not async, no
// arguments and no description. Argument types and results are not part of a row; other tests look
// at samples of those.
struct ExpectedCommand {
  std::string_view name;
  // False in 17 rows, the number the count test expects as `in_place`. Changing one row therefore
  // means changing that total too.
  bool is_async;
  // Compared as a list, so the order counts. The names stand as the command's own argument list
  // gives them, with no conversion: `worktree_path` keeps its underscore, and `messageId` is
  // written that way because its command declares it so.
  std::vector<std::string_view> arguments;
  // Written without the leading space that the catalogue's form has; the test adds it through
  // `catalogue_doc`. An empty text stands for a command without a description, as for
  // `list_repos`, whose doc a later test holds to be empty.
  std::string_view doc;
};

// Every command, in catalogue order, with the documentation the UI's bindings carry.
const std::vector<ExpectedCommand> kExpectedCommands = {
    {"app_info", false, {}, ""},
    {"remote_hosts", true, {}, "The saved SSH hosts in saved order, each with its connection's status."},
    {"remote_host_save", true, {"id", "label", "alias", "server_directory"}, "Adds an SSH host (no id) or edits one; its alias cannot change."},
    {"remote_host_remove", true, {"id"}, "Removes an SSH host that has no saved checkouts; false when no host had that id."},
    {"remote_host_probe", true, {"id"}, "Connects to the host's Tarn Server now, installing it when needed."},
    {"remote_host_setup_check", true, {"alias"}, "Checks over SSH whether the host has git and gh, its package manager and how it grants admin rights."},
    {"remote_host_setup_install", true, {"alias", "packages"}, "Installs the missing tools with the host's package manager, without a password prompt."},
    {"remote_host_setup_open_install", true, {"alias", "packages", "cols", "rows", "on_output"}, "Installs the missing tools in a terminal where the host's sudo can ask for its password; its output and end "
     "arrive on `onOutput`."},
    {"remote_checkouts", true, {}, "The checkouts saved on SSH hosts, in saved order."},
    {"remote_project_import", true, {"host_id", "path", "scope_id"}, "Registers a Git checkout that already exists on the SSH host."},
    {"remote_project_clone", true, {"host_id", "url", "scope_id"}, "Clones a Git origin on the SSH host into a folder it manages, and registers it."},
    {"remote_create_project_worktree", true, {"repo_id", "host_id", "base", "branch"}, "Prepares a worktree of a local project on the SSH host, from a base published on its origin."},
    {"remote_preview_start", true, {"host_id", "remote_port"}, "Makes a port of the host reachable on 127.0.0.1, or answers the preview already open for it."},
    {"remote_previews", true, {}, "Every port preview, ascending by id."},
    {"remote_preview_stop", true, {"id"}, "Stops a port preview and closes its page; an unknown id is accepted."},
    {"remote_worktree_ports", true, {"worktree_path"}, "The TCP ports that listen in a remote worktree."},
    {"remote_worktree_preview_open", true, {"worktree_path", "port"}, "Shows a port of a remote worktree in the built-in browser through its tunnel."},
    {"remote_terminal_write", true, {"session_id", "data"}, "Types at most 65536 bytes into a host terminal."},
    {"remote_terminal_ack", false, {"session_id", "seq"}, "The view has drawn a host terminal's output up to `seq`."},
    {"remote_terminal_resize", true, {"session_id", "cols", "rows"}, ""},
    {"remote_terminal_close", true, {"session_id"}, "Closes a host terminal; an unknown id is accepted."},
    {"remote_host_terminal_open", true, {"host_id", "cols", "rows", "on_output"}, "Opens the host's login shell over ssh; its output and end arrive on `onOutput`."},
    {"remote_host_preview_open", true, {"id", "host_id"}, "Shows a ready preview of the host in the built-in browser."},
    {"remote_host_preview_open_external", true, {"id", "host_id"}, "Opens a ready preview of the host in the system's browser."},
    {"performance_status", false, {}, ""},
    {"performance_set_active", false, {"active"}, ""},
    {"performance_live_connection", false, {}, ""},
    {"performance_copy_live_connection", true, {"generation"}, "Copy only the active recording's connection, without WebKit's clipboard\n"
     "activation or ever taking arbitrary text from the renderer."},
    {"performance_ui_delay", false, {"generation", "delay_ms"}, ""},
    {"performance_ui_observations", false, {"generation", "observations"}, ""},
    {"performance_export", true, {}, ""},
    {"performance_discard", false, {"generation"}, ""},
    {"bots_chatgpt_status", false, {}, ""},
    {"bots_chatgpt_sign_in", false, {}, "Opens the browser and returns at once. The outcome comes later as an event."},
    {"bots_chatgpt_sign_out", true, {}, "Ends the session at OpenAI, a network call, so it runs off the main thread."},
    {"bots_list", true, {}, ""},
    {"bots_models", true, {"provider"}, "The models a provider offers now, or the state that says why there are none. Never fails."},
    {"bots_message_previews", true, {}, "The latest message of each bot, as one line for the sidebar. Opens and creates no thread."},
    {"bots_create", true, {"bot"}, "Makes a bot from the form. Its folder and files are written before the answer comes back."},
    {"bots_get", true, {"id"}, "One bot's settings, instructions and folder, for the details tab."},
    {"bots_conversation", true, {"id", "thread"}, ""},
    {"bots_conversation_page", true, {"conversation", "before", "around", "after", "limit"}, "Returns at most one window of history, plus outstanding decisions."},
    {"bots_activity", true, {"conversation", "after", "reply_ids"}, "The runs changed since a revision, and the newest run of each asked reply."},
    {"bots_connections", true, {"bot_id", "request"}, "Runs one action on a bot's webhook connections and answers its connections; a new signing secret\n"
     "comes in this answer only. Tests post to the local receiver, so it runs off the main thread."},
    {"bots_triggers", true, {"bot_id", "request"}, "Lists, saves, enables, pauses or removes one bot's triggers and answers its triggers, their sources\n"
     "and its latest runs. It reads and writes the trigger database, so it runs off the main thread."},
    {"bots_chat", true, {"id", "thread", "text"}, "Sends the user's message to a bot and waits for its answer. Each piece of the answer goes out as a\n"
     "`BotReplyDelta` event while it is written. Off the main thread: an answer takes seconds."},
    {"bots_update_instructions", true, {"id", "instructions"}, "Replaces what a bot is told to do. Its next answer already uses the new instructions."},
    {"bots_update_profile", true, {"id", "profile"}, "Changes the bot's display name and short description."},
    {"bots_delete", true, {"id"}, "Removes a bot with its conversation. Refused while the bot is answering."},
    {"bots_delete_impact", true, {"id"}, "What deleting a bot takes with it, for the confirmation. Changes nothing."},
    {"bots_grants", true, {"id"}, "The projects the person let the bot read and coordinate workers in."},
    {"bots_approve_access", true, {"id", "thread", "messageId"}, "Applies the stored request the person approved and wakes the bot to continue."},
    {"bots_deny_access", true, {"id", "thread", "messageId"}, "Refuses a request; the bot sees the refusal in the conversation."},
    {"bots_revoke_access", true, {"id", "repoId"}, "Takes back project access, including worker coordination. Returns the remaining projects."},
    {"bots_workers", true, {"id"}, "The workers a bot started, and whether each still runs, for the bot's agents tab."},
    {"bots_work", true, {"bot", "origin"}, "The persisted work items and current worker projections for a bot or one exact origin."},
    {"bots_update_setup", true, {"id", "setup"}, "Changes a bot's engine, model and team. Its name, colour and instructions stay as they are."},
    {"bots_default_project", true, {"id"}, "Reads the optional project context; an absent project never implies authority."},
    {"bots_set_default_project", true, {"id", "project_id"}, "Sets project context independently of project grants and team membership."},
    {"bots_approval_mode", true, {"id"}, ""},
    {"bots_set_approval_mode", true, {"id", "mode"}, ""},
    {"bots_jev_status", true, {}, ""},
    {"bots_jev_save_key", true, {"key"}, ""},
    {"bots_jev_clear_key", true, {}, ""},
    {"bots_jev_test", true, {}, "Asks Jev a fixed question with the saved key: whether it works and how long it took. Never fails."},
    {"bots_allowed_commands", true, {"id"}, "The command patterns a bot may run, for the details tab."},
    {"bots_execution_settings", true, {"bot"}, "A bot's execution mode, whether isolated local commands run here, its host exceptions and the pending tasks "
     "that can take one."},
    {"bots_execution_set_mode", false, {"bot", "mode"}, "Switches a bot's execution mode; a change clears all its host exceptions."},
    {"bots_execution_host_grant", false, {"bot", "host_id", "change", "task_id"}, "Adds or revokes one host exception of a bot, always for a host or for one pending task."},
    {"bots_allow_commands", true, {"id", "patterns"}, "Lets a bot run the command patterns, one per entry. Returns the patterns after it."},
    {"bots_disallow_command", true, {"id", "pattern"}, "Takes a command pattern back from a bot. Returns the patterns after it."},
    {"bots_running_commands", true, {"id"}, "The commands a bot left running, and the end of what each printed, for the Agents tab."},
    {"bots_stop_command", true, {"id", "session"}, ""},
    {"bots_memory", true, {"id"}, "The bot's memory, and how much of it loads each turn."},
    {"bots_memory_save", true, {"id", "text"}, "Replaces the bot's memory with what the person wrote."},
    {"bots_home_list", true, {"id"}, "The bot's memory topics and published reports, each by name."},
    {"bots_home_read", true, {"id", "file"}, "One document of the bot's home with the revision a save must name."},
    {"bots_home_save", true, {"id", "file", "expected", "text"}, "Saves an edited home document while it still has the revision the edit began from."},
    {"bots_home_save_reply", true, {"id", "thread", "message", "name"}, "Saves one finished, non-confidential reply as a new published Markdown report. Never accepts\n"
     "frontend-supplied Markdown: the chosen message has to exist in the exact direct thread."},
    {"bots_threads", true, {"id"}, "The threads of a bot, the most recently active first. A bot with none gets its first."},
    {"bots_thread_create", true, {"id"}, ""},
    {"bots_thread_rename", true, {"id", "thread", "title"}, "Gives a thread a title; a blank one makes it untitled again."},
    {"bots_thread_delete", true, {"id", "thread"}, "Removes a thread with its conversation, activity and images."},
    {"bots_stop", true, {"id", "thread"}, "Stops the answer a bot is writing in a thread. What it had written stays there, marked as stopped."},
    {"bots_turns", true, {"id", "thread"}, "The turns of a bot's thread that are not finished, oldest first: queued, running, or interrupted."},
    {"bots_queue_send", true, {"id", "thread", "turn", "text"}, "Sends the person's message as turn `turn`. A free thread answers it now and streams the answer; a thread\n"
     "that is answering takes the message into its queue and returns at once as `queued`."},
    {"bots_send_image", true, {"id", "thread", "turn", "text", "image"}, "Sends a message with one PNG attached, as bots_queue_send does; the text may be empty."},
    {"bots_read_image", true, {"id", "thread", "image"}, "The PNG of one image card of a thread, as Base64, read only when it is shown."},
    {"bots_save_image", true, {"id", "thread", "image"}, "Writes the PNG of one image card of a thread where the person chooses in the save dialog; false when they "
     "cancel."},
    {"bots_stop_and_send", true, {"id", "thread", "stop_turn", "turn", "text"}, "Parar e enviar, as one command: stops `stop_turn` while it is still the turn answered, then queues `turn`\n"
     "behind what was queued before it, or answers it now when the thread is free."},
    {"bots_stop_turn", true, {"id", "thread", "turn"}, "Stops the turn `turn`, only while it is the one being answered. Returns whether the stop was asked."},
    {"bots_queue_cancel", true, {"id", "thread", "turn"}, "Takes a waiting message out of the queue before its answer starts."},
    {"bots_retry", true, {"id", "thread", "turn"}, "Asks again for an answer that was interrupted; it keeps its place in the queue."},
    {"bots_queue_run", true, {"id", "thread"}, "Answers the messages waiting in the thread's queue, oldest first; at once when it is answering."},
    {"channels_stop", true, {"id"}, "Stops the answer of a channel: who is writing, and who was waiting. What was written stays."},
    {"bots_skills", true, {"id"}, ""},
    {"bots_skills_inventory", true, {"id"}, "Lists installed skills and their activation state. The runtime only loads enabled copies."},
    {"bots_skill_preview", true, {"id", "path"}, ""},
    {"bots_skill_inspect", true, {"id", "name"}, ""},
    {"bots_skill_install_reviewed", true, {"id", "path", "name", "digest"}, ""},
    {"bots_skill_set_enabled", true, {"id", "name", "enabled"}, ""},
    {"bots_skill_add", true, {"id", "path"}, "Copies a skill folder the person picked into the bot. Returns the bot's skills after it."},
    {"bots_skill_remove", true, {"id", "name"}, "Takes a skill out of the bot. Returns the bot's skills after it."},
    {"bots_catalog", true, {"bot_id", "request"}, "Runs one request of the connector catalogue for the profile, or for one bot, and answers the whole\n"
     "catalogue. Sign-ins and grants wait on the provider, so it runs off the main thread."},
    {"bots_mcp_servers", true, {"id"}, "The MCP servers a bot has, by name and where each runs. Their secrets are not listed."},
    {"bots_mcp_review", true, {"id", "config"}, "Reviews the configured endpoint(s) without launching anything or returning authentication data."},
    {"bots_mcp_add_reviewed", true, {"id", "config", "digest"}, "Saves a reviewed configuration when its digest still matches."},
    {"bots_mcp_probe", true, {"id", "name"}, "Tests a saved server by initialization and tool discovery, not by calling the tools."},
    {"bots_mcp_remove", true, {"id", "name"}, "Takes an MCP server out of a bot. Returns the bot's servers after it."},
    {"bots_mcp_rules", true, {"bot"}, ""},
    {"bots_mcp_set_rule", true, {"bot", "server", "mode", "tools"}, "Sets one server's rule. `none` leaves its calls to the bot's own permissions, `all` holds every call, and\n"
     "`tools` holds only the named ones."},
    {"bots_mcp_pending", true, {"bot", "conversation"}, "The pending requests for this conversation, never requests from another conversation."},
    {"bots_mcp_answer", true, {"answer"}, "Answers a request in its own conversation. A literal configuration proposal is dispatched\n"
     "directly; other approvals let the bot retry the exact call once."},
    {"channels_update_members", true, {"id", "members"}, "Replaces a channel's members, and returns the channel as it now is."},
    {"channels_delete", true, {"id"}, "Removes a channel with its conversation. Refused while the channel is answering."},
    {"channels_list", true, {}, ""},
    {"channels_create", true, {"channel"}, ""},
    {"channels_conversation", true, {"id"}, ""},
    {"channels_chat", true, {"id", "text"}, "Sends the person's message to a channel. While the members answer, the channel's events go out as\n"
     "they happen: each message saved, the status of the answer, and the pieces of each reply."},
    {"browser_open", true, {"url"}, "Starts the browser engine if needed and optionally opens an address in the shown page. The\n"
     "engine's start-up blocks for a moment, so this runs off the async runtime."},
    {"browser_navigate", true, {"url"}, "Sends the shown page to an address; a bare host name gets its scheme."},
    {"browser_back", true, {}, ""},
    {"browser_forward", true, {}, ""},
    {"browser_reload", true, {"ignore_cache"}, "Loads the shown page again, past the cache when `ignoreCache` is set."},
    {"browser_stop", true, {}, ""},
    {"browser_state", true, {}, ""},
    {"browser_pages", true, {}, "Every page of every worktree and bot, in page number order."},
    {"browser_thumbnails", true, {}, "The last picture of each page that has one."},
    {"browser_page_new", true, {"worktree_path", "url"}, "A new page of the worktree, shown, and sent to `url` when one is given."},
    {"browser_page_show", true, {"page"}, "Shows a page to the person. A page in its own window is not taken from it: that window is\n"
     "brought forward instead."},
    {"browser_page_close", true, {"page"}, "Closes a page, and its window if it has one. A page that is already gone counts as closed."},
    {"browser_place", true, {"page", "x", "y", "width", "height"}, "Shows the page in the window this is called from, over the rectangle the interface reserved\n"
     "for it: logical pixels, relative to the top-left corner of the window's content."},
    {"browser_hide", true, {}, "Takes the calling window's page view away."},
    {"browser_page_state", true, {"page"}, "The state of one page; a page that is not there reads as empty."},
    {"browser_page_detach", true, {"page"}, ""},
    {"browser_page_attach", true, {"page"}, ""},
    {"browser_page_assign_agent", true, {"page"}, "Makes the page its owner's agent page."},
    {"browser_page_take_control", true, {"page"}, "The person takes the agent's tab. Waits for a tool call the agent is in the middle of, so the\n"
     "two never act at once; from the moment of the call the agent is refused."},
    {"browser_page_hand_back", true, {"page"}, "Gives the page the person holds back to the agent."},
    {"browser_page_recording_state", true, {"page"}, "What the recording panel shows about the tab."},
    {"browser_page_recording_start", true, {"page"}, "Starts recording the person's steps on the tab they hold; a recording in progress goes on."},
    {"browser_page_recording_stop", true, {"page"}, "Stops the recording; its steps become the draft."},
    {"browser_page_recording_discard", true, {"page"}, "Drops the tab's recording and its draft."},
    {"browser_page_share", true, {"page"}, "Lets the agent read the tab as it stands again."},
    {"browser_page_recording_save_skill", true, {"page", "bot", "name", "description", "body"}, "Saves the reviewed steps of this tab as a skill. The bot is the one the tab belongs to, or the one\n"
     "the person chose for a worktree tab. Refuses to overwrite a skill of that name, and writes nothing\n"
     "outside the bots folder."},
    {"browser_close", true, {}, "Stops the engine. The next open starts a new one, and every tab window closes with it."},
    {"browser_engine_status", true, {}, "Whether the browser engine is installed and fits this app."},
    {"browser_engine_install", true, {"force"}, "Downloads the engine and puts it in place, reporting progress as events. With `force`, an\n"
     "engine of the same version is installed again."},
    {"browser_engine_remove", true, {}, "Stops the browser and removes the engine's files."},
    {"list_repos", true, {}, ""},
    {"add_repo", true, {"path", "folder_id"}, ""},
    {"create_project", true, {"parent_path", "name", "folder_id"}, ""},
    {"remove_repo", true, {"repo_id"}, ""},
    {"sidebar_icons_get", true, {"kind", "ids"}, ""},
    {"sidebar_icon_save", true, {"kind", "id", "data"}, ""},
    {"list_worktrees", true, {"repo_id"}, ""},
    {"create_worktree", true, {"repo_id", "name", "base_ref"}, ""},
    {"remove_worktree", true, {"repo_id", "worktree_path", "force"}, ""},
    {"repo_refs", true, {"repo_id"}, ""},
    {"list_folders", true, {}, ""},
    {"create_folder", true, {"name", "parent_id", "source_path"}, ""},
    {"preview_linked_folder", true, {"path"}, ""},
    {"rescan_linked_folder", true, {"folder_id"}, "Reads a linked folder's directory again, past the short cache. True when what is on disk changed."},
    {"unlink_folder", true, {"folder_id"}, ""},
    {"rename_folder", true, {"folder_id", "name"}, ""},
    {"move_folder", true, {"folder_id", "parent_id"}, ""},
    {"delete_folder", true, {"folder_id"}, ""},
    {"set_folder_collapsed", true, {"folder_id", "collapsed"}, ""},
    {"move_repo", true, {"repo_id", "folder_id"}, ""},
    {"create_terminal", true, {"worktree_path", "command", "cols", "rows", "member_id"}, "Starts a terminal. With `member_id` the session is that member's; without it the team gets a member for it."},
    {"list_terminals", true, {}, ""},
    {"pty_daemon_status", true, {}, ""},
    {"pty_daemon_memory", true, {}, "The memory the daemon's sessions hold, in MiB; None when the daemon is off or does not answer."},
    {"hibernate_terminal", true, {"id"}, "Freezes a terminal of the background process that the user is not using. Refused, with the\n"
     "reason as the message, while it cannot sleep."},
    {"restore_terminal", true, {"id"}, "Starts again a session that was open when the app stopped, under the same id. Refused when the\n"
     "session does not wait to be restored."},
    {"agent_launch_line", false, {"harness"}, "The command line a new terminal types to start the agent, with the launch mode and arguments of the settings."},
    {"prepare_quit", true, {"keep_sessions"}, ""},
    {"terminal_attach", false, {"id", "on_output", "drawn"}, "Starts the output stream of a session to `on_output` and returns what it printed so far, behind the\n"
     "state its dropped output left. The channel is attached first, so a chunk printed meanwhile is in both\n"
     "and the view skips the repeat by its `seq`; attached second, it could fall in the gap between them.\n"
     "\n"
     "A view that attaches again after its channel was ended passes `drawn`, the `endOffset` of its last\n"
     "snapshot plus the bytes of every chunk it drew since: `data` then begins with a full reset and, when\n"
     "the snapshot no longer holds all the view missed, holds one line saying how many bytes were dropped;\n"
     "none when the snapshot alone fills the rows the view keeps (`terminal.scrollback` and its screen),\n"
     "which would have pushed out what it missed all the same.\n"
     "\n"
     "Synchronous, so that the shell runs it in the order the page sent it: two attaches in a row, from a\n"
     "view that is mounted twice, must end with the second one attached, which tasks racing on a pool\n"
     "would not promise."},
    {"write_terminal", true, {"id", "data"}, ""},
    {"resize_terminal", true, {"id", "cols", "rows"}, ""},
    {"mark_agent_seen", true, {"id"}, ""},
    {"close_terminal", true, {"id"}, ""},
    {"agent_catalog", true, {}, "Every supported agent: whether its CLI is on PATH and how far Tarn's hooks are in its settings."},
    {"agent_presets", false, {}, "The presets a new terminal offers: the shell, then each agent Tarn supports."},
    {"hook_status", true, {"harness"}, ""},
    {"hub_status", false, {}, "Whether the hook hub listens, so that the UI can warn at start when agent status and the CLI tools are off."},
    {"install_hooks", true, {"harness"}, "Writes Tarn's hooks, skill and CLI permission into the agent's settings."},
    {"remove_hooks", true, {"harness"}, "Removes what Tarn wrote into the agent's settings, and nothing of the user's."},
    {"write_agent_prompt", true, {"prompt"}, "Writes a prompt of at most 500,000 bytes to a new private file and answers its path."},
    {"prepare_agent_prompt", true, {"worktree_path", "prompt"}, "Writes a prompt file on the machine of the worktree, for an agent started there, and answers its path."},
    {"get_config", true, {}, ""},
    {"update_config", true, {"config"}, ""},
    {"list_shells", true, {}, ""},
    {"open_config_file", true, {}, "Opens the config file in the user's default editor, creating it first if needed."},
    {"list_directory", true, {"worktree_path", "relative_path"}, "One folder of a worktree. `relative_path` is empty for the root and uses `/`."},
    {"search_worktree_files", true, {"worktree_path", "directory", "query", "include_ignored", "include_hidden"}, "Searches the files of a worktree by name (ignored and hidden optional)."},
    {"create_worktree_path", true, {"worktree_path", "directory", "name", "folder"}, ""},
    {"rename_worktree_file", true, {"worktree_path", "relative_path", "name"}, ""},
    {"delete_worktree_file", true, {"worktree_path", "relative_path"}, ""},
    {"read_file", true, {"worktree_path", "relative_path"}, ""},
    {"read_file_image", true, {"worktree_path", "relative_path"}, ""},
    {"write_file", true, {"worktree_path", "relative_path", "content", "expected_hash"}, "Saves the editor's text. `expected_hash` is the hash from the read; a file that changed since is\n"
     "refused, and `None` overwrites it."},
    {"reveal_in_file_manager", true, {"worktree_path", "relative_path"}, "Opens the folder that holds the item in the system file manager."},
    {"read_file_diff", true, {"worktree_path", "relative_path", "original_path", "source"}, "The two sides of one file's diff for a source: HEAD, the index, a commit or the base branch.\n"
     "`original_path` is the old path of a renamed file."},
    {"stage_change", true, {"worktree_path", "relative_path"}, ""},
    {"stage_changes", true, {"worktree_path", "relative_paths"}, ""},
    {"discard_changes", true, {"worktree_path", "relative_paths"}, ""},
    {"unstage_change", true, {"worktree_path", "relative_path", "original_path"}, ""},
    {"commit_changes", true, {"worktree_path", "summary", "description", "amend", "allow_pushed"}, "Commits what is staged with the message the user wrote, or amends the last commit.\n"
     "Amending a commit that is already on the remote needs `allow_pushed`: the user's yes."},
    {"get_last_commit_message", true, {"worktree_path"}, ""},
    {"draft_commit_message", true, {"worktree_path"}, "A commit message written by the user's agent CLI from what is staged."},
    {"get_branch_sync", true, {"worktree_path"}, ""},
    {"push_branch", true, {"worktree_path"}, "Pushes the worktree's branch, publishing it first when it has no upstream. Never forces."},
    {"fetch_remote", true, {"worktree_path"}, "Reads the remote's refs only, so that the count of commits behind is current. The screen asks\n"
     "for it about once a minute."},
    {"pull_branch", true, {"worktree_path", "kind"}, "Brings the upstream's commits into the branch: a fast-forward, or a rebase that is undone on conflict."},
    {"force_push_branch", true, {"worktree_path", "upstream_commit"}, "Replaces the remote's copy of the branch, guarded by a lease. Only for a branch whose history\n"
     "was rewritten here. The interface confirms first."},
    {"list_commits", true, {"worktree_path", "limit"}, ""},
    {"list_commit_files", true, {"worktree_path", "hash"}, "The files one commit touched, against its first parent."},
    {"open_link", true, {"url"}, "Opens a link in the browser. Only `https` links are opened."},
    {"get_pull_request", true, {"worktree_path"}, ""},
    {"clean_up_merged_worktree", true, {"repo_id", "worktree_path"}, "Removes the worktree of a branch whose pull request is merged, and the branch with it.\n"
     "GitHub is asked here, not trusted from the screen: the pull request must be merged, and the\n"
     "branch is deleted only if it still points at the commit that was merged. Uncommitted changes\n"
     "stop it, as in any safe removal."},
    {"get_check_log", true, {"worktree_path", "details_url", "failed_only"}, "The log of the GitHub Actions job a check points at. Only its end is returned."},
    {"get_pull_request_files", true, {"worktree_path", "number", "head", "page"}, ""},
    {"get_pull_request_discussion", true, {"worktree_path", "number"}, ""},
    {"comment_on_pull_request", true, {"worktree_path", "number", "body"}, ""},
    {"reply_to_review_thread", true, {"worktree_path", "thread_id", "body"}, ""},
    {"resolve_review_thread", true, {"worktree_path", "thread_id", "resolved"}, ""},
    {"get_merge_methods", true, {"worktree_path"}, ""},
    {"run_pull_request_action", true, {"worktree_path", "number", "action", "expected_head"}, ""},
    {"get_github_account", true, {"worktree_path"}, ""},
    {"create_github_remote", true, {"worktree_path", "request"}, ""},
    {"get_pull_request_form", true, {"worktree_path"}, ""},
    {"draft_pull_request_text", true, {"worktree_path", "base"}, ""},
    {"create_pull_request", true, {"worktree_path", "request"}, ""},
    {"watch_worktree", true, {"worktree_path"}, "Watches this worktree, and stops watching the previous one. `None` only stops. The changed\n"
     "files are read here too and sent to the screen as they change."},
    {"refresh_changes", true, {"worktree_path"}, "Reads the changes of the worktree on screen again now, after the screen changed something on\n"
     "disk. A new version goes out even when the list is the same: a diff on screen may be stale.\n"
     "A worktree that is not on screen has nothing to read for, so it is a no-op."},
    {"get_plan_usage", true, {"force"}, "The plan limits the settings ask for. Nothing is read while the footer's limits are off.\n"
     "`force` skips the cache: used on refresh."},
    {"get_update_status", true, {}, ""},
    {"check_for_updates", true, {}, "Looks for a newer version now. A failed check comes back as the status, not as an error."},
    {"install_update", true, {}, "Downloads and installs the version the last check found."},
    {"restart_to_update", false, {}, "Restarts Tarn so the installed version runs. Terminals inside the app close with it; the\n"
     "daemon's keep running, and the new version rejoins them."},
    {"team_snapshot", true, {}, "Every worktree's team: its members and lines, and the state of each worker among them."},
    {"team_add_member", true, {"member"}, ""},
    {"team_set_parent", true, {"member_id", "parent_id"}, ""},
    {"team_set_orchestrator", true, {"member_id", "orchestrator"}, ""},
    {"team_set_role", true, {"member_id", "role"}, ""},
    {"team_set_task", true, {"member_id", "task", "acceptance"}, ""},
    {"team_dismiss_member", true, {"member_id"}, "Removes a member. Returns the terminal session it ran in, if any, so the screen can close that terminal."},
    {"team_set_linked", true, {"a", "b", "linked"}, ""},
    {"team_set_dependencies", true, {"member_id", "depends_on"}, "Sets what a member waits for. Only a member whose task has not started may change it."},
    {"team_set_expanded", true, {"member_id", "expanded"}, ""},
    {"team_note_save", true, {"worktree", "name", "expected", "content"}, "Creates a note, or replaces its text when the note still reads `expected` (None for a new note). Returns false and\n"
     "writes nothing when the note moved on meanwhile, so the screen keeps the text it has and shows the current one."},
    {"team_note_delete", true, {"worktree", "name"}, ""},
    {"team_note_link", true, {"worktree", "name", "member_id"}, ""},
    {"team_note_unlink", true, {"worktree", "name", "member_id"}, ""},
    {"team_worker_progress", true, {"origin"}, "The progress of the workers a bot's thread started: `origin` is that thread's session."},
    {"team_turn_changes", true, {"message_id"}, "The changes a turn made, kept with the report that ended it. None when no summary was kept for that message."},
    {"team_queries", true, {"worktree"}, "The questions of a worktree's team, each with the state it shows now."},
    {"browser_engine_cancel", true, {}, "Stops the engine install under way, which then fails with \"the engine install was cancelled\"; nothing happens when none runs."},
    {"startup_notices", true, {}, "What this start repaired by itself (a damaged app database moved aside), for the window to show once."},
    {"bots_queue_clear", true, {"id", "thread"}, "Takes every waiting message out of the queue at once, so no further answer starts; answers how many\n"
     "went."},
    {"channels_retry", true, {"id", "message"}, "Asks again for a member's answer that failed: the failure leaves the conversation and the member\n"
     "answers anew (who answers is decided again when that was what failed). The channel's events go out\n"
     "as for a message; refused while the channel answers."},
    {"read_drawn_diff", true, {"worktree_path", "relative_path", "original_path", "source"}, "What the diff view draws of read_file_diff's two sides: the changed lines with three unchanged\n"
     "lines around each, and the longer unchanged stretches between as counts of lines."},
};

// Every record and enumeration that crosses to the UI, with its description.
const std::map<std::string, std::string> kExpectedTypes = {
    {"ApprovalMode", " The bot-wide approval choice. Project access remains a separate scope grant."},
    {"BotDetail", " A bot as its details tab shows it: the summary, the instructions the user wrote, and its folder."},
    {"BotProfile", " The identity fields edited at the top of the bot details form."},
    {"BotSetup", " What the details tab changes in a bot's setup: the engine, the model it names, and its team."},
    {"BotSummary", " A bot as the bots screen lists it."},
    {"ChannelSummary", " A channel as the sidebar lists it."},
    {"NewChannel", " What the form asks for when a channel is made."},
    {"BotModelCatalog", " The models of one provider, with the state and sentence that explain an empty list."},
    {"JevStatus", " Whether a Jev key is saved. The key itself never leaves the backend."},
    {"JevTest", " What the Settings test reports: whether the key works, and how long Jev took."},
    {"ChatGptStatus", " Where the ChatGPT sign-in stands, as the settings screen shows it."},
    {"ChatGptPhase", ""},
    {"ChatGptAuthChanged", " The ChatGPT sign-in changed: an attempt started, ended, or a sign-out finished."},
    {"RunningCommand", " A command a bot started, as the Agents tab shows it."},
    {"ExecutionMode", ""},
    {"ExecutionSettings", " A bot's execution mode, isolation check, host exceptions and eligible tasks."},
    {"ExecutionTask", " A pending task from a direct chat that can take a one-task host exception."},
    {"HostGrantChange", ""},
    {"ModelCatalogState", ""},
    {"WorkerRow", " A worker a bot started, and whether it still runs."},
    {"BotWorkItem", " A task a bot handed out, current or past, with its status and reports."},
    {"BotWorkReport", " One report of a work item, its body shortened to 800 characters."},
    {"BotWorkStatus", " Where a bot's work item stands."},
    {"TeamMessageKind", ""},
    {"ModelOption", " One model a bot may pick: the id the engine passes on and the name shown."},
    {"RuleMode", " How a server's tools are protected, as the screen chooses it."},
    {"ServerRule", " One of a bot's servers with its rule."},
    {"ConversationKind", ""},
    {"ConversationRef",
     " A conversation a person answers in, as the screens name it: a thread of the bot, or a channel it is in."},
    {"ApprovalDecision", " The person's answer to one request."},
    {"PendingView", " A request the person can answer. Built only for the screen that answers it."},
    {"McpAnswer",
     " One person's answer to one held request: which bot and conversation, which request, and the decision."},
    {"McpApprovalsChanged",
     " A conversation's requests changed: one was held for an answer, or was answered. The screen reads them again."},
    {"DeleteImpact", "What deleting a bot takes with it."},
    {"ManagedBotSkill", "An installed skill and whether the runtime loads it."},
    {"BotSkillPreview", "A skill folder as install will write it, for review."},
    {"ImpactMember", ""},
    {"ActivityKind", ""},
    {"ActivityOutcome", ""},
    {"ActivityRun", ""},
    {"ActivitySnapshot", ""},
    {"ActivityStep", ""},
    {"AccessRequest", "A bot's request, as the chat shows it."},
    {"AccessState", "Where an access request stands. A request is answered once: pending becomes approved or denied."},
    // What a configuration or review request carries.
    {"ConfigurationChange", " A change a bot proposes to its setup, applied only once the person approves it."},
    {"PreparedGitHubReview", ""},
    {"Review", ""},
    {"GitHubPrRevision", ""},
    {"GitHubReviewDraft", ""},
    {"GitHubInlineComment", ""},
    {"GitHubReviewSide", ""},
    {"Author", " Who wrote a message."},
    {"Grant", "A project the person let a bot read and coordinate workers in."},
    {"CatalogRequest", " One request of the connector panel to the connector catalogue."},
    {"CatalogProvider", ""},
    {"CatalogView", " The connector catalogue as one bot, or the profile, sees it. It carries no credential."},
    {"CatalogAccountView", " One connected account, with what the bot in view holds of it."},
    {"CatalogGrantView", " One repository a bot was granted, and whether it may post comment reviews there."},
    {"CatalogPrompt", " The sign-in that is open, with the address the browser opens."},
    {"CatalogRepositoryView", " A repository an account can grant to a bot."},
    {"TriggerRequest", " One request of the bot settings to a bot's triggers."},
    {"TriggerConfig", " One trigger rule of a bot, as the user edits it."},
    {"TriggerEventKind", ""},
    {"BotTriggerView", " A bot's triggers, the sources they can use and the latest runs."},
    {"TriggerView", " One stored trigger of a bot."},
    {"TriggerSource", " A connection of the bot that a trigger can take deliveries from."},
    {"ConnectionKind", ""},
    {"TriggerRunView", " One run of a trigger; the trigger may since have been removed."},
    {"TriggerStatus", ""},
    {"WebhookPayloadConfig", ""},
    {"WebhookFilter", ""},
    {"WebhookFilterOp", ""},
    {"WebhookScalar", ""},
    {"ConnectionAction", " One action of the connections panel on a bot's webhook connections."},
    {"ConnectionUpdate", " The bot's connections after an action, and a new signing secret shown this once."},
    {"ConnectionView", " One webhook connection of a bot as the connections panel shows it."},
    {"ConnectionDelivery", ""},
    {"DeliveryKind", ""},
    {"RequestKind",
     "What a bot asks the person for. The card in the chat is the same for every kind: it lists the\n"
     "items, and the person approves or refuses. Only what approving does depends on the kind."},
    {"BotActivityChanged",
     " The activity of a conversation changed. Only an invalidation: the UI reads it again with bots_activity."},
    {"BotCommandsChanged", " The background commands of one bot changed."},
    {"BotConnectionsChanged", " A bot's connection state or its deliveries changed; the UI reads the connections again."},
    {"BotMessagePreview", " A short, plain text preview across a bot's direct conversations."},
    {"BotMcpProbe", " The outcome of testing a saved server: its tools, or why it failed."},
    {"BotMcpReview",
     " A pasted configuration before it is saved: its servers, the configured ones it would change, and the digest"
     " that ties the save to this review."},
    {"BotMcpServer", " A server as the details tab lists it. Its environment and headers stay out of it."},
    {"McpKind", " How a server is reached: a command it starts, or an address it is called at."},
    {"BotReply", " The bot's answer, or the reason there is none. `ok` says which."},
    {"BotHomeDocument", ""},
    {"BotHomeFailure", ""},
    {"BotHomeFailureKind", ""},
    {"BotHomeFile", ""},
    {"BotHomeIndex", ""},
    {"BotHomeReport", ""},
    {"BotHomeTopic", ""},
    {"MemoryView", " The memory as the details tab shows it."},
    {"ImageUpload", " A picture as the UI sends it: the file name the person chose and the PNG in standard Base64."},
    {"Submitted", " What became of a message the person sent: answered now, or waiting in the thread's queue."},
    {"TurnRecord",
     " A turn that is not finished: the message the person sent, whose id is the turn's id, and where it stands."},
    {"TurnState", " Where a turn stands. A turn leaves the file once its answer is in the conversation."},
    {"BotReplyDelta",
     " One piece of a reply, in the order the engine writes it. `author` is the bot writing it; `text` is only the"
     " new piece, which the UI appends."},
    {"BotTurnsChanged",
     " A turn of the thread was queued, started, answered, cancelled or interrupted; the UI reads the turns and the"
     " conversation again."},
    {"ChannelStatus",
     " Where a channel's answer stands: \"routing\" while the router chooses who answers, \"answering\" while `author`"
     " writes and `waiting` are still to answer after it, in order, and \"idle\" once nothing is left."},
    {"ChatMessage",
     " One message of a conversation. `at` is when it was written, in seconds since the Unix epoch.\n"
     " `speaker` is the bot that wrote a message in a channel; a bot's own chat leaves it empty."},
    {"ChatMessageAdded",
     " A message saved to a conversation outside a streamed reply; the UI shows it without reading the conversation"
     " again."},
    {"ConversationPage",
     " A bounded, chronological window. Its cursor is the oldest displayed message, exclusive on the next read."},
    {"ThreadSummary", " A thread as the screen lists it. Times are Unix seconds; `title` is empty until it has one."},
    {"NewBot", " What the form asks for when a bot is created."},
    {"AgentBrowserAccess", ""},
    {"AgentEntry", ""},
    {"AgentStatus", ""},
    {"AgentStatusChanged", ""},
    {"AgentsConfig", "How agents are started from a new terminal."},
    {"AppConfig",
     "The effective settings of the desktop program: what `config.json` says, with the default value for every "
     "member the file does not set."},
    {"AppInfo", ""},
    {"BellStyle", "What a bell from a program does; there is no sound, the terminal engine only reports the bell."},
    {"BotsConfig",
     "The bots that Tarn runs itself; each provider is switched on here, its login is kept outside this file."},
    {"BranchSync", ""},
    {"BrowserAgentActivity", "Sent when an agent uses the browser, so the interface can show the page it is working on."},
    {"BrowserAgentReleased", "Sent when no agent is in control of the page any more."},
    {"BrowserConfig", "What agents may do in the built-in browser."},
    {"BrowserControlChanged", "Sent when the person takes a tab from the agent, or gives it back."},
    {"BrowserEngineProgress", "Sent while the engine downloads and unpacks."},
    {"BrowserPageInfo", "One page of the engine, as the interface lists it."},
    {"BrowserPagesChanged", "Sent when the list of pages changes, for every owner."},
    {"BrowserState", "What the interface shows about the browser: its status and the page it is on."},
    {"BrowserStateChanged", "Sent whenever the browser's state changes."},
    {"BrowserStatus", ""},
    {"BrowserThumbnail", "The last picture of a page, as a PNG at most 240 pixels wide."},
    {"BrowserThumbnailChanged", "Sent when a page has a new picture for the list."},
    {"Holder", "Who may act on a page."},
    {"RecordingState", "What the recording panel shows about a tab."},
    {"RecordingStatus", "Where a person's recording of a tab stands."},
    {"BotSkill", "One installed skill of a bot."},
    {"PageOwner", ""},
    {"ChangeKind", ""},
    {"ChangedFile", ""},
    {"ChatGptBotsConfig", "Whether bots may use the ChatGPT plan the user signed in with."},
    {"ColorScheme",
     "Themes the terminal can use; `Default` is the look the program has always had; a theme gives the background, "
     "and its text palette can also be used for the text."},
    {"CommitEntry", ""},
    {"CommitFile", ""},
    {"CommitMessageAgent", "Which agent CLI writes a commit message. `Auto` takes the first one installed."},
    {"CommitMessageStyle", "The style part of a commit message instruction. Tarn's output rules always follow it."},
    {"ConfigChanged", "The config file changed outside the app (an editor, a dotfiles sync, a script)."},
    {"ConfigIssue", "One thing wrong with the settings file."},
    {"ConfigSnapshot", "What the interface sees: the effective settings plus everything it should warn about."},
    {"DaemonState", ""},
    {"DaemonStatus", ""},
    {"DeciderBotsConfig", "Whether channels ask the Jev decision model who answers a message that names nobody."},
    {"DiffPiece", ""},
    {"DiffSource", ""},
    {"DraftedMessage", "A message the user can edit before committing."},
    {"DrawnDiff", ""},
    {"DirectoryListing", ""},
    {"EnginePhase", ""},
    {"EngineProgress",
     "How far an install has got, in bytes. `total` is zero while it is not known. (Sizes are `u32`\n"
     "because the interface contract cannot carry 64-bit integers; an engine is far below 4 GB.)"},
    {"EngineState", ""},
    {"EngineStatus", ""},
    {"FileDiff", ""},
    {"FileEntry", ""},
    {"FileImage", ""},
    {"FileKind", ""},
    {"FileMatch", ""},
    {"FileText", ""},
    {"Folder", "A user-made folder that groups repositories and other folders in the sidebar."},
    {"GitConfig", "Which agent writes a commit message and how it should write it."},
    {"HarnessId", ""},
    {"HookInstallState", ""},
    {"HookInstallStatus", "The state of Tarn's hook entries in one agent's own settings."},
    {"HubStatus", ""},
    {"IpcError", ""},
    {"IpcErrorKind", ""},
    {"LastCommitMessage", ""},
    {"LaunchArguments", ""},
    {"LaunchMode", "How every agent starts from a new terminal."},
    {"LineCounts", ""},
    {"LinkedFolderPreview", "What linking a directory would bring in, shown before anything is created."},
    {"MemoryBotsConfig", "Whether a bot's conversations are read now and then for facts worth remembering."},
    {"NotificationsConfig", "When a system notification is sent, only while the window is not in front."},
    {"OrchestrationConfig", "A coordinator agent starts workers for its tasks; off until the user turns it on."},
    {"OutputBytes",
     "A chunk of terminal output, as raw bytes.\n"
     "It arrives through a streaming channel as a byte buffer, not as JSON.\n"
     "Described here only because the shell's raw reply type has no catalogue entry."},
    {"PerformanceConfig", ""},
    {"PullKind", ""},
    {"ConnectionStatus", ""},
    {"HostSetupManager", ""},
    {"HostSetupPackage", ""},
    {"HostSetupPrivilege", ""},
    {"HostSetupReport", ""},
    {"HostSetupResult", ""},
    {"RequirementState", ""},
    {"RemoteCheckout", ""},
    {"RemoteHost", ""},
    {"PlanUsage", ""},
    {"PlanUsageState", ""},
    {"PlanWindow", ""},
    {"RemotePreview", ""},
    {"RemotePreviewState", ""},
    {"RemoteTerminalEvent", ""},
    {"RemoteWorkspace", ""},
    {"RemoveWorktreeResult", ""},
    {"Repo", ""},
    {"RepoRefs", ""},
    {"SidebarIconKind", ""},
    {"StartupNotice", ""},
    {"LiveCredentials",
     "The live stream's address and bearer token; the token is capability material and is never printed in "
     "diagnostic output."},
    {"PerformanceStatus", ""},
    {"UiObservationInput", ""},
    {"UiObservationKind", ""},
    {"TerminalClosed", ""},
    {"TerminalConfig", "Appearance and behaviour of terminals."},
    {"TerminalCreated", ""},
    {"TerminalExit", ""},
    {"TerminalInfo", ""},
    {"TerminalPreset", ""},
    {"PresetKind", ""},
    {"TerminalSnapshot", ""},
    {"TerminalOutputDropped", ""},
    {"TerminalTitleChanged", ""},
    {"UpdatesConfig", "How Tarn looks for new versions of itself."},
    {"UsageConfig", "Plan limits in the footer: whether they show, which plans, how a share reads, when a bar warns."},
    {"UsageDisplay", "How the footer shows a plan's share."},
    {"UsageLayout", "How much of each plan the footer shows."},
    {"WorktreeChanged", "Files changed in the watched worktree. Sent once a burst of changes has settled."},
    {"WorktreeChangesChanged", "The changed files of a worktree at one version. Sent only when something changed."},
    {"WorktreeCreated", "A repository got a worktree the screen did not make itself, so the screen reads its list again."},
    {"WorktreeDestination", ""},
    {"WorktreeInfo", ""},
    {"WindowKind", ""},
    {"WorktreesConfig", "Where new worktrees go."},
    {"CheckLog", ""},
    {"CheckState", ""},
    {"CreatePullRequestRequest", ""},
    {"CreateRemoteRequest", ""},
    {"CreatedPullRequest", ""},
    {"Discussion", ""},
    {"DiscussionComment", ""},
    {"DraftedPullRequest", ""},
    {"GitHubAccount", ""},
    {"MergeMethod", ""},
    {"MergeState", ""},
    {"PullRequest", ""},
    {"PullRequestAction", ""},
    {"PullRequestCheck", ""},
    {"PullRequestFile", ""},
    {"PullRequestFilePage", ""},
    {"PullRequestForm", ""},
    {"PullRequestState", ""},
    {"RepoVisibility", ""},
    {"ReviewDecision", ""},
    {"ReviewSummary", ""},
    {"ReviewThread", ""},
    {"ReviewVerdict", ""},
    {"DispatchState",
     "Whether a started worker is still in charge of its task. A stopped worker keeps its session for the record."},
    {"NewTeamMember",
     "A member to add, in the worktree it joins. An agent may start under an orchestrator of that worktree;\n"
     "a bot is always an orchestrator and never under one."},
    {"TaskState", "Where a member's task stands. A member with an orchestrator above it has one, and it starts pending."},
    {"TeamChanged", "The team changed: a member or a line between members. The screen reads the snapshot again."},
    {"UpdatePhase", "Where an update stands. The screen shows each case in its own words."},
    {"UpdateStatus", ""},
    {"UpdateStatusChanged", "The update status changed: a check started or ended, or a download moved."},
    {"TeamLastMessage", "The newest message kept for a member, as the screen shows it. The kind is the stored text."},
    {"TeamMember", ""},
    {"TeamMemberKind", "A CLI agent in a worktree, or a Tarn bot. A bot only orchestrates."},
    {"TeamNote", "A note a team shares, as `team_notes` keeps it: its worktree, its name and its text."},
    {"TeamNoteLink", "A note linked to a member of its worktree's team: the member gets the note as context."},
    {"TeamPair", "A permission for two members to talk. Stored once, with the lower id first."},
    {"TeamSnapshot",
     "Every worktree's members, lines and notes, in the order they were made. The screen filters by worktree."},
    {"TurnChanges", ""},
    {"TurnFile", ""},
    {"TurnChangeKind", ""},
    {"QueryView", "A question with what it shows now."},
    {"TeamQuery",
     "A question one member asks another, with its state and, once it is answered, the answer's text. Questions kept\n"
     "before this record existed stay in the exchanges, with no query."},
    {"QueryState",
     "Where a question between two members stands. A question is answered by a report of its target that carries the\n"
     "question's mark; one that ends without an answer is kept with that state, never removed."},
    {"QueryDisplay", "What a question shows on the team's map."},
    {"WorkerProgress", "One worker of the thread, with the state it shows. Its output and its reports are not part of it."},
    {"ProgressState", "What a worker shows in the thread that started it."},
};

// Looks a type up by its short name, such as `Repo`, not by the full identity that
// `TypeCatalogue::find` takes. It scans the entries and answers the first match, which is enough
// because another test holds that a short name occurs only once.
const TypeEntry& entry_named(std::string_view name) {
  const auto& entries = catalogue().types.entries();
  // The projection `&TypeEntry::name` makes `find` compare that member alone, so no whole entry
  // has to be built for the search. The match is exact, case included.
  auto it = std::ranges::find(entries, name, &TypeEntry::name);
  if (it == entries.end()) {
    // The function answers a reference, so the empty entry must outlive the call. It is static for
    // that reason, and it is made only when a name is first not found.
    static const TypeEntry none{};
    // Marks the test as failed without leaving it. The fatal ASSERT_ macros return without a value
    // and cannot be used in a function that answers a reference. One wrong name can give several
    // failures: `field_keyed` on the empty entry fails again, with no type name in its message.
    ADD_FAILURE() << "no catalogue entry " << name;
    return none;
  }
  return *it;
}

// Finds a member by its JSON key, `folderId`, and not by its name in the record, `folder_id`. Only
// the entry's own members are searched: `worktreePath` belongs to a case of the union `PageOwner`,
// so it would not be found here. The answer refers into `entry` and lives as long as that does.
const FieldEntry& field_keyed(const TypeEntry& entry, std::string_view key) {
  auto it = std::ranges::find(entry.fields, key, &FieldEntry::key);
  if (it == entry.fields.end()) {
    static const FieldEntry none{};
    // Names the type as well as the key, since the same key can occur in many types: `name` alone
    // would not tell which record lacks it.
    ADD_FAILURE() << entry.name << " has no member " << key;
    return none;
  }
  return *it;
}

// Finds a command by its wire name wherever it stands, so the tests that use this do not depend on
// the order of the list. The reference stays valid because nothing changes `commands` once the
// catalogue is built.
const CommandDescription& command_named(std::string_view name) {
  auto it = std::ranges::find(catalogue().commands, name, &CommandDescription::name);
  // `find` and `end()` each go through `catalogue()`. That works because both calls answer the
  // same object; iterators of two different vectors must not be compared.
  if (it == catalogue().commands.end()) {
    // The empty command has `is_async` true, which is the member's default, no arguments and no
    // result. Comparing its result with `std::nullopt` would hold, so for a misspelt name it is
    // the failure recorded below that shows the mistake.
    static const CommandDescription none{};
    ADD_FAILURE() << "no command " << name;
    return none;
  }
  return *it;
}

// Compares position by position, so the table has to keep the order of the command list. A command
// added without a row fails on the size; two commands that trade places keep the size and fail at
// both positions.
TEST(CommandCatalogue, HoldsEveryCommandInOrderWithItsArgumentsAndDoc) {
  const auto& commands = catalogue().commands;
  // Fatal, because the loop uses one index for both lists. With an EXPECT the test would go on,
  // and a table shorter than the list would be read past its end.
  ASSERT_EQ(commands.size(), kExpectedCommands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ExpectedCommand& want = kExpectedCommands[i];
    // Adds the command's name to each failure until the end of this round. Without it a wrong
    // `is_async` would print two truth values and not say which of the 263 commands they belong
    // to.
    SCOPED_TRACE(want.name);
    EXPECT_EQ(commands[i].name, want.name);
    EXPECT_EQ(commands[i].is_async, want.is_async);
    // The table is brought into the catalogue's form before comparing: "Every port preview,
    // ascending by id." becomes the same sentence with one space in front. Both sides have then
    // gone through `catalogue_doc`, so the form itself has to be checked elsewhere, in
    // `DocCommentsKeepTheSpaceAfterTheCommentMarker`.
    EXPECT_EQ(commands[i].doc, catalogue_doc(want.doc));
    // Gathers the names first so that the lists are compared whole: a lacking, extra or swapped
    // argument gives one failure that shows both lists. The vector starts empty in each round; for
    // `remote_host_remove` it ends with `id` alone. Argument types are left aside here.
    std::vector<std::string_view> names;
    for (const ArgumentDescription& argument : commands[i].arguments) {
      names.push_back(argument.name);
    }
    EXPECT_EQ(names, want.arguments);
  }
}

// Looks in both directions: first at what the catalogue holds, then for table rows it lacks.
// Commands and events register into the same catalogue, so payload records such as
// `TerminalCreated` need a row just as the types of arguments and answers do.
TEST(CommandCatalogue, HoldsEveryCrossingTypeOnceWithItsDescription) {
  // Holds name and doc by short name. As a `std::map` it is sorted, so the failures below come in
  // the order of the names, whatever the order in which the types were registered.
  std::map<std::string, std::string> found;
  for (const TypeEntry& entry : catalogue().types.entries()) {
    // `emplace` answers false for a name already in the map and keeps the first doc. The key is
    // the short name, so two types of one name from different modules fail here too, although
    // their identities differ.
    EXPECT_TRUE(found.emplace(entry.name, entry.doc).second) << "stored twice: " << entry.name;
    // `find` has to answer this very entry and not an equal one, hence the comparison of
    // addresses. It ties together the two ways into the catalogue, the walk over `entries()` and
    // the lookup by identity. `entry` must stay a reference; a copy in the loop would have an
    // address of its own.
    EXPECT_EQ(catalogue().types.find(entry.identity()), &entry);
  }
  // Named one by one: the whole maps are too long to compare by eye.
  for (const auto& [name, doc] : found) {
    // Uses `find` and not `[]`: the table is const, and a name without a row has to be told apart
    // from a row whose description is empty, such as `ChatGptPhase`.
    const auto want = kExpectedTypes.find(name);
    if (want == kExpectedTypes.end()) {
      // Prints the entry in the shape of a table row, so that it can be taken over into
      // `kExpectedTypes`. Quotes and line breaks inside the doc are printed as they are and need
      // escaping there.
      ADD_FAILURE() << "not expected: {\"" << name << "\", \"" << doc << "\"}";
    } else {
      // The table has texts with a leading space, like that of `BotSummary`, and without one, like
      // that of `DeleteImpact`. `catalogue_doc` brings both to one form, so a text that already
      // has its space must not get a second.
      EXPECT_EQ(doc, catalogue_doc(want->second)) << name;
    }
  }
  // Rows with a type of that name were compared above, so this loop finds only rows without one. A
  // renamed record therefore gives two failures: the new name as not expected, and the old one as
  // missing.
  for (const auto& [name, doc] : kExpectedTypes) EXPECT_TRUE(found.contains(name)) << "missing: " << name;
}

// Holds four things together for each event: its wire name, the short name of its payload record,
// the wire name derived from that record, and its place in `events::kEventNames`. In the derived
// name each capital letter starts a new word, so `ChatGptAuthChanged` goes with
// `chat-gpt-auth-changed`.
TEST(CommandCatalogue, NamesEveryEventAfterItsPayloadRecord) {
  // The start-up's order; the dropped-output notice stands after the others.
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"terminal-created", "TerminalCreated"},
      {"terminal-closed", "TerminalClosed"},
      {"terminal-exit", "TerminalExit"},
      {"agent-status-changed", "AgentStatusChanged"},
      {"terminal-title-changed", "TerminalTitleChanged"},
      {"config-changed", "ConfigChanged"},
      {"worktree-changed", "WorktreeChanged"},
      {"worktree-changes-changed", "WorktreeChangesChanged"},
      {"worktree-created", "WorktreeCreated"},
      {"browser-state-changed", "BrowserStateChanged"},
      {"browser-pages-changed", "BrowserPagesChanged"},
      {"browser-thumbnail-changed", "BrowserThumbnailChanged"},
      {"browser-agent-activity", "BrowserAgentActivity"},
      {"browser-agent-released", "BrowserAgentReleased"},
      {"browser-control-changed", "BrowserControlChanged"},
      {"browser-engine-progress", "BrowserEngineProgress"},
      {"update-status-changed", "UpdateStatusChanged"},
      {"chat-gpt-auth-changed", "ChatGptAuthChanged"},
      {"bot-reply-delta", "BotReplyDelta"},
      {"bot-turns-changed", "BotTurnsChanged"},
      {"bot-activity-changed", "BotActivityChanged"},
      {"bot-commands-changed", "BotCommandsChanged"},
      {"bot-connections-changed", "BotConnectionsChanged"},
      {"channel-status", "ChannelStatus"},
      {"chat-message-added", "ChatMessageAdded"},
      {"mcp-approvals-changed", "McpApprovalsChanged"},
      {"team-changed", "TeamChanged"},
      {"terminal-output-dropped", "TerminalOutputDropped"},
  };

  // From here on `events` is also a local variable. `events::kEventNames` below still means the
  // namespace, because a name before `::` is looked up among namespaces and types, not among
  // variables.
  const auto& events = catalogue().events;
  // This check and the next are fatal because the loop indexes `expected` and `kEventNames` by the
  // positions of `events`. All three must have 28 entries; a shorter one would be read past its
  // end.
  ASSERT_EQ(events.size(), expected.size());
  ASSERT_EQ(events.size(), events::kEventNames.size()) << "the event set the tests install is the catalogue's";
  for (std::size_t i = 0; i < events.size(); ++i) {
    // An event keeps only a descriptor of its payload, so the record has to be fetched from the
    // types. The descriptor's name is the identity with its module path, in the manner of
    // `tarn::terminal::TerminalInfo`, and that is what `find` takes; the entry it answers has the
    // short name.
    const TypeEntry* payload = catalogue().types.find(events[i].payload.name);
    // A null pointer means that the payload was never registered. The lines below read through the
    // pointer, so the test has to stop here, and it names the event whose payload is lacking.
    ASSERT_NE(payload, nullptr) << events[i].name;
    EXPECT_EQ(events[i].name, expected[i].first);
    EXPECT_EQ(payload->name, expected[i].second);
    // Keeps the record's name and the wire name from drifting apart. For `McpApprovalsChanged` the
    // derived name has to be `mcp-approvals-changed`, the same text that the event list gives.
    EXPECT_EQ(events::event_name_from_record(payload->name), events[i].name);
    // One index on both sides, so the order counts and not just the set of names: two names that
    // trade places in `kEventNames` fail at both positions.
    EXPECT_EQ(events::kEventNames[i], events[i].name);
  }
}

// Looks into a few types in depth, where `HoldsEveryCrossingTypeOnceWithItsDescription` sees only
// their names and docs. The samples are records, enumerations and a newtype; unions are left to
// the test of the eleven records.
TEST(CommandCatalogue, DescribesMembersAndValuesFromTheirMappings) {
  const TypeEntry& repo = entry_named("Repo");
  EXPECT_EQ(repo.kind, TypeKind::Record);
  EXPECT_EQ(repo.module_path, "tarn::workspace");
  // The entry keeps the rename rule as text beside the finished keys. Under `camelCase` the member
  // `folder_id` gets the key `folderId`, which the next lines look for; the rule and the key are
  // checked separately.
  EXPECT_EQ(repo.rename_all, "camelCase");
  const FieldEntry& folder_id = field_keyed(repo, "folderId");
  EXPECT_EQ(folder_id.name, "folder_id");
  // An optional has an empty name and the type it may hold as its one parameter, here the
  // primitive `string`. The parentheses around the expected value are needed: the preprocessor
  // does not treat braces as grouping and would split the macro's arguments at the commas inside.
  EXPECT_EQ(folder_id.type, (TypeDescriptor{F::Optional, "", {TypeDescriptor{F::Primitive, "string", {}}}}));
  // Written with its leading space and not passed through `catalogue_doc`, so this line also shows
  // that the doc of a member is in the catalogue's form.
  EXPECT_EQ(folder_id.doc, " The folder the repo sits in; `None` at the top level.");
  // A value that can be empty is not the same as a member that can be left out. `folderId` has an
  // optional type and still may not be absent, whereas `destination` in the next entry may be.
  EXPECT_FALSE(folder_id.may_be_absent);

  const TypeEntry& worktree = entry_named("WorktreeInfo");
  EXPECT_TRUE(field_keyed(worktree, "destination").may_be_absent) << "a local worktree leaves it out";
  // A number is a `Primitive` whose name gives its kind, `u8`, with no parameters. An optional or
  // a list of the same number would differ in form and have this descriptor as its parameter.
  EXPECT_EQ(field_keyed(entry_named("TerminalConfig"), "fontSize").type, (TypeDescriptor{F::Primitive, "u8", {}}));
  // Record, member: its description.
  const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> member_docs = {
      {"RepoRefs", "defaultBase", "Ref new worktrees branch from unless the user picks another one."},
      {"RepoRefs", "refs", "Local branches and remote-tracking branches, e.g. `main`, `origin/main`."},
      {"WorktreeChanged", "everything", "Too many folders changed to list: read everything that is open again."},
      {"WorktreeChangesChanged", "version", "Grows with every change; the screen keeps the newest version it has seen."},
      {"WorktreeChangesChanged", "git", "HEAD moved since the last version: the branch and the commits may differ too."},
      {"DaemonStatus", "enabled", ""},
      {"DaemonStatus", "sessions", " Running sessions that the daemon holds."},
      {"HookInstallStatus", "state", "How far the hooks are in."},
      {"HookInstallStatus", "configPath", "The file Tarn changes for this agent."},
      {"HookInstallStatus", "events", "The hook events Tarn listens to."},
      {"HookInstallStatus", "detail", "A further explanation, left out when there is none."},
  };
  // The rows name members by JSON key, as `field_keyed` wants them. They may be written with or
  // without the leading space: the one for `sessions` has it and the one for `state` does not. The
  // empty row for `enabled` holds that a member without a description stays without one.
  for (const auto& [record, key, doc] : member_docs) {
    EXPECT_EQ(field_keyed(entry_named(record), key).doc, catalogue_doc(doc)) << key;
  }
  const TypeEntry& daemon = entry_named("DaemonState");
  // Fatal, because the next lines index the variants. If `DaemonState` were not in the catalogue,
  // the helper's empty entry would have no variants, and the test stops here instead of reading
  // past the end.
  ASSERT_EQ(daemon.variants.size(), 3u);
  EXPECT_EQ(daemon.variants[0].doc, " No session has asked for the daemon yet.");
  // The middle value has no description and must show an empty one. If it were skipped, the text
  // of the third value would move up to this position.
  EXPECT_EQ(daemon.variants[1].doc, "");
  EXPECT_EQ(daemon.variants[2].doc,
            " A session asked for the daemon and could not get it; the daemon is not answering now.");
  EXPECT_EQ(field_keyed(entry_named("AppInfo"), "name").doc, "") << "no description where the record has none";

  const TypeEntry& status = entry_named("AgentStatus");
  // An enumeration has its values in `variants`, each with a name, a JSON key and a doc.
  EXPECT_EQ(status.kind, TypeKind::Enumeration);
  EXPECT_EQ(status.rename_all, "camelCase");
  // Five is the whole set, so a sixth status fails here although only the second is read below.
  // The check is fatal because it guards the index.
  ASSERT_EQ(status.variants.size(), 5u);
  // Index 1 is the second value. Its `name` keeps the spelling of the code, and `key` is the form
  // after the rename rule; `NeedsYou` becomes `needsYou`, so only the first letter changes.
  EXPECT_EQ(status.variants[1].name, "NeedsYou");
  EXPECT_EQ(status.variants[1].key, "needsYou");
  EXPECT_EQ(entry_named("BellStyle").variants[0].doc, " The bell is ignored.");

  // A newtype is a named type around one other type. What it wraps is in `inner`, not in `fields`
  // or `variants`, so this kind needs checks of its own.
  const TypeEntry& bytes = entry_named("OutputBytes");
  EXPECT_EQ(bytes.kind, TypeKind::Newtype);
  // The path stands without the type's name and without a trailing `::`. Put together with
  // `::OutputBytes`, it is the name that the descriptor carries in the `terminal_attach` check of
  // the next test.
  EXPECT_EQ(bytes.module_path, "tarn::terminal::output_channels");
  // Exactly one wrapped type, which must be known before `inner[0]` is read.
  ASSERT_EQ(bytes.inner.size(), 1u);
  // A list has an empty name and its element type as the one parameter, so raw bytes are described
  // as a `List` of the primitive `u8`.
  EXPECT_EQ(bytes.inner[0], (TypeDescriptor{F::List, "", {TypeDescriptor{F::Primitive, "u8", {}}}}));
}

// An answer has one of three shapes: no result at all, a plain type, or a `Result` with the
// success type first and the error type second. The commands here are samples of all three; the
// count test then goes over the catalogued commands as a whole.
TEST(CommandCatalogue, AnswersAreOutcomesButForTheBareCommands) {
  // A named descriptor carries the full path and has no parameters of its own; members and docs
  // are in the type's entry, not here. This one is the second parameter of each `Result` expected
  // below.
  const TypeDescriptor ipc_error{F::Named, "tarn::error::IpcError", {}};
  const TypeDescriptor terminal_info{F::Named, "tarn::terminal::TerminalInfo", {}};
  // `result` is an optional. Compared with a plain descriptor, it is equal only if it holds a
  // value and that value is equal, so an empty result fails here and nothing is read through it.
  EXPECT_EQ(command_named("app_info").result, (TypeDescriptor{F::Named, "tarn::app_info::AppInfo", {}}));
  // The path is kept as the type has it: this record belongs to `tarn_core`, while `AppInfo` above
  // belongs to `tarn`. Both are plain answers, with no `Result` around them.
  EXPECT_EQ(command_named("hub_status").result, (TypeDescriptor{F::Named, "tarn_core::agents::HubStatus", {}}));
  EXPECT_EQ(command_named("restart_to_update").result, std::nullopt);  // answered bare, with nothing
  // Bodies that cannot fail still answer the UI as an outcome.
  EXPECT_EQ(command_named("list_terminals").result,
            (TypeDescriptor{F::Result, "Result", {TypeDescriptor{F::List, "", {terminal_info}}, ipc_error}}));
  // A command without a value to give can still have a result: a `Result` whose success side has
  // the form `Nothing`. That is a different shape from `restart_to_update`, where `result` itself
  // is empty.
  EXPECT_EQ(command_named("prepare_quit").result,
            (TypeDescriptor{F::Result, "Result", {TypeDescriptor{F::Nothing, "", {}}, ipc_error}}));
  EXPECT_EQ(command_named("close_terminal").result,
            (TypeDescriptor{F::Result, "Result", {TypeDescriptor{F::Nothing, "", {}}, ipc_error}}));
  // The command is fetched once and kept by reference, as two checks read its arguments. Its third
  // argument, `drawn`, is the one `kArgumentsAdded` records for it.
  const CommandDescription& attach = command_named("terminal_attach");
  // Has to hold before `arguments[1]` is read; the empty command that `command_named` answers on a
  // miss has no arguments at all.
  ASSERT_EQ(attach.arguments.size(), 3u);
  // The output channel is an argument like the others, with the form `Channel`, an empty name and
  // the type of its messages as its parameter. `OutputBytes` is thus mentioned only inside the
  // argument's type, which is enough for it to need an entry in the catalogue.
  EXPECT_EQ(attach.arguments[1].type,
            (TypeDescriptor{F::Channel, "", {TypeDescriptor{F::Named, "tarn::terminal::output_channels::OutputBytes", {}}}}));
}

// The catalogue's own commands come first; two mended faults need one command
// each past them.
constexpr std::size_t kCatalogued = 258;
// Arguments past the catalogue's, each mending a fault: a view that attaches
// again says what it drew, and a forced push names the commit it replaces.
const std::map<std::string_view, std::size_t> kArgumentsAdded = {{"terminal_attach", 1}, {"force_push_branch", 1}};

// A type written out whole, so that two descriptions of one type read the same.
std::string spelled(const TypeDescriptor& type) {
  // The form comes first because optionals, lists and channels have empty names and would read
  // alike without it. With L and N for the numbers of `List` and `Named`, a list of terminals
  // reads `L:<N:tarn::terminal::TerminalInfo>`. The numbers follow the enumeration, so the text
  // serves to compare types within one run, not to be written down as an expected value.
  std::string out = std::to_string(static_cast<int>(type.form)) + ":" + type.name;
  // Calls itself for each parameter and ends at types that have none. Brackets around each one
  // keep neighbours and nesting apart: two parameters read `<a><b>`, while one inside the other
  // reads `<a<b>>`.
  for (const TypeDescriptor& parameter : type.parameters) out += "<" + spelled(parameter) + ">";
  return out;
}

// Puts a command into a group by the error it can answer. `list_terminals` gives `IpcError`, a
// command whose error is a plain text gives `string`, and `app_info`, which answers without an
// outcome, gives `bare`.
std::string error_of(const CommandDescription& command) {
  // The test for an empty result has to come first, since the second half reads through the
  // optional. A plain answer such as that of `hub_status` ends here as well, so `bare` does not
  // mean that a command answers nothing.
  if (!command.result || command.result->form != F::Result) return "bare";
  // Index 1 is the error and index 0 the success type. Only a result of the form `Result` gets
  // this far, and it is taken to have both parameters.
  const TypeDescriptor& error = command.result->parameters[1];
  // A primitive has no path, so its name is taken whole. Of a named type the part after the last
  // `::` is kept: in `tarn::error::IpcError` that `::` is at index 11, and the text from 13 on is
  // `IpcError`. Two error types with the same last part would be counted as one group.
  return error.form == F::Primitive ? error.name : error.name.substr(error.name.rfind("::") + 2);
}

// Totals over the catalogued commands, as a second look beside the table. If a description is lost
// and its row is emptied to match, the row by row test passes, but `documented` here no longer
// does. The commands added later are held by name and place and stay out of the totals.
TEST(CommandCatalogue, CountsAreTheCataloguesWithTheAddedCommandsLast) {
  const auto& commands = catalogue().commands;
  // 258 and 5 make 263. The check is fatal because the lines below index up to 262, and the loop
  // reads the first 258 without looking at the size again.
  ASSERT_EQ(commands.size(), kCatalogued + 5);
  // The catalogued commands fill the indexes 0 to 257, so the first added one is at 258. When a
  // command joins the first part, `kCatalogued` must grow by one, or each of these five names is
  // looked for one place too early.
  EXPECT_EQ(commands[kCatalogued].name, "browser_engine_cancel");
  EXPECT_EQ(commands[kCatalogued + 1].name, "startup_notices");
  EXPECT_EQ(commands[kCatalogued + 2].name, "bots_queue_clear");
  EXPECT_EQ(commands[kCatalogued + 3].name, "channels_retry");
  EXPECT_EQ(commands[kCatalogued + 4].name, "read_drawn_diff");

  // `in_place` counts the commands that are not async, and `documented` those with a description.
  // All three start at zero and grow by 0 or 1 in each round.
  std::size_t in_place = 0, documented = 0, without_result = 0;
  std::map<std::size_t, std::size_t> by_arguments;
  std::map<std::string, std::size_t> by_error;
  // Holds each combination of success type and error once, however many commands share it. The
  // success type is kept as the text from `spelled`, since a set needs values it can put in order
  // and a string has an order.
  std::set<std::pair<std::string, std::string>> pairs;
  // Views of the names in the catalogue, not copies. The catalogue outlives the test, so they stay
  // readable for the comparison at the end.
  std::set<std::string_view> bare;
  // Ends at `kCatalogued` and not at `commands.size()`. The five commands after it all have a
  // description, so counting them too would turn the 158 documented commands into 163 and change
  // the other groups as well.
  for (std::size_t i = 0; i < kCatalogued; ++i) {
    const CommandDescription& command = commands[i];
    in_place += command.is_async ? 0 : 1;
    documented += command.doc.empty() ? 0 : 1;
    // Counts only an empty `result`. `hub_status` has a plain answer and adds nothing here, yet it
    // is in the `bare` group; this is why the two totals differ.
    without_result += command.result ? 0 : 1;
    const auto added = kArgumentsAdded.find(command.name);
    // Takes off the arguments that were added after the catalogue was counted. `terminal_attach`
    // has three and counts under 2; `force_push_branch` has two and counts under 1. The
    // subtraction is unsigned, so a number in `kArgumentsAdded` must not be larger than the
    // command's own count, or the result wraps to a huge key.
    ++by_arguments[command.arguments.size() - (added == kArgumentsAdded.end() ? 0 : added->second)];
    const std::string error = error_of(command);
    // `[]` starts a new key at zero, so the groups need not be listed beforehand. An error type
    // nobody expected shows up as an extra key when the maps are compared.
    ++by_error[error];
    // A bare command has no `Result`, so the other branch would have no success type to read and
    // might even read through an empty optional. Its name is kept instead, so that the test can
    // say which commands these are and not just how many.
    if (error == "bare") {
      bare.insert(command.name);
    } else {
      // The success type is spelled whole, as its form matters: one `TerminalInfo` and a list of
      // them make two pairs. `prepare_quit` and `close_terminal` both answer nothing or an
      // `IpcError`, so together they add one pair.
      pairs.emplace(spelled(command.result->parameters[0]), error);
    }
  }
  // The same 17 that have `false` in the table. Eleven of them are the bare commands named below;
  // the other six, `terminal_attach` among them, answer with an outcome.
  EXPECT_EQ(in_place, 17u);
  // Leaves 100 of the 258 without a description. Writing a doc for one of those raises this number
  // and needs its row in the table changed too.
  EXPECT_EQ(documented, 158u);
  // These three are part of the eleven bare commands, so the other eight of that group have a
  // plain answer.
  EXPECT_EQ(without_result, 3u);
  // 42 + 89 + 72 + 31 + 15 + 9 is 258, so each catalogued command is in one group. The maps are
  // compared whole: a command with six arguments would appear as a key that is not expected, not
  // just as a shifted number.
  EXPECT_EQ(by_arguments, (std::map<std::size_t, std::size_t>{{0, 42}, {1, 89}, {2, 72}, {3, 31}, {4, 15}, {5, 9}}));
  // Adds up to 258 as well: 213 + 30 + 4 + 11. `string` stands for errors of the primitive type,
  // and `bare` is the word from `error_of` for commands without an outcome, not the name of a
  // type.
  EXPECT_EQ(by_error, (std::map<std::string, std::size_t>{{"IpcError", 213}, {"string", 30}, {"BotHomeFailure", 4},
                                                          {"bare", 11}}));
  // Compared as a set, so the order in which the names are written here does not matter. If one
  // command gains an outcome while another loses its own, the totals stay the same and only this
  // line shows it.
  EXPECT_EQ(bare, (std::set<std::string_view>{"app_info", "performance_status", "performance_live_connection",
                                              "performance_ui_delay", "performance_ui_observations",
                                              "bots_chatgpt_status", "bots_chatgpt_sign_in", "agent_launch_line",
                                              "agent_presets", "hub_status", "restart_to_update"}));
  // Counts different success types for each error, not commands. The 213 commands with an
  // `IpcError` come down to 92 entries here, because many of them answer the same type.
  std::map<std::string, std::size_t> pairs_by_error;
  for (const auto& [ok, error] : pairs) ++pairs_by_error[error];
  // 258 less the 11 bare ones leaves 247 commands with an outcome, and they share 109 pairs. The
  // groups in the next check add up to the same number: 92 + 14 + 3.
  EXPECT_EQ(pairs.size(), 109u);
  EXPECT_EQ(pairs_by_error, (std::map<std::string, std::size_t>{{"IpcError", 92}, {"string", 14}, {"BotHomeFailure", 3}}));
}

// The expected texts are written here with their spaces and do not go through `catalogue_doc`.
// Tests that apply it to the expected side would follow a change of that function without a
// failure, so it is this test that holds the form itself.
TEST(CommandCatalogue, DocCommentsKeepTheSpaceAfterTheCommentMarker) {
  EXPECT_EQ(command_named("rescan_linked_folder").doc,
            " Reads a linked folder's directory again, past the short cache. True when what is on disk changed.");
  // The doc has two lines, and each begins with its own space; a space at the very start of the
  // text alone would not be enough.
  EXPECT_EQ(command_named("bots_chat").doc,
            " Sends the user's message to a bot and waits for its answer. Each piece of the answer goes out as a\n"
            " `BotReplyDelta` event while it is written. Off the main thread: an answer takes seconds.");
  // An empty line between paragraphs stays empty.
  const std::string& attach = command_named("terminal_attach").doc;
  // The doc of `terminal_attach` is long, so three places stand for the whole: its beginning, the
  // break between its first two paragraphs and its end. Each failure prints the full text, because
  // a plain true or false would not show what it holds.
  EXPECT_TRUE(attach.starts_with(" Starts the output stream of a session to `on_output`")) << attach;
  // The two line breaks follow each other directly, and the next paragraph begins with a space.
  // Putting a space on each line without exception would leave one on the empty line, and this
  // text would not be found.
  EXPECT_NE(attach.find("gap between them.\n\n A view"), std::string::npos) << attach;
  // The match begins at the line break before the last paragraph, so it also holds that the
  // paragraph's first line has its space.
  EXPECT_TRUE(attach.ends_with("\n Synchronous, so that the shell runs it in the order the page sent it: two attaches in a row, from a\n"
                               " view that is mounted twice, must end with the second one attached, which tasks racing on a pool\n"
                               " would not promise."))
      << attach;
  // No text means no space either. A doc holding a single space would not be empty, and the count
  // test would take the command for a documented one.
  EXPECT_EQ(command_named("list_repos").doc, "");
  // Records and their members carry the same form, whichever way the source wrote them.
  EXPECT_EQ(entry_named("TurnState").doc,
            " Where a turn stands. A turn leaves the file once its answer is in the conversation.");
  // The same sentence stands without its space among the `member_docs` of an earlier test; this
  // check writes out the form that it must have in the catalogue.
  EXPECT_EQ(field_keyed(entry_named("RepoRefs"), "refs").doc,
            " Local branches and remote-tracking branches, e.g. `main`, `origin/main`.");
}

// Eleven records whose entries must read exactly so: names, variants in
// order with their JSON names and docs, fields, rename rule and tag member.
TEST(CommandCatalogue, TheElevenRecordEntriesReadAsTheirOwnersWriteThem) {
  namespace j = tarn_core::json;
  // The expected form of one value of an enumeration or one case of a union. A row may leave out
  // `field_keys`, which is then empty, as in `{"Shell", "shell", ""}`. A case with members lists
  // their JSON keys in order: `Report` has `name` and `version`.
  struct Variant {
    std::string_view name, key, doc;
    std::vector<std::string_view> field_keys;
  };
  // What one entry has to say. Records fill `field_keys` and leave `variants` empty, while
  // enumerations and unions do the reverse. The empty side is compared too, so an enumeration that
  // suddenly had members of its own would fail.
  struct Expected {
    std::string_view name;
    TypeKind kind;
    std::string_view doc;
    // Empty for a type without a rename rule, as for `BotHomeReport`. The rules agree on a single
    // word, since `Shell` becomes `shell` under either, but not on several: `FrameGap` is
    // `frameGap` under `camelCase`, where `lowercase` would run the words together.
    std::string_view rename;
    // Filled for the two unions only, both times with `kind`. The loop reads it for unions and
    // passes over it in the other rows.
    std::string_view tag;
    std::vector<Variant> variants;
    std::vector<std::string_view> field_keys;
  };
  // Ten rows. The eleventh type, `OutputBytes`, is a newtype and is checked after the loop,
  // because a row has no place for the type it wraps.
  const std::vector<Expected> expected = {
      {"PresetKind", TypeKind::Enumeration, "", "lowercase", "", {{"Shell", "shell", ""}, {"Agent", "agent", ""}}, {}},
      {"UiObservationKind",
       TypeKind::Enumeration,
       "",
       "camelCase",
       "",
       {{"FrameGap", "frameGap", ""},
        {"InputToFrame", "inputToFrame", ""},
        {"TeamNodeExpand", "teamNodeExpand", ""},
        {"TeamPan", "teamPan", ""},
        {"BotStream", "botStream", ""}},
       {}},
      {"TurnState",
       TypeKind::Enumeration,
       "Where a turn stands. A turn leaves the file once its answer is in the conversation.",
       "lowercase",
       "",
       {{"Queued", "queued",
         "Sent by the person and waiting for its turn in the thread's queue. Nothing has been asked of the engine."},
        {"Running", "running", "The engine is writing the answer, in this process."},
        {"Interrupted", "interrupted", "The answer was not written. Only the person's retry runs the turn again."}},
       {}},
      {"PageOwner",
       TypeKind::Union,
       "",
       "camelCase",
       "kind",
       {{"Workspace", "workspace", "A project's worktree: the pages its own terminals and agents open.", {"worktreePath"}},
        {"Bot", "bot", "A bot, which lives outside any project.", {"id"}}},
       {}},
      {"ExecutionMode", TypeKind::Enumeration, "", "camelCase", "", {{"Legacy", "legacy", ""}, {"Worktree", "worktree", ""}}, {}},
      {"HostGrantChange",
       TypeKind::Enumeration,
       "",
       "camelCase",
       "",
       {{"Allow", "allow", ""}, {"AllowTask", "allowTask", ""}, {"Revoke", "revoke", ""}, {"RevokeTask", "revokeTask", ""}},
       {}},
      {"BotHomeReport", TypeKind::Record, "", "", "", {}, {"name", "versions"}},
      {"BotHomeDocument", TypeKind::Record, "", "", "", {}, {"text", "revision"}},
      {"BotHomeFile",
       TypeKind::Union,
       "",
       "camelCase",
       "kind",
       {{"Instructions", "instructions", ""}, {"Memory", "memory", ""}, {"Topic", "topic", "", {"name"}},
        {"Report", "report", "", {"name", "version"}}},
       {}},
      {"DeliveryKind", TypeKind::Enumeration, "", "camelCase", "", {{"Test", "test", ""}, {"Received", "received", ""}}, {}},
  };
  // The rows are found by name, so their order does not matter. The order of the variants and of
  // the members inside a row does.
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.name);
    const TypeEntry& entry = entry_named(want.name);
    EXPECT_EQ(entry.kind, want.kind);
    // The rows have their docs without the leading space. An empty one must stay empty, so a
    // description given to `ExecutionMode` fails here until its row has it too.
    EXPECT_EQ(entry.doc, catalogue_doc(want.doc));
    EXPECT_EQ(entry.rename_all, want.rename);
    // The other kinds have no tag to compare. Whatever `tagging` holds for a record or an
    // enumeration is not looked at.
    if (want.kind == TypeKind::Union) {
      EXPECT_EQ(entry.tagging.form, j::UnionForm::Internal);
      EXPECT_EQ(entry.tagging.tag, want.tag);
    }
    // Guards the loop, which uses one index for both lists. It leaves the whole test and not just
    // this row, so the rows after it go unchecked until the numbers agree. For a record both sizes
    // are 0 and the loop is passed over.
    ASSERT_EQ(entry.variants.size(), want.variants.size());
    for (std::size_t i = 0; i < want.variants.size(); ++i) {
      // Compared by position, so two values that trade places fail. `name` has the spelling of the
      // code and `key` the one in JSON, such as `AllowTask` and `allowTask`; a mix-up of the two
      // fails on both lines.
      EXPECT_EQ(entry.variants[i].name, want.variants[i].name);
      EXPECT_EQ(entry.variants[i].key, want.variants[i].key);
      EXPECT_EQ(entry.variants[i].doc, catalogue_doc(want.variants[i].doc));
      // Made anew for each variant. Declared before the loop, it would still hold the keys of the
      // earlier ones, and `Report` would be compared with `name`, `name`, `version` instead of
      // `name`, `version`.
      std::vector<std::string_view> keys;
      for (const FieldEntry& field : entry.variants[i].fields) {
        keys.push_back(field.key);
        // No member in these rows has a description, so the table has no column for one. A type
        // with described members cannot be added to it without one.
        EXPECT_EQ(field.doc, "") << field.key;
      }
      // A comparison of lists, so it covers the number and the order of the members as well as
      // their keys. For a value without members, both lists are empty.
      EXPECT_EQ(keys, want.variants[i].field_keys);
    }
    // The same check for the entry's own members; the `keys` of the loop above is another variable
    // and no longer exists here. For the unions this list has to stay empty, since their members
    // belong to the cases.
    std::vector<std::string_view> keys;
    for (const FieldEntry& field : entry.fields) {
      keys.push_back(field.key);
      EXPECT_EQ(field.doc, "") << field.key;
    }
    EXPECT_EQ(keys, want.field_keys);
  }
  // A chunk of terminal output: a newtype of bytes with its three-line doc.
  const TypeEntry& bytes = entry_named("OutputBytes");
  // Its wrapped type and module path are checked in `DescribesMembersAndValuesFromTheirMappings`;
  // what is left for this place is the kind and the wording of the doc.
  EXPECT_EQ(bytes.kind, TypeKind::Newtype);
  // Written out with a space at the start of each of its three lines, whereas `kExpectedTypes` has
  // the same text without them. The comparison is exact, line breaks included, so it shows the
  // form of a type's doc that runs over several lines.
  EXPECT_EQ(bytes.doc,
            " A chunk of terminal output, as raw bytes.\n"
            " It arrives through a streaming channel as a byte buffer, not as JSON.\n"
            " Described here only because the shell's raw reply type has no catalogue entry.");
}

}  // namespace
}  // namespace tarn::ipc
