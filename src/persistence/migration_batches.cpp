/*
 * Holds the SQL batches that build up the SQLite schema step by step, then lists them in order in
 * one array. Later steps alter, rebuild or drop what earlier ones created, so a batch makes sense
 * against the schema left by the batches before it. Nothing here runs SQL: callers receive string
 * views and execute the text themselves. The CREATE statements have no IF NOT EXISTS, so running
 * such a batch a second time on the same database fails. The cascades and delete restrictions
 * described below take effect when SQLite foreign key enforcement is on for the connection.
 */
#include "persistence/migration_batches.hpp"

namespace tarn::persistence {
namespace {

// The composite key lets the same worktree path appear under two repos. Step 20 later narrows the
// key to path alone, which is why it has to choose between duplicates.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE repos (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE worktree_meta (
  repo_id TEXT NOT NULL REFERENCES repos(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  base_ref TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (repo_id, path)
);
)sql";

// Neither folder reference has an ON DELETE action, so a folder that still holds subfolders or
// repos cannot be deleted until they are moved. A NULL parent_id or folder_id means top level. The
// column added to repos must be nullable because existing rows have no folder.
constexpr std::string_view kStep2 = R"sql(
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES folders(id),
  collapsed INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
ALTER TABLE repos ADD COLUMN folder_id TEXT REFERENCES folders(id);
)sql";

// A folder whose linked_root_id equals its own id is the root of a linked tree; step 20 relies on
// that to tell roots from their contents. The partial index keeps source_path unique among folders
// that have one and leaves the rest out. The NOT NULL columns need a default because SQLite must
// fill existing rows.
constexpr std::string_view kStep3 = R"sql(
ALTER TABLE folders ADD COLUMN source_path TEXT;
ALTER TABLE folders ADD COLUMN linked_root_id TEXT;
ALTER TABLE folders ADD COLUMN missing INTEGER NOT NULL DEFAULT 0;
ALTER TABLE repos ADD COLUMN linked_root_id TEXT;
ALTER TABLE repos ADD COLUMN missing INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX folders_source_path ON folders(source_path) WHERE source_path IS NOT NULL;
CREATE TABLE linked_exclusions (
  root_id TEXT NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY (root_id, path)
);
)sql";

// worktree_path is plain text with no foreign key, so session rows survive the removal of worktree
// records. ended_at and exit_code stay NULL until something fills them in.
constexpr std::string_view kStep4 = R"sql(
CREATE TABLE terminal_sessions (
  id TEXT PRIMARY KEY,
  worktree_path TEXT NOT NULL,
  harness TEXT,
  command TEXT,
  shell TEXT NOT NULL,
  resume_id TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  exit_code INTEGER
);
CREATE INDEX terminal_sessions_worktree ON terminal_sessions(worktree_path);
)sql";

