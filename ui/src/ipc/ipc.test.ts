import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { commands, events } from "./generated";
import { invoke } from "./invoke";
import { IpcRequestError, unwrapIpc, unwrapped } from "./ipc-result";
import { unwrapRemote } from "./remote-result";
import { wrapResult } from "./result";
import { invokeRaw, type RawReply } from "./transport";

type Posted = { command: string; args: Record<string, unknown> };

// Installs a fake bridge that answers each call with `answer(call)`.
function installBridge(answer: (call: Posted) => unknown): Posted[] {
  const posted: Posted[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tarnInvoke: {
        postMessage: async (message: Posted) => {
          posted.push(message);
          return answer(message);
        },
      },
    },
  };
  return posted;
}

const reply = (ok: boolean, value: unknown): RawReply => ({ ok, json: JSON.stringify(value) });

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
  delete (window as unknown as { __tarnEarlyCalls?: unknown }).__tarnEarlyCalls;
});

describe("transport and invoke", () => {
  it("sends the command with its camelCase arguments and resolves the parsed answer", async () => {
    const posted = installBridge(() => reply(true, { name: "tarn-ide", version: "0.9.18" }));
    await expect(commands.appInfo()).resolves.toEqual({ name: "tarn-ide", version: "0.9.18" });
    expect(posted).toEqual([{ command: "app_info", args: {} }]);
  });

  it("rejects with the backend's failure value, object or text", async () => {
    const failures: unknown[] = [{ kind: "invalidLink", message: "only https links can be opened" },
      "Command nope not found"];
    for (const failure of failures) {
      installBridge(() => reply(false, failure));
      await expect(invoke("nope_nope", {})).rejects.toEqual(failure);
    }
  });

  it("rejects with a script error when there is no bridge or the reply is malformed", async () => {
    await expect(invokeRaw("app_info", {})).rejects.toBeInstanceOf(Error);
    for (const bad of [null, { ok: true }, { ok: "yes", json: "1" }]) {
      installBridge(() => bad);
      await expect(invokeRaw("app_info", {})).rejects.toBeInstanceOf(Error);
    }
    installBridge(() => ({ ok: true, json: "{not json" }));
    await expect(invoke("app_info", {})).rejects.toThrow("the answer of app_info is not JSON");
  });

  it("answers a command's first call with the reply the entry document already asked for", async () => {
    const posted = installBridge(() => reply(true, "asked now"));
    (window as unknown as { __tarnEarlyCalls: unknown }).__tarnEarlyCalls = {
      get_config: { args: {}, reply: Promise.resolve(reply(true, "asked early")) },
      list_repos: { args: {}, reply: Promise.resolve(reply(false, "Command list_repos failed")) },
      watch_worktree: { args: { worktreePath: "/w" }, reply: Promise.resolve(reply(true, "watched early")) },
    };
    await expect(invoke("get_config", { section: "x" })).resolves.toBe("asked now");
    await expect(invoke("get_config", {})).resolves.toBe("asked early");
    await expect(invoke("get_config", {})).resolves.toBe("asked now");
    await expect(invoke("list_repos", {})).rejects.toBe("Command list_repos failed");
    await expect(invoke("watch_worktree", { worktreePath: "/w" })).resolves.toBe("watched early");
    expect(posted.map((p) => p.command)).toEqual(["get_config", "get_config"]);
  });

  it("sends a call that overtakes an early one with other arguments after that one's answer", async () => {
    let answerEarly: (r: RawReply) => void = () => undefined;
    const posted = installBridge(() => reply(true, "watched now"));
    (window as unknown as { __tarnEarlyCalls: unknown }).__tarnEarlyCalls = {
      watch_worktree: { args: { worktreePath: "/gone" }, reply: new Promise<RawReply>((r) => (answerEarly = r)) },
    };
    const now = invoke("watch_worktree", { worktreePath: "/other" });
    await Promise.resolve();
    expect(posted).toEqual([]);
    answerEarly(reply(false, "no such worktree"));
    await expect(now).resolves.toBe("watched now");
    expect(posted).toEqual([{ command: "watch_worktree", args: { worktreePath: "/other" } }]);
    // The early call is spent: a later call with its arguments asks again.
    await expect(invoke("watch_worktree", { worktreePath: "/gone" })).resolves.toBe("watched now");
  });
});

