"""Whole-app tests of the command dispatcher: calls from the real window's
page through the command bridge, answered with the dispatcher's exact texts."""

import json
import unittest

from tarn_app import TarnApp


class CommandAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The calls change nothing, so one app serves the whole class.
        cls.app = TarnApp().start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def invoke(self, command, args):
        reply = self.app.call("tarnInvoke", {"command": command, "args": args})
        self.assertIsInstance(reply, dict, reply)
        self.assertEqual(set(reply), {"ok", "json"}, reply)
        return reply["ok"], json.loads(reply["json"])

    def assert_refused(self, command, args, text):
        ok, answer = self.invoke(command, args)
        self.assertFalse(ok, (command, args))
        # A plain JSON string, not an error record.
        self.assertEqual(answer, text, (command, args))

    def test_app_info_answers_name_then_version(self):
        reply = self.app.call("tarnInvoke", {"command": "app_info", "args": {}})
        self.assertEqual(reply, {"ok": True, "json": '{"name":"tarn-ide","version":"0.9.18"}'})

    def test_unknown_commands_are_not_found(self):
        for name in ("no_such_command", "App_info", "app_info ", "appInfo"):
            self.assert_refused(name, {}, f"Command {name} not found")

    def test_missing_keys_name_the_camel_case_argument(self):
        missing = "invalid args `repoId` for command `list_worktrees`: command list_worktrees missing required key repoId"
        self.assert_refused("list_worktrees", {}, missing)
        # The page sends camelCase: the Rust-style name is just an unknown member.
        self.assert_refused("list_worktrees", {"repo_id": "x"}, missing)
        self.assert_refused("prepare_quit", {},
                            "invalid args `keepSessions` for command `prepare_quit`: "
                            "command prepare_quit missing required key keepSessions")

    def test_wrong_types_answer_the_reader_text(self):
        rows = [
            ("list_worktrees", {"repoId": 5},
             "invalid args `repoId` for command `list_worktrees`: invalid type: integer `5`, expected a string"),
            ("list_worktrees", {"repoId": None},
             "invalid args `repoId` for command `list_worktrees`: invalid type: null, expected a string"),
            ("resize_terminal", {"id": "t", "cols": "80", "rows": 24},
             'invalid args `cols` for command `resize_terminal`: invalid type: string "80", expected u16'),
            ("prepare_quit", {"keepSessions": "yes"},
             'invalid args `keepSessions` for command `prepare_quit`: invalid type: string "yes", expected a boolean'),
            ("update_config", {"config": 5},
             "invalid args `config` for command `update_config`: invalid type: integer `5`, expected struct AppConfig"),
            # Arguments are read in order: the first bad one is the one reported.
            ("resize_terminal", {"cols": "80"},
             "invalid args `id` for command `resize_terminal`: command resize_terminal missing required key id"),
        ]
        for command, args, text in rows:
            with self.subTest(command=command, args=args):
                self.assert_refused(command, args, text)

    def test_extra_keys_are_ignored(self):
        self.assertEqual(self.invoke("app_info", {"unused": [1, 2]}), (True, {"name": "tarn-ide", "version": "0.9.18"}))
        self.assertEqual(self.invoke("list_repos", {"extra": 1, "folderId": "x"}), (True, []))
        # An extra key does not hide a missing one.
        self.assert_refused("list_worktrees", {"extra": "x"},
                            "invalid args `repoId` for command `list_worktrees`: "
                            "command list_worktrees missing required key repoId")

    def test_command_failures_answer_the_error_record(self):
        # Well-formed arguments that the command itself refuses: kind and message.
        self.assertEqual(self.invoke("list_worktrees", {"repoId": "nope"}),
                         (False, {"kind": "repoNotFound", "message": "repository not found: nope"}))
        self.assertEqual(self.invoke("resize_terminal", {"id": "t", "cols": 80, "rows": 24}),
                         (False, {"kind": "terminalNotFound", "message": "terminal not found: t"}))
        # The bridge keeps serving after refusals.
        self.assertTrue(self.invoke("app_info", {})[0])


if __name__ == "__main__":
    unittest.main()
