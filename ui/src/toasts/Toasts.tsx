import { useStore } from "../lib/store";
import { X } from "lucide-react";
import { dismissToast, toastStore } from "./toasts";
import { Button, IconButton } from "../components/Button";

export function Toasts() {
  const toasts = useStore(toastStore);
  // Marked while it shows a notice: the browser's native page view, which lies
  // above the web content, then stops short of it.
  return (
    <div className="toasts" role="region" aria-label="Notifications" data-browser-overlay={toasts.length > 0 ? "true" : undefined}>
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === "error" ? "alert" : "status"}>
          <div className="toast-title">{t.title}</div>
          {t.description && <div className="toast-description">{t.description}</div>}
          <div className="toast-buttons">
            {t.action && (
              <Button
                onClick={() => {
                  dismissToast(t.id);
                  t.action!.run();
                }}
              >
                {t.action.label}
              </Button>
            )}
            <IconButton icon={X} label="Dismiss" onClick={() => dismissToast(t.id)} />
          </div>
        </div>
      ))}
    </div>
  );
}
