// The entry document's own script sends the window's first reads. The bundler
// puts the main script's tag after it, so the desktop served the reads first
// and the main script's request waited behind them. The tag goes before the
// first inline script instead: the script arrives sooner, the reads still
// leave before it runs (a module script runs once the document is parsed).
import type { Plugin } from "vite";

const ENTRY_TAG = /^[ \t]*<script type="module"[^>]*\bsrc="[^"]*"[^>]*><\/script>\n/m;
const INLINE_SCRIPT = /^[ \t]*<script>/m;

/// `html` with its main script's tag moved before the first inline script.
export function entryScriptFirst(html: string): string {
  const entry = ENTRY_TAG.exec(html);
  const inline = INLINE_SCRIPT.exec(html);
  if (!entry || !inline || inline.index > entry.index) return html;
  const without = html.slice(0, entry.index) + html.slice(entry.index + entry[0].length);
  return without.slice(0, inline.index) + entry[0] + without.slice(inline.index);
}

/// Moves the built entry document's main script tag first.
export function entryScriptFirstPlugin(): Plugin {
  return {
    name: "tarn-entry-script-first",
    apply: "build",
    transformIndexHtml: { order: "post", handler: entryScriptFirst },
  };
}
