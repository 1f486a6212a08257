// Focus the app moves itself (into a dialog, back after one) shows its ring
// even when a pointer opened or closed the dialog: the engine draws
// :focus-visible only after keys, so the element is marked until it blurs.

export function focusWithRing(el: HTMLElement | null | undefined): void {
  if (!el || el === document.body) return;
  el.setAttribute("data-focus-ring", "");
  el.addEventListener("blur", () => el.removeAttribute("data-focus-ring"), { once: true });
  el.focus();
  if (document.activeElement !== el) el.removeAttribute("data-focus-ring");
}
