import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { setShellBridge } from "../lib/shell_bridge";
import { AddProjectDialog } from "./ProjectDialogs";

afterEach(cleanup);

describe("the folder picker", () => {
  it("is titled for the task it chooses a folder for", async () => {
    const titles: Array<string | undefined> = [];
    setShellBridge({ pickFolder: async (title) => { titles.push(title); return null; } });
    render(<AddProjectDialog destination={null} />);
    fireEvent.click(screen.getByRole("button", { name: /Browse project/ }));
    await waitFor(() => expect(titles).toEqual(["Choose a git repository to add"]));
  });
});
