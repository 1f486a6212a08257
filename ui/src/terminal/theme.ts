// The terminal's look from the settings: colour scheme, text scheme and font.
import type { TerminalConfig } from "../ipc/generated";
import { PALETTES, previewColours } from "../lib/themes";

export interface XtermLook {
  theme: { background: string; foreground: string; cursor: string; red: string; green: string; yellow: string; blue: string; brightGreen: string; brightBlue: string };
  fontFamily: string;
  fontSize: number;
  scrollback: number;
}

export const DEFAULT_FONT = 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace';

export function xtermLook(config: TerminalConfig): XtermLook {
  const pal = PALETTES[config.textColorScheme ?? config.colorScheme] ?? PALETTES.default;
  const colours = previewColours(config.colorScheme, config.textColorScheme);
  return {
    theme: {
      background: colours.background, foreground: colours.text, cursor: colours.text,
      red: pal.red, green: pal.green, yellow: pal.yellow, blue: pal.blue, brightGreen: pal.brightGreen, brightBlue: pal.brightBlue,
    },
    fontFamily: config.fontFamily?.trim() ? `${config.fontFamily}, ${DEFAULT_FONT}` : DEFAULT_FONT,
    fontSize: config.fontSize,
    scrollback: config.scrollback,
  };
}
