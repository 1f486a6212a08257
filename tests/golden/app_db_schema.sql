CREATE UNIQUE INDEX folders_source_path ON folders(source_path) WHERE source_path IS NOT NULL;
CREATE UNIQUE INDEX team_members_in_worktree ON team_members(worktree, id);
CREATE UNIQUE INDEX team_members_one_session ON team_members(session_id) WHERE session_id IS NOT NULL;
CREATE INDEX team_messages_member ON team_messages(member_id, unread);
CREATE INDEX team_messages_work_item ON team_messages(work_item_id, report_origin, created_at);
CREATE INDEX team_note_members_member ON team_note_members(member_id);
CREATE INDEX team_queries_target ON team_queries(target_id, state);
CREATE INDEX team_work_member ON team_work_history(member_id);
CREATE INDEX team_work_owner ON team_work_history(owner_id, origin);
CREATE INDEX terminal_sessions_worktree ON terminal_sessions(worktree_path);
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent_id TEXT REFERENCES folders(id),
  collapsed INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
, source_path TEXT);
CREATE TABLE linked_exclusions (
  root_id TEXT NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY (root_id, path)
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
CREATE TABLE remote_hosts (
  id TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  alias TEXT NOT NULL UNIQUE COLLATE NOCASE,
  server_directory TEXT
);
CREATE TABLE remote_registry_import (
  id INTEGER PRIMARY KEY CHECK (id = 1)
);
CREATE TABLE repos (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
, folder_id TEXT REFERENCES folders(id));
CREATE TABLE sidebar_icons (
  kind TEXT NOT NULL CHECK (kind IN ('project', 'host')),
  target_id TEXT NOT NULL,
  png BLOB NOT NULL CHECK (length(png) BETWEEN 1 AND 49152),
  PRIMARY KEY (kind, target_id)
) WITHOUT ROWID;
CREATE TABLE team_dependencies (
  member_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  depends_on TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  PRIMARY KEY (member_id, depends_on),
  CHECK (member_id <> depends_on)
);
CREATE TABLE "team_members" (
  id TEXT PRIMARY KEY,
  worktree TEXT NOT NULL CHECK (worktree <> ''),
  kind TEXT NOT NULL CHECK (kind IN ('agent', 'bot')),
  role TEXT NOT NULL,
  harness TEXT,
  bot_id TEXT,
  parent_id TEXT REFERENCES "team_members"(id) ON DELETE SET NULL,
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
  notify_session TEXT CHECK (notify_session IS NULL OR notify_session <> ''), start_when_released INTEGER NOT NULL DEFAULT 0
  CHECK (start_when_released IN (0, 1)), work_item_id TEXT,
  CHECK ((kind = 'agent' AND bot_id IS NULL)
      OR (kind = 'bot' AND harness IS NULL AND bot_id IS NOT NULL)),
  CHECK (parent_id IS NULL OR parent_id <> id)
);
CREATE TABLE "team_messages" (
  id TEXT PRIMARY KEY,
  member_id TEXT NOT NULL REFERENCES team_members(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('done', 'failed', 'noReport', 'needsYou', 'question', 'answer')),
  body TEXT NOT NULL,
  unread INTEGER NOT NULL DEFAULT 1 CHECK (unread IN (0, 1)),
  created_at INTEGER NOT NULL,
  from_member_id TEXT REFERENCES team_members(id) ON DELETE CASCADE,
  to_member_id TEXT REFERENCES team_members(id) ON DELETE CASCADE, work_item_id TEXT, report_origin TEXT, report_session TEXT,
  CHECK (kind IN ('question', 'answer') OR (from_member_id IS NULL AND to_member_id IS NULL)),
  CHECK (kind NOT IN ('question', 'answer') OR (from_member_id IS NOT NULL AND to_member_id IS NOT NULL))
);
CREATE TABLE team_note_members (
  worktree TEXT NOT NULL,
  note TEXT NOT NULL COLLATE NOCASE,
  member_id TEXT NOT NULL,
  PRIMARY KEY (worktree, note, member_id),
  FOREIGN KEY (worktree, note) REFERENCES team_notes(worktree, name) ON DELETE CASCADE,
  FOREIGN KEY (worktree, member_id) REFERENCES team_members(worktree, id) ON DELETE CASCADE
);
CREATE TABLE team_notes (
  worktree TEXT NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  content TEXT NOT NULL,
  PRIMARY KEY (worktree, name)
);
CREATE TABLE "team_pairs" (
  a TEXT NOT NULL REFERENCES "team_members"(id) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES "team_members"(id) ON DELETE CASCADE,
  PRIMARY KEY (a, b),
  CHECK (a < b)
);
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
CREATE TABLE team_roles (
  name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  prompt TEXT NOT NULL
);
CREATE TABLE team_turn_changes (
  message_id TEXT PRIMARY KEY REFERENCES team_messages(id) ON DELETE CASCADE,
  changes TEXT NOT NULL CHECK (changes <> '')
);
CREATE TABLE team_work_archived_reports (
  assignment_id TEXT NOT NULL REFERENCES team_work_history(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  source_order INTEGER NOT NULL,
  PRIMARY KEY (assignment_id, id)
);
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
, open_at_quit INTEGER NOT NULL DEFAULT 0 CHECK (open_at_quit IN (0, 1)), agent_title TEXT, input_draft INTEGER NOT NULL DEFAULT 0, agent_status TEXT);
CREATE TABLE "worktree_meta" (
  path TEXT PRIMARY KEY,
  base_ref TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