// Deleting a run removes its tasks and dispatches through the cascades. depends_on holds a list as
// text, '[]' when empty, so the database does not check the ids inside it. Step 12 drops these
// tables, yet this batch must stay because steps 6, 7 and 12 name them.
constexpr std::string_view kStep5 = R"sql(
CREATE TABLE orchestration_runs (
  id TEXT PRIMARY KEY,
  coordinator_session TEXT NOT NULL,
  worktree_path TEXT NOT NULL,
  title TEXT NOT NULL,
  state TEXT NOT NULL,
  budget INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX orchestration_runs_session ON orchestration_runs(coordinator_session);
CREATE TABLE orchestration_tasks (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  spec TEXT NOT NULL,
  depends_on TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE orchestration_dispatches (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL REFERENCES orchestration_tasks(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  worktree_path TEXT NOT NULL,
  harness TEXT NOT NULL,
  state TEXT NOT NULL,
  started_at INTEGER NOT NULL
);
CREATE INDEX orchestration_dispatches_session ON orchestration_dispatches(session_id);
)sql";

// dispatch_id and task_id carry no foreign key, so a message outlives its dispatch or task and
// goes away with its run. The index leads with run_id to serve lookups of one run's unread
// messages.
constexpr std::string_view kStep6 = R"sql(
CREATE TABLE orchestration_messages (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE,
  dispatch_id TEXT,
  task_id TEXT,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  unread INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
CREATE INDEX orchestration_messages_unread ON orchestration_messages(run_id, unread);
)sql";

// SQLite refuses to drop a column that an index or a constraint uses. These two are free of both:
// the index on this table covers coordinator_session.
constexpr std::string_view kStep7 = R"sql(
ALTER TABLE orchestration_runs DROP COLUMN state;
ALTER TABLE orchestration_runs DROP COLUMN budget;
)sql";

// An agent must have a harness and no bot_id, and a bot the reverse. CHECK (a < b) stores an
// unordered pair one way round: ('m1', 'm2') is accepted while ('m2', 'm1') and ('m1', 'm1') are
// rejected, so writers must sort the ids first. Deleting a parent leaves its children in place
// with a NULL parent_id.
constexpr std::string_view kStep8 = R"sql(
CREATE TABLE team_runs (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL
);
CREATE TABLE team_members (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES team_runs(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('agent', 'bot')),
  role TEXT NOT NULL,
  harness TEXT,
  bot_id TEXT,
  parent_id TEXT REFERENCES team_members(id) ON DELETE SET NULL,
  orchestrator INTEGER NOT NULL DEFAULT 0,
  task TEXT NOT NULL DEFAULT '',
  acceptance TEXT NOT NULL DEFAULT '',
  CHECK ((kind = 'agent' AND harness IS NOT NULL AND bot_id IS NULL)
      OR (kind = 'bot' AND harness IS NULL AND bot_id IS NOT NULL)),
  CHECK (parent_id IS NULL OR parent_id <> id)
);
CREATE TABLE team_pairs (
  a TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  PRIMARY KEY (a, b),
  CHECK (a < b)
);
)sql";

// Both columns start NULL, which satisfies their checks for existing rows. A session requires a
// worktree, so an update must set worktree before session_id or in the same statement.
constexpr std::string_view kStep9 = R"sql(
ALTER TABLE team_members ADD COLUMN worktree TEXT
  CHECK (worktree IS NULL OR (kind = 'agent' AND worktree <> ''));
ALTER TABLE team_members ADD COLUMN session_id TEXT
  CHECK (session_id IS NULL OR (kind = 'agent' AND worktree IS NOT NULL AND session_id <> ''));
)sql";

// Replaces the team tables without copying rows, so existing teams are discarded here. Members now
// belong directly to a non-empty worktree instead of a run, and bots need one too. The drops go
// from referencing table to referenced table, so no table is left pointing at one already gone.
constexpr std::string_view kStep10 = R"sql(
DROP TABLE team_pairs;
DROP TABLE team_members;
DROP TABLE team_runs;
CREATE TABLE team_members (
  id TEXT PRIMARY KEY,
  worktree TEXT NOT NULL CHECK (worktree <> ''),
  kind TEXT NOT NULL CHECK (kind IN ('agent', 'bot')),
  role TEXT NOT NULL,
  harness TEXT,
  bot_id TEXT,
  parent_id TEXT REFERENCES team_members(id) ON DELETE SET NULL,
  orchestrator INTEGER NOT NULL DEFAULT 0,
  task TEXT NOT NULL DEFAULT '',
  acceptance TEXT NOT NULL DEFAULT '',
  session_id TEXT CHECK (session_id IS NULL OR (kind = 'agent' AND session_id <> '')),
  CHECK ((kind = 'agent' AND harness IS NOT NULL AND bot_id IS NULL)
      OR (kind = 'bot' AND harness IS NULL AND bot_id IS NOT NULL)),
  CHECK (parent_id IS NULL OR parent_id <> id)
);
CREATE TABLE team_pairs (
  a TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  PRIMARY KEY (a, b),
  CHECK (a < b)
);
)sql";

// The default of 0 passes the check, so existing members need no separate update.
constexpr std::string_view kStep11 = R"sql(
ALTER TABLE team_members ADD COLUMN expanded INTEGER NOT NULL DEFAULT 0 CHECK (expanded IN (0, 1));
)sql";

