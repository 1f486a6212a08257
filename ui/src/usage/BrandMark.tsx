// A provider's mark beside its plan limits, drawn here in a few strokes: a
// warm starburst for Claude, a prompt in a hexagon for Codex, and a plain
// ring for any other harness. Decorative; the entry's label names it.
import type { ReactNode } from "react";

const SHAPES: Record<string, ReactNode> = {
  claude: (
    <g stroke="#d97757" stroke-width="2.2" stroke-linecap="round">
      {[0, 45, 90, 135].map((turn) => (
        <line key={turn} x1="8" y1="1.8" x2="8" y2="14.2" transform={`rotate(${turn} 8 8)`} />
      ))}
    </g>
  ),
  codex: (
    <g fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round" stroke-linecap="round">
      <path d="M8 1.2 13.9 4.6v6.8L8 14.8 2.1 11.4V4.6Z" />
      <path d="M5.6 6.2 7.6 8l-2 1.8M8.6 10.2h2" />
    </g>
  ),
};

const FALLBACK = (
  <g fill="none" stroke="currentColor" stroke-width="1.4">
    <circle cx="8" cy="8" r="5.6" />
    <circle cx="8" cy="8" r="1.4" fill="currentColor" stroke="none" />
  </g>
);

export function BrandMark({ harness }: { harness: string }) {
  const known = harness in SHAPES;
  return (
    <svg className="plan-mark" data-brand={known ? harness : "other"} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      {known ? SHAPES[harness] : FALLBACK}
    </svg>
  );
}
