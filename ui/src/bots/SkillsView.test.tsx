import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { setShellBridge } from "../lib/shell_bridge";
import { toastStore } from "../toasts/toasts";
import type { BotSkillPreview, ManagedBotSkill } from "./skills_api";
import { SkillsView } from "./SkillsView";

// A bot's skills in memory, answered as the skill commands do.
let inventory: ManagedBotSkill[];
let folderChanged: boolean;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
const preview: BotSkillPreview = {
  name: "greet",
  markdown: "---\nname: greet\ndescription: \"Greets\"\n---\nSay hello.\n",
  files: ["SKILL.md", "notes/more.md"],
  digest: "ab".repeat(32),
};
const changed = { kind: "invalidBot", message: "the configuration request is invalid: the skill changed after the request; ask again" };

function backend(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case "bots_skills_inventory": return inventory;
    case "bots_skill_preview":
    case "bots_skill_inspect": return preview;
    case "bots_skill_install_reviewed":
      if (folderChanged) throw changed;
      inventory = [{ name: "greet", description: "Greets", enabled: true }];
      return inventory;
    case "bots_skill_set_enabled":
      inventory = inventory.map((s) => (s.name === args.name ? { ...s, enabled: args.enabled as boolean } : s));
      return inventory;
    case "bots_skill_remove":
      inventory = inventory.filter((s) => s.name !== args.name);
      return [];
    default: throw new Error(`unexpected ${command}`);
  }
}

beforeEach(() => {
  toastStore.set([]);
  inventory = [];
  folderChanged = false;
  sent.length = 0;
  setBridge(async (command, args) => {
    sent.push({ command, args });
    return structuredClone(backend(command, args));
  });
  setShellBridge({ pickFolder: async () => "/home/me/greet" });
});
afterEach(cleanup);

describe("SkillsView", () => {
  it("installs a picked folder only as reviewed, and says so when it changed in between", async () => {
    render(<SkillsView botId="ana" />);
    await screen.findByText("No skills yet.");
    fireEvent.click(screen.getByRole("button", { name: "Add from folder…" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByLabelText("SKILL.md").textContent).toBe(preview.markdown);
    expect(within(dialog).getByLabelText("Skill files").textContent).toBe("SKILL.mdnotes/more.md");
    expect(within(dialog).getByLabelText("Digest").textContent).toBe(preview.digest);

    folderChanged = true;
    fireEvent.click(within(dialog).getByRole("button", { name: "Install skill" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(changed.message);
    folderChanged = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Install skill" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent.filter((c) => c.command === "bots_skill_install_reviewed").map((c) => c.args)).toEqual([
      { id: "ana", path: "/home/me/greet", name: "greet", digest: preview.digest },
      { id: "ana", path: "/home/me/greet", name: "greet", digest: preview.digest },
    ]);
    expect(screen.getByLabelText("Use greet")).toHaveProperty("checked", true);
  });

  it("switches a skill off and removes it after asking", async () => {
    inventory = [{ name: "greet", description: "Greets", enabled: true }];
    render(<SkillsView botId="ana" />);
    fireEvent.click(await screen.findByLabelText("Use greet"));
    await waitFor(() => expect(screen.getByLabelText("Use greet")).toHaveProperty("checked", false));
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Remove skill" }));
    await screen.findByText("No skills yet.");
  });
});
