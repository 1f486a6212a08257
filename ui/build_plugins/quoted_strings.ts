// The minifier writes nearly every string as a template literal, and the
// engine's parser reads those about a sixth slower than quoted strings: at
// start it parses the whole entry chunk. Each plain one goes back in quotes.
// Only the two delimiters change, so offsets and source maps still hold.
import type { Plugin } from "vite";
import { parseAst } from "rolldown/parseAst";

interface Node {
  type: string;
  start: number;
  end: number;
  [key: string]: unknown;
}

function isNode(value: unknown): value is Node {
  return typeof value === "object" && value !== null && typeof (value as Node).type === "string";
}

function visit(node: Node, parent: Node | null, found: (node: Node, parent: Node | null) => void): void {
  found(node, parent);
  for (const key in node) {
    const value = node[key];
    if (Array.isArray(value)) {
      for (const child of value) if (isNode(child)) visit(child, node, found);
    } else if (isNode(value)) {
      visit(value, node, found);
    }
  }
}

/// `code` with each untagged template literal that has no substitution, and
/// no quote, backslash or line break in its text, written as a quoted string.
export function quoteTemplateStrings(code: string): string {
  const chars = code.split("");
  let changed = false;
  visit(parseAst(code, { sourceType: "module" }) as unknown as Node, null, (node, parent) => {
    if (node.type !== "TemplateLiteral" || parent?.type === "TaggedTemplateExpression") return;
    const quasis = node.quasis as { value: { raw: string } }[];
    if ((node.expressions as unknown[]).length !== 0 || /["\\\r\n\u2028\u2029]/.test(quasis[0].value.raw)) return;
    if (code[node.start] !== "`" || code[node.end - 1] !== "`") return;
    chars[node.start] = chars[node.end - 1] = '"';
    changed = true;
  });
  return changed ? chars.join("") : code;
}

/// Quotes the plain template literals of every script chunk once it is minified.
export function quotedStrings(): Plugin {
  return {
    name: "tarn-quoted-strings",
    apply: "build",
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "chunk") file.code = quoteTemplateStrings(file.code);
      }
    },
  };
}
