import { act, fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { workspace } from "./instance";
import { ProjectsPanel } from "./ProjectsPanel";

const landRead = () => act(() => workspace.store.set((s) => ({ ...s, loaded: true })));

describe("projects panel", () => {
  // The add button shows before the workspace has been read, and the switcher
  // that then replaces the title must not take over the button or its menu.
  it.each([
    ["found before the read lands and clicked after it", false],
    ["clicked before the read lands", true],
  ])("opens the add menu when %s", (_, clickFirst) => {
    workspace.store.set((s) => ({ ...s, loaded: false }));
    render(<ProjectsPanel />);
    const add = screen.getByRole("button", { name: "Add to workspace" });
    if (clickFirst) fireEvent.click(add);
    landRead();
    if (!clickFirst) fireEvent.click(add);
    expect(add.getAttribute("aria-label")).toBe("Add to workspace");
    expect(screen.getByRole("menuitem", { name: "Add project" })).toBeTruthy();
  });
});