// SQLite cannot edit a CHECK in place, so members are copied into a new table whose rule lets an
// agent have no harness. An agent with a parent starts as 'pending'; a parentless agent or a bot
// gets NULL. ORDER BY rowid keeps the relative row order that step 19 uses to break ties. Pairs
// are copied before the old tables are dropped, since dropping members would cascade into them.
// The renames also rewrite references to the _next names, and the dependency and message tables
// come afterwards so they can refer to the final name.
constexpr std::string_view kStep12 = R"sql(
CREATE TABLE team_members_next (
  id TEXT PRIMARY KEY,
  worktree TEXT NOT NULL CHECK (worktree <> ''),
  kind TEXT NOT NULL CHECK (kind IN ('agent', 'bot')),
  role TEXT NOT NULL,
  harness TEXT,
  bot_id TEXT,
  parent_id TEXT REFERENCES team_members_next(id) ON DELETE SET NULL,
  orchestrator INTEGER NOT NULL DEFAULT 0,
  task TEXT NOT NULL DEFAULT '',
  acceptance TEXT NOT NULL DEFAULT '',
  session_id TEXT CHECK (session_id IS NULL OR (kind = 'agent' AND session_id <> '')),
  expanded INTEGER NOT NULL DEFAULT 0 CHECK (expanded IN (0, 1)),
  task_state TEXT CHECK (task_state IS NULL
    OR (kind = 'agent' AND task_state IN ('pending', 'running', 'done', 'failed', 'cancelled'))),
  dispatch_state TEXT CHECK (dispatch_state IS NULL
    OR (kind = 'agent' AND session_id IS NOT NULL AND dispatch_state IN ('running', 'stopped'))),
  execution_worktree TEXT CHECK (execution_worktree IS NULL OR (kind = 'agent' AND execution_worktree <> '')),
  notify_session TEXT CHECK (notify_session IS NULL OR notify_session <> ''),
  CHECK ((kind = 'agent' AND bot_id IS NULL)
      OR (kind = 'bot' AND harness IS NULL AND bot_id IS NOT NULL)),
  CHECK (parent_id IS NULL OR parent_id <> id)
);
INSERT INTO team_members_next
  (id, worktree, kind, role, harness, bot_id, parent_id, orchestrator, task, acceptance, session_id, expanded,
   task_state)
SELECT id, worktree, kind, role, harness, bot_id, parent_id, orchestrator, task, acceptance, session_id, expanded,
       CASE WHEN kind = 'agent' AND parent_id IS NOT NULL THEN 'pending' END
FROM team_members ORDER BY rowid;
CREATE TABLE team_pairs_next (
  a TEXT NOT NULL REFERENCES team_members_next(id) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES team_members_next(id) ON DELETE CASCADE,
  PRIMARY KEY (a, b),
  CHECK (a < b)
);
INSERT INTO team_pairs_next (a, b) SELECT a, b FROM team_pairs ORDER BY rowid;
DROP TABLE team_pairs;
DROP TABLE team_members;
ALTER TABLE team_members_next RENAME TO team_members;
ALTER TABLE team_pairs_next RENAME TO team_pairs;
CREATE TABLE team_dependencies (
  member_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  depends_on TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  PRIMARY KEY (member_id, depends_on),
  CHECK (member_id <> depends_on)
);
CREATE TABLE team_messages (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('done', 'failed', 'noReport', 'needsYou')),
  body TEXT NOT NULL,
  unread INTEGER NOT NULL DEFAULT 1 CHECK (unread IN (0, 1)),
  created_at INTEGER NOT NULL
);
CREATE INDEX team_messages_member ON team_messages(member_id, unread);
DROP TABLE orchestration_messages;
DROP TABLE orchestration_dispatches;
DROP TABLE orchestration_tasks;
DROP TABLE orchestration_runs;
)sql";

