import type { Plugin } from "vite";

// lucide-react's icons are made by our builder (src/components/lucide_icon.ts,
// which says why): the package's own modules import it in place of theirs.
export function lucideIconBuilder(): Plugin {
  const builder = decodeURIComponent(new URL("../src/components/lucide_icon.ts", import.meta.url).pathname);
  return {
    name: "tarn-lucide-icon-builder",
    enforce: "pre",
    resolveId(source, importer) {
      if (importer && /[\\/]lucide-react[\\/]dist[\\/]esm[\\/]/.test(importer) && /(^|\/)createLucideIcon\.mjs$/.test(source)) return builder;
      return null;
    },
  };
}
