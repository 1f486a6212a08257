// Tells when the page's layout may have moved something, so the page area is
// measured again only then: a frame loop would keep WebKit drawing sixty
// frames a second under a page that stands still. Everything that can move
// or cover the area counts: a change of the document's elements, attributes
// or text, a resize of the window or of a watched element, a scroll, the end
// of a transition or animation, and fonts that finished loading.

/// Calls `changed` once in the next animation frame after any such change,
/// and once at the start; `watch` names elements whose size is to be
/// followed too (the page area and its overlays), asked again at each call.
/// Gives the function that stops it.
export function watchLayout(changed: () => void, watch: () => Iterable<Element> = () => []): () => void {
  let frame = 0;
  let stopped = false;
  const observed = new Set<Element>();
  const resizes = typeof ResizeObserver === "function" ? new ResizeObserver(() => schedule()) : null;

  const run = () => {
    frame = 0;
    if (stopped) return;
    changed();
    if (!resizes) return;
    // Elements come and go with the views: follow the ones there now.
    const now = new Set(watch());
    for (const el of observed) {
      if (!now.has(el)) {
        resizes.unobserve(el);
        observed.delete(el);
      }
    }
    for (const el of now) {
      if (!observed.has(el)) {
        resizes.observe(el);
        observed.add(el);
      }
    }
  };
  function schedule() {
    if (frame === 0 && !stopped) frame = requestAnimationFrame(run);
  }

  const mutations = new MutationObserver(schedule);
  mutations.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  resizes?.observe(document.documentElement);
  const events: [EventTarget, string][] = [
    [window, "resize"],
    [document, "scroll"],
    [document, "transitionend"],
    [document, "transitioncancel"],
    [document, "animationend"],
    [document, "animationcancel"],
  ];
  // Capturing: scroll, transition and animation events of any element.
  for (const [target, type] of events) target.addEventListener(type, schedule, { capture: true, passive: true });
  document.fonts?.addEventListener?.("loadingdone", schedule);
  schedule();

  return () => {
    stopped = true;
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
    mutations.disconnect();
    resizes?.disconnect();
    for (const [target, type] of events) target.removeEventListener(type, schedule, { capture: true });
    document.fonts?.removeEventListener?.("loadingdone", schedule);
  };
}
