// Terminal colour themes: the background and the text palette of each.
import type { ColorScheme } from "../ipc/generated";

export interface ThemePalette {
  background: string;
  foreground: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  brightGreen: string;
  brightBlue: string;
}

export const THEME_ORDER: { id: ColorScheme; label: string }[] = [
  { id: "default", label: "Tarn dark (default)" },
  { id: "light", label: "Light" },
  { id: "solarizedDark", label: "Solarized dark" },
  { id: "solarizedLight", label: "Solarized light" },
  { id: "dracula", label: "Dracula" },
  { id: "nord", label: "Nord" },
  { id: "catppuccinLatte", label: "Catppuccin Latte" },
  { id: "catppuccinFrappe", label: "Catppuccin Frappé" },
  { id: "catppuccinMacchiato", label: "Catppuccin Macchiato" },
  { id: "catppuccinMocha", label: "Catppuccin Mocha" },
  { id: "gruvboxDark", label: "Gruvbox dark" },
  { id: "oneDark", label: "One Dark" },
  { id: "tokyoNight", label: "Tokyo Night" },
  { id: "monokai", label: "Monokai" },
];

const p = (background: string, foreground: string, red: string, green: string, yellow: string, blue: string, brightGreen: string, brightBlue: string): ThemePalette =>
  ({ background, foreground, red, green, yellow, blue, brightGreen, brightBlue });

export const PALETTES: Record<ColorScheme, ThemePalette> = {
  default: p("#0b0d10", "#d4d7dc", "#f0716e", "#5fd38d", "#e5c07b", "#61afef", "#7ee2a8", "#8cc4ff"),
  light: p("#ffffff", "#1f2328", "#cf222e", "#116329", "#7d4e00", "#0550ae", "#1a7f37", "#218bff"),
  solarizedDark: p("#002b36", "#839496", "#dc322f", "#859900", "#b58900", "#268bd2", "#586e75", "#839496"),
  solarizedLight: p("#fdf6e3", "#657b83", "#dc322f", "#859900", "#b58900", "#268bd2", "#586e75", "#839496"),
  dracula: p("#282a36", "#f8f8f2", "#ff5555", "#50fa7b", "#f1fa8c", "#bd93f9", "#69ff94", "#d6acff"),
  nord: p("#2e3440", "#d8dee9", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#a3be8c", "#81a1c1"),
  catppuccinLatte: p("#eff1f5", "#4c4f69", "#d20f39", "#40a02b", "#df8e1d", "#1e66f5", "#40a02b", "#1e66f5"),
  catppuccinFrappe: p("#303446", "#c6d0f5", "#e78284", "#a6d189", "#e5c890", "#8caaee", "#a6d189", "#8caaee"),
  catppuccinMacchiato: p("#24273a", "#cad3f5", "#ed8796", "#a6da95", "#eed49f", "#8aadf4", "#a6da95", "#8aadf4"),
  catppuccinMocha: p("#1e1e2e", "#cdd6f4", "#f38ba8", "#a6e3a1", "#f9e2af", "#89b4fa", "#a6e3a1", "#89b4fa"),
  gruvboxDark: p("#282828", "#ebdbb2", "#cc241d", "#98971a", "#d79921", "#458588", "#b8bb26", "#83a598"),
  oneDark: p("#282c34", "#abb2bf", "#e06c75", "#98c379", "#e5c07b", "#61afef", "#98c379", "#61afef"),
  tokyoNight: p("#1a1b26", "#c0caf5", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#9ece6a", "#7aa2f7"),
  monokai: p("#272822", "#f8f8f2", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#a6e22e", "#66d9ef"),
};

function channel(v: number): number {
  const c = v / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/// WCAG 2 relative luminance of a "#rrggbb" colour.
export function relativeLuminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
}

export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/// The first candidate legible on `background` (ratio 4.5); else white on dark, black on light.
export function legible(background: string, candidates: string[]): string {
  for (const c of candidates) if (contrastRatio(c, background) >= 4.5) return c;
  return relativeLuminance(background) < 0.179 ? "#ffffff" : "#000000";
}

export interface PreviewColours {
  background: string;
  text: string;
  repo: string;
  branch: string;
  modified: string;
  untracked: string;
}

/// Colours of the settings' live preview for a theme and an optional text theme.
export function previewColours(scheme: ColorScheme, textScheme: ColorScheme | null): PreviewColours {
  const bg = (PALETTES[scheme] ?? PALETTES.default).background;
  const pal = PALETTES[textScheme ?? scheme] ?? PALETTES.default;
  const text = legible(bg, [pal.foreground, "#fafafa", "#0a0a0a"]);
  return {
    background: bg,
    text,
    repo: legible(bg, [pal.green, pal.brightGreen, text, "#fafafa", "#0a0a0a"]),
    branch: legible(bg, [pal.blue, pal.brightBlue, text, "#fafafa", "#0a0a0a"]),
    modified: pal.yellow,
    untracked: pal.red,
  };
}
