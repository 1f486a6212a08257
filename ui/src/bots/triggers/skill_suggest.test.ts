// @vitest-environment node
import { describe, expect, it } from "vitest";
import { insertSkill, matchingSkills, skillQuery } from "./skill_suggest";

const skills = [
  { name: "review-notes", description: "Notes for a review", enabled: true },
  { name: "lint", description: "Runs the linter before review", enabled: true },
  { name: "revert", description: "Reverts", enabled: false },
];

describe("skill suggestions", () => {
  it.each([
    ["Do /rev", "rev"], ["(skill://Re", "re"], ["[skil://", ""], ["/", ""], ["a\n/x-1", "x-1"],
    ["path /usr/bin", null], ["https://x", null], ["a/rev", null], ["/rev_", null],
  ])("%j asks for %j", (text, query) => {
    expect(skillQuery(text, text.length)?.query ?? null).toBe(query);
  });

  it("needs the caret at the end of the word", () => {
    expect(skillQuery("/rev/x", 4)).toBeNull();
    expect(skillQuery("/revx", 4)).toBeNull();
    expect(skillQuery("(/rev)", 5)?.query).toBe("rev");
  });

  it("matches enabled skills by name or description", () => {
    expect(matchingSkills(skills, "rev").map((s) => s.name)).toEqual(["review-notes", "lint"]);
    expect(matchingSkills(skills, "notes").map((s) => s.name)).toEqual(["review-notes"]);
  });

  it.each([
    ["Do /rev", 7, "Do skill://review-notes ", 24],
    ["(/rev) now", 5, "(skill://review-notes) now", 21],
    ["/rev\nnext", 4, "skill://review-notes\nnext", 20],
  ])("inserts into %j", (text, caret, out, at) => {
    expect(insertSkill(text, skillQuery(text, caret)!, "review-notes")).toEqual({ text: out, caret: at });
  });
});
