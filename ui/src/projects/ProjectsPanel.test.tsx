import { act, fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { workspace } from "./instance";
import { ProjectsPanel } from "./ProjectsPanel";

describe("projects panel", () => {
  // The button shows before the workspace has been read; a click found then
  // and made after the read lands must still open its own menu.
  it("keeps the add button when the workspace switcher appears beside it", () => {
    workspace.store.set((s) => ({ ...s, loaded: false }));
    render(<ProjectsPanel />);
    const add = screen.getByRole("button", { name: "Add to workspace" });
    act(() => workspace.store.set((s) => ({ ...s, loaded: true })));
    expect(add.isConnected).toBe(true);
    expect(add.getAttribute("aria-label")).toBe("Add to workspace");
    fireEvent.click(add);
    expect(screen.getByRole("menuitem", { name: "Add project" })).toBeTruthy();
  });
});
