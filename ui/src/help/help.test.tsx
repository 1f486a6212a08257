import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "../ipc/invoke";
import { firstGuideKey, GUIDES, guideWebUrl, loadGuides, parseGuide, routeLink, searchGuides, uiLang } from "./guides";
import { HelpCenter, safeUrl } from "./HelpCenter";
import { SEARCH_ENTRIES, SECTIONS } from "../settings/sections";
import { buttonNamed, dialogTitled } from "../test_queries";

afterEach(cleanup);

describe("guides", () => {
  it("bundles the guides of both languages with their titles", () => {
    const titles = GUIDES.map((g) => `${g.lang}/${g.key}: ${g.title}`);
    expect(titles).toContain("en/getting-started/first-project: First project");
    expect(titles).toContain("pt/getting-started/first-project: Primeiro projeto");
    expect(titles).toContain("pt/workspace/worktrees: Worktrees");
  });

  it("drops a leading front-matter block and takes the first line as title", () => {
    const g = parseGuide("pt", "bots/connectors", "---\ntitle: x\n---\n# Conectores\n\nTexto");
    expect(g.title).toBe("Conectores");
    expect(g.body.startsWith("# Conectores")).toBe(true);
    expect(loadGuides({ "/docs/pt/bots/permissions.md": "# Permissões\n" })[0]).toMatchObject({ key: "bots/permissions", title: "Permissões" });
  });

  it("searches the current language, ignoring case and accents", () => {
    const guides = loadGuides({
      "/docs/pt/bots/connectors.md": "# Conectores\n",
      "/docs/pt/bots/permissions.md": "# Permissões\nQuem pode usar o quê.",
      "/docs/en/bots/permissions.md": "# Permissions\n",
    });
    expect(searchGuides(guides, "pt", "PERMISSOES").map((g) => g.title)).toEqual(["Permissões"]);
    expect(searchGuides(guides, "pt", "").map((g) => g.title)).toEqual(["Conectores", "Permissões"]);
    expect(searchGuides(GUIDES, "pt", "remocao").map((g) => g.key)).toEqual(["workspace/worktrees"]);
  });

  it.each([
    ["pt-BR", "pt"], ["pt", "pt"], ["en-US", "en"], ["de", "en"],
  ])("the UI language %s shows guides in %s", (lang, expected) => {
    expect(uiLang(lang)).toBe(expected);
  });

  it.each([["projects", "getting-started/first-project"], ["bots", "bots/connectors"], ["remote", "remote/ssh"]])(
    "opened from %s, it starts on %s",
    (view, key) => expect(firstGuideKey(view)).toBe(key),
  );
});

// The titles every guide must carry, English then Portuguese.
const GUIDE_TITLES: Record<string, [string, string]> = {
  "agents/overview": ["Agents", "Agentes"],
  "agents/team": ["Team", "Equipe"],
  "bots/connectors": ["Connectors", "Conectores"],
  "bots/permissions": ["Permissions", "Permissões"],
  "bots/projects": ["Projects and worktrees", "Projetos e worktrees"],
  "bots/triggers": ["Triggers", "Gatilhos"],
  "getting-started/first-project": ["First project", "Primeiro projeto"],
  "getting-started/installation": ["Installation", "Instalação"],
  "remote/ssh": ["SSH hosts", "Hosts SSH"],
  "settings/overview": ["Settings", "Configurações"],
  "workspace/browser": ["Browser", "Browser"],
  "workspace/projects": ["Projects", "Projetos"],
  "workspace/terminals": ["Terminals", "Terminais"],
  "workspace/worktrees": ["Worktrees", "Worktrees"],
};

/// Why a settings path such as "Settings › Agents & Team › Team" does not
/// lead anywhere in the settings page, or null when it does.
function settingsPathFault(path: string): string | null {
  const [root, sectionLabel, ...rest] = path.split(/\s*[›>]\s*/);
  if (root !== "Settings") return `${root} is not the settings page`;
  const section = SECTIONS.find((s) => s.label === sectionLabel);
  if (!section) return `no section ${sectionLabel}`;
  let tab: string | null = null;
  const [next, setting, ...more] = rest;
  if (more.length > 0) return "too many steps";
  if (next !== undefined) {
    tab = section.tabs.find((t) => t.label === next)?.id ?? null;
    if (!tab && setting !== undefined) return `no tab ${next} in ${section.label}`;
  }
  const label = tab ? setting : next;
  if (label !== undefined && !SEARCH_ENTRIES.some((e) => e.section === section.id && (!tab || e.tab === tab) && e.label === label)) {
    return `no setting ${label} in ${path}`;
  }
  return null;
}

