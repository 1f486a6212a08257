import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { ApprovalRulesView } from "./ApprovalRulesView";
import { McpView } from "./McpView";
import type { BotMcpServer } from "./mcp_api";
import { buttonNamed } from "../test_queries";

// The MCP commands of one bot in memory, answering as the backend does.
let servers: BotMcpServer[];
let pasted: Record<string, BotMcpServer>;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
const refusal = (message: string) => ({ kind: "invalidBot", message });

function backend(command: string, args: Record<string, unknown>): unknown {
  switch (command) {
    case "bots_mcp_servers": return servers;
    case "bots_mcp_review": {
      let config: { mcpServers: Record<string, { command?: string; url?: string }> };
      try {
        config = JSON.parse(args.config as string);
      } catch {
        throw refusal("the MCP servers are not valid: it is not valid JSON");
      }
      pasted = Object.fromEntries(Object.entries(config.mcpServers).map(([name, e]) =>
        [name, { name, kind: e.url ? "url" : "command", target: e.url ? new URL(e.url).origin : e.command ?? "" }]));
      const names = Object.keys(pasted).sort();
      return { servers: names.map((n) => pasted[n]), replacing: names.filter((n) => servers.some((s) => s.name === n)), digest: "d".repeat(64) };
    }
    case "bots_mcp_add_reviewed": {
      if (args.digest !== "d".repeat(64)) throw refusal("the MCP servers are not valid: this config changed after review; review it again before saving");
      servers = [...servers.filter((s) => !pasted[s.name]), ...Object.values(pasted)].sort((a, b) => (a.name < b.name ? -1 : 1));
      return servers;
    }
    case "bots_mcp_probe":
      return args.name === "tools" ? { status: "connected", tools: ["echo", "whoami"] } : { status: "failed", message: "The MCP command was not found on this computer." };
    case "bots_mcp_rules": return servers.map((s) => ({ server: s.name, mode: "none", tools: [] }));
    case "bots_mcp_remove":
      servers = servers.filter((s) => s.name !== args.name);
      return servers;
  }
  throw refusal(`no ${command}`);
}

beforeEach(() => {
  servers = [];
  sent.length = 0;
  setBridge(async (command, args) => {
    sent.push({ command, args });
    return structuredClone(backend(command, args));
  });
});
afterEach(cleanup);

describe("McpView", () => {
  it("reviews a paste with its digest, saves it, tests a server and removes one", async () => {
    render(<McpView botId="ana" />);
    await screen.findByText(/No MCP servers yet/);
    const config = '{"mcpServers":{"tools":{"command":"srv","env":{"TOKEN":"abc"}},"web":{"url":"https://u:p@web.example/x"}}}';
    fireEvent.input(screen.getByLabelText("Server configuration"), { target: { value: config } });
    fireEvent.click(screen.getByText(buttonNamed("Review")));
    const review = await screen.findByRole("region", { name: "Review" });
    expect(within(review).getByText("d".repeat(64))).toBeTruthy();
    expect(within(review).getByText("web: https://web.example")).toBeTruthy();
    fireEvent.click(within(review).getByText(buttonNamed("Save servers")));
    const row = await screen.findByRole("listitem", { name: "tools" });
    expect(sent.find((c) => c.command === "bots_mcp_add_reviewed")?.args).toEqual({ id: "ana", config, digest: "d".repeat(64) });
    expect(document.body.textContent).not.toContain("abc");

    fireEvent.click(within(row).getByText(buttonNamed("Test")));
    expect(await within(row).findByText("Connected. Tools: echo, whoami")).toBeTruthy();
    const web = screen.getByRole("listitem", { name: "web" });
    fireEvent.click(within(web).getByText(buttonNamed("Test")));
    expect(await within(web).findByText("The MCP command was not found on this computer.")).toBeTruthy();

    fireEvent.click(within(row).getByText(buttonNamed("Remove")));
    await waitFor(() => expect(screen.queryByRole("listitem", { name: "tools" })).toBeNull());
    expect(screen.getByRole("listitem", { name: "web" })).toBeTruthy();
  });

  it("shows a refusal's text and keeps the paste", async () => {
    render(<McpView botId="ana" />);
    await screen.findByText(/No MCP servers yet/);
    fireEvent.input(screen.getByLabelText("Server configuration"), { target: { value: "{nope" } });
    fireEvent.click(screen.getByText(buttonNamed("Review")));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("the MCP servers are not valid: it is not valid JSON"));
    expect((screen.getByLabelText("Server configuration") as HTMLTextAreaElement).value).toBe("{nope");
  });

  it("lists a server in MCP approvals as soon as it is saved, and drops it once removed", async () => {
    render(<div><McpView botId="ana" /><ApprovalRulesView bot="ana" /></div>);
    const approvals = screen.getByRole("region", { name: "MCP approvals" });
    await within(approvals).findByText("This bot has no MCP servers.");
    fireEvent.input(screen.getByLabelText("Server configuration"), { target: { value: '{"mcpServers":{"tools":{"command":"srv"}}}' } });
    fireEvent.click(screen.getByText(buttonNamed("Review")));
    fireEvent.click(await screen.findByText(buttonNamed("Save servers")));
    expect(await within(approvals).findByRole("combobox", { name: "tools" })).toBeTruthy();
    expect(within(approvals).queryByText("This bot has no MCP servers.")).toBeNull();

    fireEvent.click(within(screen.getByRole("listitem", { name: "tools" })).getByText(buttonNamed("Remove")));
    expect(await within(approvals).findByText("This bot has no MCP servers.")).toBeTruthy();
  });
});
