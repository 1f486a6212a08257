// The remote project tasks: each import, clone or host worktree while it
// prepares, and the failed ones until they are retried or dismissed.
import { useStore } from "../lib/store";
import { remote } from "./instance";
import { taskLabel } from "./remote_store";
import { Button } from "../components/Button";

export function RemoteTasks() {
  const tasks = useStore(remote.tasks);
  if (tasks.length === 0) return null;
  return (
    <ul className="remote-tasks" aria-label="Remote project tasks">
      {tasks.map((t) => (
        <li key={t.seq} className={`remote-task ${t.status}`}>
          <span className="row-name">{taskLabel(t.request)}</span>
          {t.status === "preparing" ? (
            <span className="hint" role="status">Preparing on the host…</span>
          ) : (
            <>
              <span className="field-error" role="alert">{t.error}</span>
              <Button onClick={() => remote.retry(t.seq)}>Retry</Button>
              <Button onClick={() => remote.dismiss(t.seq)}>Dismiss</Button>
            </>
          )}
        </li>
      ))}
    </ul>
  );
}
