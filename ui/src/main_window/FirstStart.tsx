// What the main area says while there is no project at all: what to do
// first, and where the guide to it is.
import { BookOpen, Plus } from "lucide-react";
import { Button } from "../components/Button";
import { panelDialog, workspace } from "../projects/instance";

export function FirstStart({ onGuide }: { onGuide: () => void }) {
  return (
    <section className="first-start" aria-labelledby="first-start-title" data-first-start>
      <h2 id="first-start-title">Add your first project</h2>
      <p>
        A project is a git repository on this computer. Add one, then choose one of its worktrees in the sidebar
        to open terminals and agents there.
      </p>
      <p className="hint">
        Projects you add go under No workspace until you make a workspace to group them, from the menu at the top of
        the sidebar.
      </p>
      <div className="row">
        <Button variant="primary" icon={Plus}
          onClick={() => panelDialog.set({ kind: "addProject", destination: workspace.store.get().activeWorkspaceId })}>
          Add project
        </Button>
        <Button icon={BookOpen} onClick={onGuide}>Read the First project guide</Button>
      </div>
    </section>
  );
}
