// Keeps the native view of `page` over the element `area` points at while it
// is mounted: measured again whenever the layout may have moved it, hidden
// once at the end.
import { useEffect, type RefObject } from "react";
import { createPlacer, measurePlacement, overlayElements, type PlacementCalls } from "./placement";
import { browserCommands } from "./browser_api";
import { watchLayout } from "./layout_changes";

// Both answer at once; a placement failure is the backend's to print.
const backendCalls: PlacementCalls = {
  place: (page, r) => void browserCommands.place(page, r.x, r.y, r.width, r.height).catch(() => undefined),
  hide: () => void browserCommands.hide().catch(() => undefined),
};

export function usePagePlacement(area: RefObject<Element | null>, page: number | null, calls: PlacementCalls = backendCalls) {
  useEffect(() => {
    if (page === null) return;
    const placer = createPlacer(page, calls);
    const stop = watchLayout(
      () => placer.update(measurePlacement(area.current)),
      () => (area.current ? [area.current, ...overlayElements()] : overlayElements()),
    );
    return () => {
      stop();
      placer.end();
    };
  }, [page, calls, area]);
}
