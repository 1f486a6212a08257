// Publishing one finished reply of the bot as a report of its home. Only the
// message's id travels: the backend takes the text from the thread itself, and
// refuses a protected conversation, a stopped reply or a name already taken.
import { createPortal, useState } from "react";
import { FileText } from "lucide-react";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import type { ChatMessage } from "./bots_api";
import { homeApi } from "./home_api";

/// Whether a stored message is a reply that may become a report.
export const publishable = (m: ChatMessage) => m.author === "bot" && !m.request && !m.stopped && m.text.trim() !== "";

function ReportDialog({ bot, thread, message, onClose, onSaved }: {
  bot: string; thread: string; message: string; onClose: () => void; onSaved: (name: string) => void;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await homeApi.saveReply(bot, thread, message, name.trim());
      onSaved(name.trim());
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog title="Save as report" onClose={onClose}
      primary={{ label: "Save report", run: () => void save(), disabled: busy || !name.trim() }}>
      <TextField label="Report name" hint="Up to 40 characters: a to z, 0 to 9 and -." value={name} maxLength={40}
        error={error} onChange={(e) => { setName(e.currentTarget.value); setError(null); }} />
    </Dialog>
  );
}

/// The reply's "Save as report" action, with what became of it.
export function ReplyReport({ bot, thread, message }: { bot: string; thread: string; message: string }) {
  const [open, setOpen] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  return (
    <div className="chat-reply-actions">
      <Button variant="quiet" icon={FileText} onClick={() => setOpen(true)}>Save as report</Button>
      {saved && <span className="form-status" role="status">Saved as the report {saved}</span>}
      {/* The conversation box contains its layout, which would hold a fixed backdrop inside it. */}
      {open && createPortal(
        <ReportDialog bot={bot} thread={thread} message={message} onClose={() => setOpen(false)}
          onSaved={(name) => { setOpen(false); setSaved(name); }} />,
        document.body,
      )}
    </div>
  );
}
