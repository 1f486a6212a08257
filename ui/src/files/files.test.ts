// @vitest-environment node
import { describe, expect, it } from "vitest";
import { lineSeparatorOf, onDiskRead, onSaveConflict, onSaved, startSession } from "./file_session";
import { baseName, foldersToReload, isImagePath, joinPath, parentOf, touchesFile, withoutFolder } from "./file_paths";

const change = (directories: string[], everything = false) => ({ worktreePath: "/w", directories, everything, git: false });

describe("worktree paths", () => {
  it("joins and splits relative paths with the root as the empty text", () => {
    expect(joinPath("", "a.txt")).toBe("a.txt");
    expect(joinPath("src/lib", "a.txt")).toBe("src/lib/a.txt");
    expect(parentOf("a.txt")).toBe("");
    expect(parentOf("src/lib/a.txt")).toBe("src/lib");
    expect(baseName("src/lib/a.txt")).toBe("a.txt");
  });

  it("shows the image extensions as pictures in any case", () => {
    for (const p of ["a.png", "b/photo.JPG", "c.jpeg", "d.gif", "e.webp", "f.avif", "g.bmp", "h.ico"]) {
      expect(isImagePath(p)).toBe(true);
    }
    for (const p of ["vector.svg", "README", ".png", "notes.txt"]) expect(isImagePath(p)).toBe(false);
  });

  it("reloads only the open folders a change names, or all of them", () => {
    const open = ["", "src", "src/lib", "docs"];
    expect(foldersToReload(open, change(["src/lib", "other"]))).toEqual(["src/lib"]);
    expect(foldersToReload(open, change([""]))).toEqual([""]);
    expect(foldersToReload(open, change([], true))).toEqual(open);
    expect(touchesFile("src/lib/a.c", change(["src/lib"]))).toBe(true);
    expect(touchesFile("README.md", change([""]))).toBe(true);
    expect(touchesFile("src/a.c", change(["src/lib"]))).toBe(false);
    expect(touchesFile("src/a.c", change([], true))).toBe(true);
  });

  it("forgets a removed folder and everything below it", () => {
    expect([...withoutFolder(new Set(["", "src", "src/lib", "srcs"]), "src")]).toEqual(["", "srcs"]);
  });
});

describe("the editor against the disk", () => {
  const mine = { content: "mine\n", hash: "h1" };
  const theirs = { content: "theirs\n", hash: "h2" };

  it("ignores a read of the text it knows and reloads quietly without edits", () => {
    const s = startSession(mine);
    expect(onDiskRead(s, mine, true)).toEqual({ session: s, reload: false });
    expect(onDiskRead(s, theirs, false)).toEqual({ session: { hash: "h2", saved: "theirs\n", offer: null }, reload: true });
  });

  it("offers to reload or overwrite when edits meet another writer's change", () => {
    const s = startSession(mine);
    const met = onDiskRead(s, theirs, true);
    expect(met.reload).toBe(false);
    expect(met.session.offer).toBe("changedOnDisk");
    expect(met.session.hash).toBe("h1"); // a save still names what the editor started from
    expect(onSaveConflict(s).offer).toBe("changedOnDisk");
    expect(onSaved({ content: "merged\n", hash: "h3" })).toEqual({ hash: "h3", saved: "merged\n", offer: null });
  });
});

describe("the editor's line breaks", () => {
  it("splits by CRLF only when every break is one", () => {
    const cases: [string, string][] = [
      ["", "\n"],
      ["one line", "\n"],
      ["a\r\nb\r\n", "\r\n"],
      ["a\r\nb", "\r\n"],
      ["a\r\nb\n", "\n"],
      ["a\rb\n", "\n"],
      ["\n", "\n"],
      ["\r\n", "\r\n"],
    ];
    for (const [text, separator] of cases) expect(lineSeparatorOf(text), JSON.stringify(text)).toBe(separator);
  });
});