// NOCASE makes names that differ just in ASCII letter case collide: 'Review' and 'review' are one
// role, or one note within a worktree. The explicit NOT NULL on the role name matters because
// SQLite otherwise permits NULL in a text primary key.
constexpr std::string_view kStep13 = R"sql(
CREATE TABLE team_roles (
  name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  prompt TEXT NOT NULL
);
CREATE TABLE team_notes (
  worktree TEXT NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  content TEXT NOT NULL,
  PRIMARY KEY (worktree, name)
);
)sql";

// Rebuilds the table to widen the allowed kinds. The two CHECKs together demand both endpoints for
// a question or answer and neither for other kinds; copied rows have older kinds, so their NULL
// endpoints pass. Dropping the old table also drops its index, which frees the name
// team_messages_member and is why the index is created again last.
constexpr std::string_view kStep14 = R"sql(
CREATE TABLE team_messages_next (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('done', 'failed', 'noReport', 'needsYou', 'question', 'answer')),
  body TEXT NOT NULL,
  unread INTEGER NOT NULL DEFAULT 1 CHECK (unread IN (0, 1)),
  created_at INTEGER NOT NULL,
  from_member_id TEXT REFERENCES team_members(id) ON DELETE CASCADE,
  to_member_id TEXT REFERENCES team_members(id) ON DELETE CASCADE,
  CHECK (kind IN ('question', 'answer') OR (from_member_id IS NULL AND to_member_id IS NULL)),
  CHECK (kind NOT IN ('question', 'answer') OR (from_member_id IS NOT NULL AND to_member_id IS NOT NULL))
);
INSERT INTO team_messages_next (id, member_id, kind, body, unread, created_at)
SELECT id, member_id, kind, body, unread, created_at FROM team_messages ORDER BY rowid;
DROP TABLE team_messages;
ALTER TABLE team_messages_next RENAME TO team_messages;
CREATE INDEX team_messages_member ON team_messages(member_id, unread);
ALTER TABLE team_members ADD COLUMN start_when_released INTEGER NOT NULL DEFAULT 0
  CHECK (start_when_released IN (0, 1));
)sql";

// Sessions recorded before this step count as not open at quit and have no title.
constexpr std::string_view kStep15 = R"sql(
ALTER TABLE terminal_sessions ADD COLUMN open_at_quit INTEGER NOT NULL DEFAULT 0 CHECK (open_at_quit IN (0, 1));
ALTER TABLE terminal_sessions ADD COLUMN agent_title TEXT;
)sql";

// Member ids are already unique, but a composite foreign key needs a unique index on exactly the
// columns it targets. Sharing the worktree column between both keys forces a note and its member
// into the same worktree. There is no ON UPDATE action, so a linked member's worktree cannot be
// changed until its links are removed. The last index serves lookups by member alone, which the
// primary key cannot since it starts with worktree.
constexpr std::string_view kStep16 = R"sql(
CREATE UNIQUE INDEX team_members_in_worktree ON team_members(worktree, id);
CREATE TABLE team_note_members (
  worktree TEXT NOT NULL,
  note TEXT NOT NULL COLLATE NOCASE,
  member_id TEXT NOT NULL,
  PRIMARY KEY (worktree, note, member_id),
  FOREIGN KEY (worktree, note) REFERENCES team_notes(worktree, name) ON DELETE CASCADE,
  FOREIGN KEY (worktree, member_id) REFERENCES team_members(worktree, id) ON DELETE CASCADE
);
CREATE INDEX team_note_members_member ON team_note_members(member_id);
)sql";

// A message has at most one row here, and empty text is refused, so no changes means no row. A
// later rebuild of team_messages in the manner of step 14 must save these rows first, because
// dropping the parent table would cascade into them.
constexpr std::string_view kStep17 = R"sql(
CREATE TABLE team_turn_changes (
  message_id TEXT PRIMARY KEY REFERENCES team_messages(id) ON DELETE CASCADE,
  changes TEXT NOT NULL CHECK (changes <> '')
);
)sql";