describe("wrapResult", () => {
  it("wraps answers and sent failures, and throws script errors on", async () => {
    await expect(wrapResult(Promise.resolve(null))).resolves.toEqual({ status: "ok", data: null });
    const error = { kind: "invalidLink", message: "only https links can be opened" };
    await expect(wrapResult(Promise.reject(error))).resolves.toEqual({ status: "error", error });
    await expect(wrapResult(Promise.reject("invalid args `url` for command `open_link`: x"))).resolves.toEqual({
      status: "error",
      error: "invalid args `url` for command `open_link`: x",
    });
    const fault = new TypeError("page fault");
    await expect(wrapResult(Promise.reject(fault))).rejects.toBe(fault);
  });

  it("gives openLink's outcome record through the bridge", async () => {
    installBridge(() => reply(false, { kind: "invalidLink", message: "only https links can be opened" }));
    await expect(commands.openLink("http://x")).resolves.toEqual({
      status: "error",
      error: { kind: "invalidLink", message: "only https links can be opened" },
    });
  });
});

describe("unwrapping", () => {
  let caught: unknown;
  beforeEach(() => {
    caught = undefined;
  });

  it("ipc-result returns data or throws IpcRequestError with kind and message", () => {
    expect(unwrapIpc({ status: "ok", data: 5 })).toBe(5);
    try {
      unwrapIpc({ status: "error", error: { kind: "worktreeHasChanges", message: "the worktree has uncommitted changes" } });
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(IpcRequestError);
    const error = caught as IpcRequestError;
    expect(error.name).toBe("IpcRequestError");
    expect(error.kind).toBe("worktreeHasChanges");
    expect(error.message).toBe("the worktree has uncommitted changes");
  });

  it("ipc-result turns a plain-text failure into an ordinary error with that text", () => {
    try {
      unwrapIpc({ status: "error", error: "Command nope not found" });
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(Error);
    expect(caught).not.toBeInstanceOf(IpcRequestError);
    expect((caught as Error).message).toBe("Command nope not found");
  });

  it("remote-result returns data or throws an ordinary error with the text", () => {
    expect(unwrapRemote({ status: "ok", data: "x" })).toBe("x");
    expect(() => unwrapRemote({ status: "error", error: "The remote operation could not finish" })).toThrow(
      new Error("The remote operation could not finish"),
    );
  });

  it("unwrapped answers the data of each chosen command and throws its failure", async () => {
    installBridge((call) => (call.command === "list_repos" ? reply(true, []) : reply(false, { kind: "repoNotFound", message: "no such project" })));
    const api = unwrapped(commands, ["listRepos", "removeRepo"]);
    await expect(api.listRepos()).resolves.toEqual([]);
    await expect(api.removeRepo("r1")).rejects.toBeInstanceOf(IpcRequestError);
  });
});

describe("generated bindings", () => {
  it("sends camelCase keys, null for an absent optional and a channel as its token", async () => {
    const posted = installBridge(() => reply(true, null));
    await commands.createTerminal("/w", null, 80, 24, null);
    await commands.terminalAttach("s1", { token: "__CHANNEL__:7" }, null);
    await commands.prepareQuit(true);
    expect(posted).toEqual([
      { command: "create_terminal", args: { worktreePath: "/w", command: null, cols: 80, rows: 24, memberId: null } },
      { command: "terminal_attach", args: { id: "s1", onOutput: "__CHANNEL__:7", drawn: null } },
      { command: "prepare_quit", args: { keepSessions: true } },
    ]);
  });

  it("answers an outcome whose ok type is nothing as ok with null, and a bare command unwrapped", async () => {
    installBridge((call) => reply(true, call.command === "app_info" ? { name: "tarn-ide", version: "1" } : null));
    await expect(commands.closeTerminal("s1")).resolves.toEqual({ status: "ok", data: null });
    await expect(commands.appInfo()).resolves.toEqual({ name: "tarn-ide", version: "1" });
  });

  it("listens until stopped, and once calls its handler for the first emission only", async () => {
    const ops: string[] = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        tarnShell: {
          postMessage: async (m: { op: string; args: { event: string } }) => {
            ops.push(`${m.op} ${m.args.event}`);
            return { ok: true, json: "null" };
          },
        },
      },
    };
    const deliver = (name: string, payload: unknown) =>
      (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
        name, JSON.stringify(payload));
    const seen: string[] = [];
    const stop = await events.terminalClosed.listen((p) => seen.push(`listen ${p.id}`));
    await events.terminalClosed.once((p) => seen.push(`once ${p.id}`));
    deliver("terminal-closed", { id: "a" });
    deliver("terminal-closed", { id: "b" });
    stop();
    deliver("terminal-closed", { id: "c" });
    expect(seen).toEqual(["listen a", "once a", "listen b"]);
    await events.terminalClosed.emit({ id: "d" });
    expect(ops).toEqual(["event.listen terminal-closed", "event.unlisten terminal-closed", "event.emit terminal-closed"]);
  });
});
