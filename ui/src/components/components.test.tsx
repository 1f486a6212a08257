import { fireEvent, render, screen } from "@testing-library/preact";
import { Pencil, Trash2 } from "lucide-react";
import { render as renderNow } from "preact";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { IconButton } from "./Button";
import { Dialog } from "./Dialog";
import { Menu } from "./Menu";
import { Checkbox, Radio, Select, Stepper, Switch, TextField } from "./fields";

describe("shared components", () => {
  it("shows the focus ring on a dialog's first control and, after it closes, on the control that opened it", () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>Open</button>
          {open && <Dialog title="Rename" onClose={() => setOpen(false)}><button type="button">Keep</button></Dialog>}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const first = screen.getByRole("button", { name: "Keep" });
    expect(document.activeElement).toBe(first);
    expect(first.hasAttribute("data-focus-ring")).toBe(true);
    fireEvent.keyDown(first, { key: "Escape" });
    expect(document.activeElement).toBe(opener);
    expect(opener.hasAttribute("data-focus-ring")).toBe(true);
  });

  it("has a dialog's focus ring in the frame that first draws it", () => {
    // Rendered without a flush of effects: only what runs before the first paint has run.
    const host = document.body.appendChild(document.createElement("div"));
    const opener = document.body.appendChild(document.createElement("button"));
    opener.focus();
    renderNow(<Dialog title="Rename" onClose={() => undefined}><button type="button">Keep</button></Dialog>, host);
    expect(document.activeElement?.textContent).toBe("Keep");
    expect(document.activeElement?.hasAttribute("data-focus-ring")).toBe(true);
    renderNow(null, host);
    host.remove();
    opener.remove();
  });

  it("names an icon button by its label, which is its tooltip unless a longer one is given", () => {
    render(<><IconButton icon={Pencil} label="Rename" /><IconButton icon={Trash2} label="Delete" title="Delete (Del)" /></>);
    const rename = screen.getByRole("button", { name: "Rename" });
    expect(rename.title).toBe("Rename");
    expect(screen.getByRole("button", { name: "Delete" }).title).toBe("Delete (Del)");
  });

  it.each([
    ["a text field", () => <TextField label="Role" error="A role is needed" value="" />, "INPUT"],
    ["a text area", () => <TextField multiline label="Role" error="A role is needed" value="" />, "TEXTAREA"],
    ["a select", () => <Select label="Role" error="A role is needed" options={[{ value: "a", label: "A" }]} />, "SELECT"],
  ])("ties %s to its label and its error", (_, field, tag) => {
    render(field());
    const control = screen.getByLabelText("Role");
    expect(control.tagName).toBe(tag);
    expect(control.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(control.getAttribute("aria-describedby")!)!.textContent).toBe("A role is needed");
  });

  it("names a switch, a checkbox and a radio by their labels and a stepper's value by its, and keeps a given id", () => {
    const toggle = vi.fn();
    const hidden = vi.fn();
    const pick = vi.fn();
    function Size() {
      const [size, setSize] = useState(9);
      return <Stepper id="font-size-input" label="Font size" hint="In points" value={size} min={8} max={10} onStep={setSize} />;
    }
    render(<><Switch label="Copy on select" checked={false} onCheckedChange={toggle} /><Checkbox label="Hidden" checked onCheckedChange={hidden} />
      <Radio name="v" label="Private" checked onCheckedChange={pick} /><Radio name="v" label="Public" checked={false} onCheckedChange={pick} /><Size /></>);
    fireEvent.click(screen.getByRole("switch", { name: "Copy on select" }));
    expect(toggle).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Hidden" }));
    expect(hidden).toHaveBeenCalledWith(false);
    fireEvent.click(screen.getByRole("radio", { name: "Public" }));
    expect(pick).toHaveBeenCalledWith(true);
    const size = screen.getByLabelText("Font size");
    expect(size.id).toBe("font-size-input");
    expect(document.getElementById(size.getAttribute("aria-describedby")!)!.textContent).toBe("In points");
    const increase = screen.getByRole("button", { name: "Increase" });
    fireEvent.click(increase);
    expect(size.textContent).toBe("10");
    expect((increase as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Decrease" }));
    fireEvent.click(screen.getByRole("button", { name: "Decrease" }));
    expect(size.textContent).toBe("8");
    expect((screen.getByRole("button", { name: "Decrease" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("keeps a field's own invalid mark when it has no error text", () => {
    render(<TextField label="Repository name" aria-invalid value="bad name" />);
    const field = screen.getByLabelText("Repository name");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(field.hasAttribute("aria-describedby")).toBe(false);
  });

  it("runs a menu item once and closes, with Escape closing it too, and marks a toggle on", () => {
    const rename = vi.fn();
    render(<Menu label="Actions for Lead" items={[
      { label: "Rename", icon: Pencil, onSelect: rename },
      { label: "Orchestrator", toggle: true, checked: true },
    ]} />);
    const button = screen.getByRole("button", { name: "Actions for Lead" });
    expect(button.title).toBe("Actions for Lead");
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menuitemcheckbox", { name: "Orchestrator" }).getAttribute("aria-checked")).toBe("true");
    const item = screen.getByRole("menuitem", { name: "Rename" });
    expect(item.querySelector("svg")).not.toBeNull();
    fireEvent.click(item);
    expect(rename).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.keyDown(screen.getByRole("menuitem", { name: "Rename" }), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("puts the focus on a menu's first item when it opens and back on its button when it closes", () => {
    render(<Menu label="Team actions" items={[
      { label: "Add a bot", disabled: true },
      { label: "Add member" },
      { label: "Dismiss all" },
    ]} />);
    const button = screen.getByRole("button", { name: "Team actions" });
    fireEvent.click(button);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Add member" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: "Dismiss all" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("runs a dialog's primary action from Enter in its field only while it is allowed, and Cancel closes it", () => {
    const run = vi.fn();
    const close = vi.fn();
    function Ask() {
      const [name, setName] = useState("");
      return (
        <Dialog title="Add member" onClose={close} primary={{ label: "Add member", run, disabled: !name.trim() }}>
          <TextField label="Role" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Dialog>
      );
    }
    render(<Ask />);
    const field = screen.getByLabelText("Role");
    expect(document.activeElement).toBe(field);
    fireEvent.submit(field.closest("form")!);
    expect(run).not.toHaveBeenCalled();
    fireEvent.input(field, { target: { value: "Tester" } });
    fireEvent.submit(field.closest("form")!);
    expect(run).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("gives a dialog that only shows something a Close button beside its title", () => {
    const close = vi.fn();
    const { rerender } = render(<Dialog title="README.md" onClose={close} closable><p>the diff</p></Dialog>);
    const button = screen.getByRole("button", { name: "Close" });
    expect(button.closest(".dialog-head")?.textContent).toBe("README.md");
    fireEvent.click(button);
    expect(close).toHaveBeenCalledTimes(1);
    rerender(<Dialog title="README.md" onClose={close}><p>the diff</p></Dialog>);
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });
});
