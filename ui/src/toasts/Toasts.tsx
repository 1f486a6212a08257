import { useStore } from "../lib/store";
import { dismissToast, toastStore } from "./toasts";

export function Toasts() {
  const toasts = useStore(toastStore);
  return (
    <div className="toasts" role="region" aria-label="Notifications">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === "error" ? "alert" : "status"}>
          <div className="toast-title">{t.title}</div>
          {t.description && <div className="toast-description">{t.description}</div>}
          <div className="toast-buttons">
            {t.action && (
              <button
                type="button"
                onClick={() => {
                  dismissToast(t.id);
                  t.action!.run();
                }}
              >
                {t.action.label}
              </button>
            )}
            <button type="button" aria-label="Dismiss" onClick={() => dismissToast(t.id)}>
              ×
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
