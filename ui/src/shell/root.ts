// Which root a window renders: the browser window root or the main window.

export type RootChoice = { kind: "browser"; page: number | null } | { kind: "main" };

const PAGE_LABEL = /^browser-page-(\d+)$/;

function pageNumber(text: string | null | undefined): number | null {
  if (!text || !/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n <= Number.MAX_SAFE_INTEGER ? n : null;
}

/// Browser window when the address has window=browser, or the label is
/// "browser" or "browser-page-N"; its page is the page parameter, else N.
export function chooseRoot(search: string, label: string): RootChoice {
  const params = new URLSearchParams(search);
  const labelMatch = PAGE_LABEL.exec(label);
  const labelPage = labelMatch ? pageNumber(labelMatch[1]) : null;
  const browser = params.get("window") === "browser" || label === "browser" || labelPage !== null;
  if (!browser) return { kind: "main" };
  return { kind: "browser", page: pageNumber(params.get("page")) ?? labelPage };
}
