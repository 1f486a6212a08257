// The history's pushed marks: only a branch with an upstream has them.
import { cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { HistoryList } from "./HistoryList";

const commit = (n: number, pushed: boolean) => ({
  hash: String(n).repeat(40), shortHash: String(n).repeat(7), subject: `Change ${n}`, author: "A", timestamp: 0, pushed,
});
const commits = [commit(2, false), commit(1, true)];

afterEach(cleanup);

describe("history list", () => {
  it("marks what the upstream has and has not", () => {
    render(<HistoryList worktreePath="/w" commits={commits} marksPushed onOpenFile={() => undefined} />);
    expect(screen.getByText("not pushed").closest("[data-commit]")?.getAttribute("data-commit")).toBe("2222222");
    expect(screen.getByText("pushed").closest("[data-commit]")?.getAttribute("data-commit")).toBe("1111111");
  });

  it("marks nothing on a branch without an upstream, such as in a repository with no remote", () => {
    render(<HistoryList worktreePath="/w" commits={[commit(2, false), commit(1, false)]} marksPushed={false}
      onOpenFile={() => undefined} />);
    expect(screen.getByText("Change 2")).toBeTruthy();
    expect(screen.queryByText("not pushed")).toBeNull();
    expect(document.querySelector("[data-pushed]")).toBeNull();
  });
});