// An 'answered' row must carry an answer, so state and answer have to be written together or the
// answer first. The other states may leave it NULL. Removing either the asker or the target
// deletes the query. The index finds a target's queries by state.
constexpr std::string_view kStep18 = R"sql(
CREATE TABLE team_queries (
  id TEXT PRIMARY KEY,
  worktree TEXT NOT NULL,
  asker_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  target_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK (state IN ('waiting', 'answered', 'endedWithoutAnswer')),
  question TEXT NOT NULL,
  answer TEXT,
  report_asked INTEGER NOT NULL DEFAULT 0 CHECK (report_asked IN (0, 1)),
  created_at INTEGER NOT NULL,
  answered_at INTEGER,
  CHECK (state <> 'answered' OR answer IS NOT NULL)
);
CREATE INDEX team_queries_target ON team_queries(target_id, state);
)sql";

// One member per session: the running dispatch keeps it, else the oldest row.
constexpr std::string_view kStep19 = R"sql(
UPDATE team_members
SET session_id = NULL,
    dispatch_state = NULL,
    task_state = CASE WHEN task_state = 'running' THEN 'cancelled' ELSE task_state END
WHERE rowid IN (
  SELECT member_rowid FROM (
    SELECT rowid AS member_rowid,
           ROW_NUMBER() OVER (PARTITION BY session_id ORDER BY (dispatch_state IS 'running') DESC, rowid) AS position
    FROM team_members
    WHERE session_id IS NOT NULL
  ) WHERE position > 1
);
CREATE UNIQUE INDEX team_members_one_session ON team_members(session_id) WHERE session_id IS NOT NULL;
)sql";

// Worktree notes keyed by path (the newest row wins); stored copies of
// linked-folder contents are removed, since scans now mirror them.
constexpr std::string_view kStep20 = R"sql(
CREATE TABLE worktree_meta_next (
  path TEXT PRIMARY KEY,
  base_ref TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
INSERT INTO worktree_meta_next (path, base_ref, created_at)
SELECT path, base_ref, created_at FROM (
  SELECT path, base_ref, created_at,
         ROW_NUMBER() OVER (PARTITION BY path ORDER BY created_at DESC, rowid DESC) AS position
  FROM worktree_meta
) WHERE position = 1;
DROP TABLE worktree_meta;
ALTER TABLE worktree_meta_next RENAME TO worktree_meta;
UPDATE folders
SET parent_id = (SELECT parent.linked_root_id FROM folders AS parent WHERE parent.id = folders.parent_id)
WHERE (linked_root_id IS NULL OR linked_root_id = id)
  AND parent_id IN (SELECT id FROM folders WHERE linked_root_id IS NOT NULL AND linked_root_id <> id);
UPDATE repos
SET folder_id = (SELECT parent.linked_root_id FROM folders AS parent WHERE parent.id = repos.folder_id)
WHERE linked_root_id IS NULL
  AND folder_id IN (SELECT id FROM folders WHERE linked_root_id IS NOT NULL AND linked_root_id <> id);
DELETE FROM repos WHERE linked_root_id IS NOT NULL;
DELETE FROM folders WHERE linked_root_id IS NOT NULL AND linked_root_id <> id;
ALTER TABLE folders DROP COLUMN linked_root_id;
ALTER TABLE folders DROP COLUMN missing;
ALTER TABLE repos DROP COLUMN linked_root_id;
ALTER TABLE repos DROP COLUMN missing;
)sql";

// Existing sessions start at 0.
constexpr std::string_view kStep21 = R"sql(
ALTER TABLE terminal_sessions ADD COLUMN input_draft INTEGER NOT NULL DEFAULT 0;
)sql";

// For a blob, length() counts bytes, so 49152 bytes (48 * 1024) is accepted while 49153 or an
// empty image is rejected. The key allows one icon per kind and target. target_id has no foreign
// key, so deleting the target does not remove its icon.
constexpr std::string_view kStep22 = R"sql(
CREATE TABLE sidebar_icons (
  kind TEXT NOT NULL CHECK (kind IN ('project', 'host')),
  target_id TEXT NOT NULL,
  png BLOB NOT NULL CHECK (length(png) BETWEEN 1 AND 49152),
  PRIMARY KEY (kind, target_id)
) WITHOUT ROWID;
)sql";

