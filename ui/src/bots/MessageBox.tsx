// The message box of a bot thread: Enter sends, Shift+Enter breaks the line,
// and one PNG can be attached by paste, drop or the picker.
import { useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { ImagePlus, ListX, SendHorizontal, Square, X } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { uiProbe } from "../performance/performance_probe";
import type { Attachment } from "./bots_store";
import { bots } from "./instance";

/// The backend's own limits on an attachment, told in its words before any bytes are sent.
const MAX_IMAGE_BYTES = 4 * 1024 * 1024;
export const BAD_IMAGE = "attach a valid PNG up to 4 MiB and 4096 pixels per side";
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function base64(bytes: Uint8Array): string {
  let text = "";
  // In slices: spreading a whole image into one call overflows the argument limit.
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
}

/// Reads a file as an upload; anything but a PNG within the size limit is refused.
export async function readAttachment(file: File): Promise<Attachment> {
  if (file.size > MAX_IMAGE_BYTES) throw new Error(BAD_IMAGE);
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length < PNG_SIGNATURE.length || PNG_SIGNATURE.some((b, i) => bytes[i] !== b)) throw new Error(BAD_IMAGE);
  return { name: file.name, data: base64(bytes) };
}

const firstFile = (list: FileList | null | undefined) => (list && list.length > 0 ? list[0] : null);

const messages = (n: number) => (n === 1 ? "1 message" : `${n} messages`);
/// What a plain Stop leaves: the answers still to come, each a request to the model.
export const stillQueued = (left: number) =>
  left === 0 ? null : `Stopped. ${messages(left)} ${left === 1 ? "is" : "are"} still queued and will be answered next.`;
const cleared = (gone: number) =>
  gone === 0 ? "Stopped." : `Stopped, and took ${messages(gone)} out of the queue.`;

export function MessageBox({ answering }: { answering: boolean }) {
  const [text, setText] = useState("");
  const [image, setImage] = useState<Attachment | null>(null);
  const [error, setError] = useState<string | null>(null);
  // What a stop left: the messages still waiting, or that the queue went with it.
  const [notice, setNotice] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const ready = text.trim() !== "" || image !== null;

  const attach = (file: File) => {
    readAttachment(file).then((a) => { setImage(a); setError(null); }, (e) => setError(errorText(e)));
  };
  const send = (stopFirst: boolean) => {
    if (!ready) return;
    const [sentText, sentImage] = [text, image];
    setText("");
    setImage(null);
    setError(null);
    setNotice(null);
    (stopFirst ? bots.stopAndSend(sentText, sentImage) : bots.send(sentText, sentImage)).catch((e) => {
      setError(errorText(e));
      // Nothing typed is lost: the refused message comes back unless a new one was begun.
      setText((now) => (now === "" ? sentText : now));
      setImage((now) => now ?? sentImage);
    });
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing) {
      uiProbe.input(e.timeStamp);
      return;
    }
    e.preventDefault();
    send(false);
  };
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = firstFile(e.clipboardData?.files);
    if (!file) return;
    e.preventDefault();
    attach(file);
  };
  const onDragOver = (e: DragEvent<HTMLFormElement>) => {
    if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
  };
  const onDrop = (e: DragEvent<HTMLFormElement>) => {
    const file = firstFile(e.dataTransfer?.files);
    if (!file) return;
    e.preventDefault();
    attach(file);
  };

  return (
    <form className="message-box" aria-label="New message" onDragOver={onDragOver} onDrop={onDrop} onSubmit={(e) => { e.preventDefault(); send(false); }}>
      {image && (
        <figure className="message-attachment">
          <img src={`data:image/png;base64,${image.data}`} alt={image.name} />
          <figcaption>{image.name}</figcaption>
          <IconButton icon={X} label="Remove image" onClick={() => setImage(null)} />
        </figure>
      )}
      <TextField
        multiline
        hideLabel
        label="Message"
        rows={3}
        placeholder={answering ? "Write a message; it waits for the answer being written" : "Write a message"}
        value={text}
        error={error}
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
      <div className="message-actions">
        <IconButton icon={ImagePlus} label="Attach image" title="Attach a PNG image" onClick={() => picker.current?.click()} />
        <input
          ref={picker}
          type="file"
          accept="image/png"
          hidden
          aria-label="Image file"
          onChange={(e) => {
            const file = firstFile(e.currentTarget.files);
            e.currentTarget.value = "";
            if (file) attach(file);
          }}
        />
        <span className="spacer" />
        {answering && (
          <>
            <Button icon={Square} onClick={() => void bots.stop().then((left) => setNotice(stillQueued(left)), (e) => setError(errorText(e)))}>Stop</Button>
            <Button icon={ListX} onClick={() => void bots.stopAndClear().then((gone) => setNotice(cleared(gone)), (e) => setError(errorText(e)))}>Stop and clear the queue</Button>
            <Button disabled={!ready} onClick={() => send(true)}>Stop and send</Button>
          </>
        )}
        <Button type="submit" variant="primary" icon={SendHorizontal} disabled={!ready}>Send</Button>
      </div>
      {notice && <p className="form-status" role="status">{notice}</p>}
    </form>
  );
}
