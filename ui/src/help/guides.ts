// The offline guides bundled from docs/<lang>/<topic>/<name>.md, their
// titles, the accent-blind search and the routing of links inside them.
import { foldText } from "../lib/store";
import type { Lang } from "./ui_lang";

export { uiLang, type Lang } from "./ui_lang";

export interface Guide {
  lang: Lang;
  key: string;
  title: string;
  body: string;
}

/// Base address of the documentation site; guides resolve links against it.
export const DOCS_BASE = "https://tarn.dev/";

const files = import.meta.glob("../../../docs/*/*/*.md", { query: "?raw", import: "default", eager: true }) as Record<string, string>;

export function parseGuide(lang: Lang, key: string, text: string): Guide {
  let body = text.replace(/^\uFEFF/, "");
  const fm = /^---\r?\n[\s\S]*?\r?\n---[ \t]*(\r?\n|$)/.exec(body);
  if (fm) body = body.slice(fm[0].length);
  const first = body.split(/\r?\n/, 1)[0] ?? "";
  const title = first.startsWith("# ") ? first.slice(2).trim() : first.trim();
  return { lang, key, title, body };
}

export function loadGuides(source: Record<string, string> = files): Guide[] {
  const out: Guide[] = [];
  for (const [path, text] of Object.entries(source)) {
    const m = /docs\/(en|pt)\/([^/]+)\/([^/]+)\.md$/.exec(path);
    if (m) out.push(parseGuide(m[1] as Lang, `${m[2]}/${m[3]}`, text));
  }
  return out.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export const GUIDES = loadGuides();

export const HELP_TEXT = {
  en: { title: "Tarn Help", description: "Offline guides", search: "Search guides", other: "PT", web: "Open on web" },
  pt: { title: "Ajuda do Tarn", description: "Guias offline", search: "Buscar nos guias", other: "EN", web: "Abrir na web" },
} as const;

export function firstGuideKey(view: string): string {
  return view === "bots" ? "bots/connectors" : view === "remote" ? "remote/ssh" : "getting-started/first-project";
}

export function searchGuides(guides: Guide[], lang: Lang, query: string): Guide[] {
  const q = foldText(query);
  return guides.filter((g) => g.lang === lang && (q === "" || foldText(g.body).includes(q)));
}

function folderOf(lang: Lang): string {
  return DOCS_BASE + (lang === "en" ? "en/" : "") + "docs/";
}

/// The guide's address on the documentation site ("Open on web").
export function guideWebUrl(lang: Lang, key: string): string {
  return folderOf(lang) + key;
}

export type LinkTarget = { kind: "guide"; key: string } | { kind: "external"; url: string } | { kind: "none" };

/// Where a link in a guide leads: another guide of the same language, an
/// https page to open outside, or nowhere.
export function routeLink(lang: Lang, fromKey: string, href: string): LinkTarget {
  let url: URL;
  try {
    url = new URL(href, guideWebUrl(lang, fromKey));
  } catch {
    return { kind: "none" };
  }
  const folder = new URL(folderOf(lang));
  if (url.origin === folder.origin && url.pathname.startsWith(folder.pathname) && url.pathname.endsWith(".md")) {
    return { kind: "guide", key: decodeURIComponent(url.pathname.slice(folder.pathname.length, -3)) };
  }
  if (url.protocol === "https:") return { kind: "external", url: url.href };
  return { kind: "none" };
}