// The host reference has no cascade, so a host's checkouts must be removed before the host.
// Aliases are unique regardless of ASCII case, and a path is unique within its host. CHECK (id =
// 1) limits remote_registry_import to a single row, which makes it usable as a marker; this batch
// leaves it empty.
constexpr std::string_view kStep23 = R"sql(
CREATE TABLE remote_hosts (
  id TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  alias TEXT NOT NULL UNIQUE COLLATE NOCASE,
  server_directory TEXT
);
CREATE TABLE remote_checkouts (
  id TEXT PRIMARY KEY,
  host_id TEXT NOT NULL REFERENCES remote_hosts(id),
  path TEXT NOT NULL,
  git_common_dir TEXT NOT NULL,
  git_identity TEXT NOT NULL,
  branch TEXT,
  head TEXT NOT NULL,
  linked_repo_id TEXT,
  scope_id TEXT,
  display_name TEXT,
  UNIQUE(host_id, path)
);
CREATE TABLE remote_registry_import (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);
)sql";

// The added columns are NULL for existing members and messages. In the history, member_id is
// deliberately unconstrained text in contrast to owner_id: a row outlives the member it describes
// but goes when its owner is deleted, taking its archived reports along. The archive key includes
// assignment_id, so one report id may be stored under several assignments.
constexpr std::string_view kStep24 = R"sql(
ALTER TABLE team_members ADD COLUMN work_item_id TEXT;
ALTER TABLE team_messages ADD COLUMN work_item_id TEXT;
ALTER TABLE team_messages ADD COLUMN report_origin TEXT;
ALTER TABLE team_messages ADD COLUMN report_session TEXT;
CREATE INDEX team_messages_work_item ON team_messages(work_item_id, report_origin, created_at);
CREATE TABLE team_work_history (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL,
  owner_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  origin TEXT,
  role TEXT NOT NULL,
  task TEXT NOT NULL,
  acceptance TEXT NOT NULL,
  team_worktree TEXT NOT NULL,
  execution_worktree TEXT NOT NULL,
  task_state TEXT NOT NULL CHECK (task_state IN ('pending', 'running', 'done', 'failed', 'cancelled'))
);
CREATE INDEX team_work_owner ON team_work_history(owner_id, origin);
CREATE INDEX team_work_member ON team_work_history(member_id);
CREATE TABLE team_work_archived_reports (
  assignment_id TEXT NOT NULL REFERENCES team_work_history(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  source_order INTEGER NOT NULL,
  PRIMARY KEY (assignment_id, id)
);
)sql";

// The status an agent last showed, read back when its terminal is rejoined.
constexpr std::string_view kStep25 = R"sql(
ALTER TABLE terminal_sessions ADD COLUMN agent_status TEXT;
)sql";

// Position sets the order, counted from zero: kStep23 is at index 22. Add a new step at the end
// and raise kSchemaVersion with it. Too many entries fail to compile, but too few compile and
// leave empty views at the tail.
constexpr std::array<std::string_view, kSchemaVersion> kBatches = {
    kStep1,  kStep2,  kStep3,  kStep4,  kStep5,  kStep6,  kStep7,  kStep8,  kStep9,  kStep10, kStep11, kStep12,
    kStep13, kStep14, kStep15, kStep16, kStep17, kStep18, kStep19, kStep20, kStep21, kStep22, kStep23, kStep24,
    kStep25,
};

}  // namespace

// The reference and the views inside it stay valid for the whole program, since the array is
// static and the text is in string literals.
const std::array<std::string_view, kSchemaVersion>& migration_batches() { return kBatches; }

// Same text as index 22 of the array. Its foreign keys point at tables it creates itself, so it
// can run without the earlier batches.
std::string_view host_registry_batch() { return kStep23; }

// Same text as index 23 of the array. Unlike the host batch it alters team_members and
// team_messages, so both must already exist.
std::string_view work_history_batch() { return kStep24; }

}  // namespace tarn::persistence
