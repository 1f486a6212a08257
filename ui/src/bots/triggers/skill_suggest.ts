// Skill suggestions while typing instructions: the word at the caret that
// asks for one, the skills it matches, and the text after choosing one.
import type { ManagedBotSkill } from "../skills_api";

export interface SkillQuery {
  /// Where the replaced word starts (after any leading "(" or "[").
  start: number;
  /// The caret, where the replaced word ends.
  end: number;
  /// The typed part, lowercased.
  query: string;
}

const ASKING = /(?:^|\s)[([]*((?:\/|skill:\/\/|skil:\/\/)([A-Za-z0-9-]*))$/u;

/// The word at the caret that opens the list, or null.
export function skillQuery(text: string, caret: number): SkillQuery | null {
  // The caret must end the word: a following "/" or name character continues it.
  if (/^[A-Za-z0-9/-]/.test(text.slice(caret))) return null;
  const match = ASKING.exec(text.slice(0, caret));
  if (!match) return null;
  return { start: caret - match[1].length, end: caret, query: match[2].toLowerCase() };
}

/// The enabled skills whose name or description contains the typed part.
export function matchingSkills(skills: readonly ManagedBotSkill[], query: string): ManagedBotSkill[] {
  return skills.filter((s) => s.enabled && (s.name.includes(query) || s.description.toLowerCase().includes(query)));
}

/// The text with the word replaced by the skill's link, and the caret after it.
export function insertSkill(text: string, at: SkillQuery, name: string): { text: string; caret: number } {
  const rest = text.slice(at.end);
  const link = `skill://${name}${/^[\s,.;:!?\])]/u.test(rest) ? "" : " "}`;
  return { text: text.slice(0, at.start) + link + rest, caret: at.start + link.length };
}
