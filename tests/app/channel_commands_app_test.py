"""Whole-app test of the channel commands from the real window's page: the
started program keeps channels in the channels folder of its home folder and
reads them back, so channel chat is built at start-up."""

import json
import os
import unittest

from tarn_app import TarnApp


class ChannelCommands(unittest.TestCase):
    def setUp(self):
        self.app = TarnApp()
        self.addCleanup(self.app.stop)
        self.app.start()
        self.channels = os.path.join(self.app.env["TARN_HOME"], "channels")

    def invoke(self, command, args):
        reply = self.app.call("tarnInvoke", {"command": command, "args": args})
        self.assertIsInstance(reply, dict, reply)
        return reply["ok"], json.loads(reply["json"])

    def test_a_channel_is_made_listed_read_and_removed(self):
        ok, answer = self.invoke("channels_list", {})
        self.assertEqual((ok, answer), (True, []))
        ok, bot = self.invoke("bots_create", {"bot": {"name": "Ana", "color": "sky", "provider": "claude",
                                                      "model": None, "instructions": "Help.", "team": None}})
        self.assertTrue(ok, bot)

        ok, made = self.invoke("channels_create", {"channel": {"name": " Design ", "members": ["ana", "ana"]}})
        self.assertEqual((ok, made), (True, {"id": "design", "name": "Design", "members": ["ana"]}))
        with open(os.path.join(self.channels, "design", "channel.json"), encoding="utf-8") as file:
            self.assertEqual(file.read(), '{\n  "name": "Design",\n  "members": [\n    "ana"\n  ]\n}')
        self.assertEqual(self.invoke("channels_list", {}), (True, [made]))
        self.assertEqual(self.invoke("channels_conversation", {"id": "design"}), (True, []))
        ok, page = self.invoke("bots_conversation_page", {"conversation": "channel:design", "limit": 30})
        self.assertEqual((ok, page["messages"]), (True, []))

        ok, refused = self.invoke("channels_create", {"channel": {"name": "design!", "members": []}})
        self.assertEqual((ok, refused), (False, {"kind": "invalidBot",
                                                 "message": "a channel with that name already exists"}))

        self.assertEqual(self.invoke("channels_delete", {"id": "design"}), (True, None))
        self.assertFalse(os.path.exists(os.path.join(self.channels, "design")))
        self.assertEqual(self.invoke("channels_list", {}), (True, []))


if __name__ == "__main__":
    unittest.main()
