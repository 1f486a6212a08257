import { useEffect, useMemo, useRef, useState } from "react";
import Markdown, { type Components } from "react-markdown";
import { commands } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { Dialog } from "../components/Dialog";
import { firstGuideKey, GUIDES, guideWebUrl, HELP_TEXT, routeLink, searchGuides, uiLang, type Guide, type Lang } from "./guides";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";

// Only relative and https addresses survive; everything else renders inert.
export function safeUrl(url: string): string {
  if (/^https:\/\//i.test(url)) return url;
  if (/^[a-z][a-z0-9+.-]*:/i.test(url) || url.startsWith("//")) return "";
  return url;
}

async function openOutside(url: string) {
  try {
    unwrapIpc(await commands.openLink(url));
  } catch (e) {
    toastError("Could not open the link", e instanceof Error ? e.message : String(e));
  }
}

export function HelpCenter({ view, onClose, guides = GUIDES }: { view: string; onClose: () => void; guides?: Guide[] }) {
  const [lang, setLang] = useState<Lang>(() => uiLang());
  const [query, setQuery] = useState("");
  const [key, setKey] = useState(() => firstGuideKey(view));
  const t = HELP_TEXT[lang];
  const list = useMemo(() => searchGuides(guides, lang, query), [guides, lang, query]);
  const all = guides.filter((g) => g.lang === lang);
  const guide = all.find((g) => g.key === key) ?? all[0];
  const bodyRef = useRef<HTMLDivElement>(null);

  useEffect(() => bodyRef.current?.scrollTo?.(0, 0), [guide?.key, lang]);

  const components: Components = {
    a({ href: given, children }) {
      const href = typeof given === "string" ? given : undefined;
      return (
        <a
          href={href || undefined}
          onClick={(e) => {
            e.preventDefault();
            if (!href || !guide) return;
            const target = routeLink(lang, guide.key, href);
            if (target.kind === "guide") {
              if (all.some((g) => g.key === target.key)) {
                setKey(target.key);
                setQuery("");
              }
            } else if (target.kind === "external") {
              void openOutside(target.url);
            }
          }}
        >
          {children}
        </a>
      );
    },
  };

  return (
    <Dialog title={t.title} description={t.description} hideDescription onClose={onClose} className="help-center">
      <div className="help-toolbar">
        <TextField
          type="search"
          label={t.search}
          hideLabel
          aria-label={t.search}
          placeholder={t.search}
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
        />
        <Button onClick={() => setLang(lang === "en" ? "pt" : "en")}>
          {t.other}
        </Button>
        {guide && (
          <Button onClick={() => void openOutside(guideWebUrl(lang, guide.key))}>
            {t.web}
          </Button>
        )}
      </div>
      <div className="help-body">
        <ul className="help-list" role="list">
          {list.map((g) => (
            <li key={g.key}>
              <Button
                aria-current={g.key === guide?.key ? "page" : undefined}
                onClick={() => setKey(g.key)}
              >
                {g.title}
              </Button>
            </li>
          ))}
        </ul>
        <article className="help-guide markdown" ref={bodyRef}>
          {guide && (
            <Markdown skipHtml urlTransform={safeUrl} components={components}>
              {guide.body}
            </Markdown>
          )}
        </article>
      </div>
    </Dialog>
  );
}
