// Keeps the native view of `page` over the element `area` points at while it
// is mounted: measured once per animation frame, hidden once at the end.
import { useEffect, type RefObject } from "react";
import { createPlacer, measurePlacement, type PlacementCalls } from "./placement";
import { browserCommands } from "./browser_api";

// Both answer at once; a placement failure is the backend's to print.
const backendCalls: PlacementCalls = {
  place: (page, r) => void browserCommands.place(page, r.x, r.y, r.width, r.height).catch(() => undefined),
  hide: () => void browserCommands.hide().catch(() => undefined),
};

export function usePagePlacement(area: RefObject<Element | null>, page: number | null, calls: PlacementCalls = backendCalls) {
  useEffect(() => {
    if (page === null) return;
    const placer = createPlacer(page, calls);
    let frame = 0;
    const tick = () => {
      placer.update(measurePlacement(area.current));
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      placer.end();
    };
  }, [page, calls, area]);
}
