// The skill commands of a bot's drawer, over the generated bindings.
import { commands } from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import type { Result } from "../ipc/result";

export type { BotSkill, BotSkillPreview, ManagedBotSkill } from "../ipc/generated";

const call = <T>(pending: Promise<Result<T, IpcError>>): Promise<T> => pending.then(unwrapIpc);

export const skillsApi = {
  /// Active and inactive skills, by name.
  inventory: (id: string) => call(commands.botsSkillsInventory(id)),
  /// A picked folder as install would write it, with the digest that pins it.
  preview: (id: string, path: string) => call(commands.botsSkillPreview(id, path)),
  /// An installed skill, read for review.
  inspect: (id: string, name: string) => call(commands.botsSkillInspect(id, name)),
  /// Installs the folder only when it still gives the reviewed digest; answers the inventory.
  installReviewed: (id: string, path: string, name: string, digest: string) =>
    call(commands.botsSkillInstallReviewed(id, path, name, digest)),
  /// Switches a skill on or off; answers the inventory.
  setEnabled: (id: string, name: string, enabled: boolean) => call(commands.botsSkillSetEnabled(id, name, enabled)),
  /// Removes a skill with its files; answers the active skills.
  remove: (id: string, name: string) => call(commands.botsSkillRemove(id, name)),
};
