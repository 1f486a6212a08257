// The language the UI's own help texts follow, apart from the guides
// themselves, so the first screen carries none of their text.

export type Lang = "en" | "pt";

/// "pt" for a Portuguese locale, "en" for every other.
export function uiLang(language = typeof navigator !== "undefined" ? navigator.language : "en"): Lang {
  return (language ?? "").toLowerCase().startsWith("pt") ? "pt" : "en";
}