describe("guide texts", () => {
  it("has every guide in both languages, titled as the guide table says", () => {
    const en = GUIDES.filter((g) => g.lang === "en").map((g) => g.key);
    const pt = GUIDES.filter((g) => g.lang === "pt").map((g) => g.key);
    expect(pt).toEqual(en);
    expect(en).toEqual(Object.keys(GUIDE_TITLES).sort());
    for (const g of GUIDES) expect(`${g.lang}/${g.key}: ${g.title}`).toBe(`${g.lang}/${g.key}: ${GUIDE_TITLES[g.key]?.[g.lang === "en" ? 0 : 1]}`);
  });

  it("links only to guides that exist in the same language", () => {
    const faults: string[] = [];
    for (const g of GUIDES) {
      for (const [, href] of g.body.matchAll(/\]\(([^)\s]+)\)/g)) {
        const target = routeLink(g.lang, g.key, href);
        if (target.kind === "guide" && !GUIDES.some((o) => o.lang === g.lang && o.key === target.key)) faults.push(`${g.lang}/${g.key}: ${href}`);
      }
    }
    expect(faults).toEqual([]);
  });

  it.each([
    ["Settings › Agents & Team › Team", null],
    ["Settings › Terminal › Behavior › Shell", null],
    ["Settings › Agents & Team › Team › Coordinate agents", null],
    ["Settings › Projects › Worktrees folder", null],
    ["Settings > Agents", "no section Agents"],
    ["Configurações > Agentes", "Configurações is not the settings page"],
    ["Settings › Agents & Team › Orchestration", "no setting Orchestration in Settings › Agents & Team › Orchestration"],
    ["Settings › Agents & Team › Setup › Coordinate agents", "no setting Coordinate agents in Settings › Agents & Team › Setup › Coordinate agents"],
  ])("reads the settings path %s", (path, fault) => expect(settingsPathFault(path)).toBe(fault));

  it("names only settings paths that exist, each in bold", () => {
    const faults: string[] = [];
    for (const g of GUIDES) {
      const named = [...g.body.matchAll(/(Settings|Configurações)\s*[›>]/g)].length;
      const bold = [...g.body.matchAll(/\*\*((?:Settings|Configurações)\s*[›>][^*]*)\*\*/g)].map((m) => m[1].replace(/\s+/g, " "));
      if (bold.length !== named) faults.push(`${g.lang}/${g.key}: a settings path outside bold text`);
      for (const path of bold) {
        const fault = settingsPathFault(path);
        if (fault) faults.push(`${g.lang}/${g.key}: ${fault}`);
      }
    }
    expect(faults).toEqual([]);
  });
});

describe("links in guides", () => {
  it.each([
    ["en", "../workspace/worktrees.md", { kind: "guide", key: "workspace/worktrees" }],
    ["pt", "../workspace/worktrees.md", { kind: "guide", key: "workspace/worktrees" }],
    ["en", "https://tarn.dev/docs/workspace/worktrees.md", { kind: "external", url: "https://tarn.dev/docs/workspace/worktrees.md" }],
    ["en", "https://git-scm.com/docs/git-worktree", { kind: "external", url: "https://git-scm.com/docs/git-worktree" }],
    ["en", "../workspace/worktrees", { kind: "external", url: "https://tarn.dev/en/docs/workspace/worktrees" }],
    ["en", "http://example.com/a.md", { kind: "none" }],
    ["en", "javascript:alert(1)", { kind: "none" }],
    ["en", "file:///etc/passwd", { kind: "none" }],
  ])("in %s, %s leads to %o", (lang, href, target) => {
    expect(routeLink(lang as "en" | "pt", "getting-started/first-project", href)).toEqual(target);
  });

  it("opens the shown guide on the web under the language's folder", () => {
    expect(guideWebUrl("en", "getting-started/first-project")).toBe("https://tarn.dev/en/docs/getting-started/first-project");
    expect(guideWebUrl("pt", "getting-started/first-project")).toBe("https://tarn.dev/docs/getting-started/first-project");
  });

  it.each([
    ["https://a.dev/x", "https://a.dev/x"], ["../a.md", "../a.md"], ["javascript:alert(1)", ""],
    ["http://a.dev", ""], ["data:text/html,x", ""], ["//evil.dev/x", ""],
  ])("renders %s as %j", (url, out) => expect(safeUrl(url)).toBe(out));
});

describe("help center", () => {
  it("follows a link to another guide, opens outside links with open_link, and switches language", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    setInvoke(async (command, args) => (calls.push([command, args]), null));
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-US");
    render(<HelpCenter view="projects" onClose={() => undefined} />);
    expect(dialogTitled("Tarn Help")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "First project" })).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Search guides"), { target: { value: "first" } });
    fireEvent.click(screen.getByRole("link", { name: "Worktrees" }));
    expect(screen.getByRole("heading", { level: 1, name: "Worktrees" })).toBeTruthy();
    expect((screen.getByLabelText("Search guides") as HTMLInputElement).value).toBe("");

    fireEvent.click(screen.getByRole("link", { name: "git documentation" }));
    fireEvent.click(screen.getByText(buttonNamed("Open on web")));
    await Promise.resolve();
    expect(calls).toEqual([
      ["open_link", { url: "https://git-scm.com/docs/git-worktree" }],
      ["open_link", { url: "https://tarn.dev/en/docs/workspace/worktrees" }],
    ]);

    fireEvent.click(screen.getByText(buttonNamed("PT")));
    expect(dialogTitled("Ajuda do Tarn")).toBeTruthy();
    expect(screen.getByPlaceholderText("Buscar nos guias")).toBeTruthy();
    expect(screen.getByText(buttonNamed("Abrir na web"))).toBeTruthy();
  });

  it("opened from Bots in Portuguese, starts on Conectores and finds Permissões without its accent", () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("pt-BR");
    render(<HelpCenter view="bots" onClose={() => undefined} />);
    expect(screen.getByRole("heading", { level: 1, name: "Conectores" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Buscar nos guias"), { target: { value: "Permissoes" } });
    const list = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(list).toContain("Permissões");
    expect(list).not.toContain("Permissions");
  });

  it("renders raw HTML in a guide as nothing", () => {
    const guides = loadGuides({ "/docs/en/getting-started/first-project.md": '# First project\n\n<img src=x onerror="alert(1)">\n\n[bad](javascript:alert(1))' });
    vi.spyOn(navigator, "language", "get").mockReturnValue("en");
    const { container } = render(<HelpCenter view="projects" onClose={() => undefined} guides={guides} />);
    expect(container.ownerDocument.querySelector("img")).toBeNull();
    expect(screen.getByText("bad").getAttribute("href")).toBeNull();
  });
});
