// The Files tab: the pull request's changed files page by page, the patch
// of the chosen file with its old and new line numbers, and a way into the
// worktree's editor for each file that is still there.
import { useEffect, useRef, useState } from "react";
import { requestOpen } from "../files/files_store";
import { errorText } from "../ipc/ipc-result";
import { prCommands, type PullRequestFile } from "./pr_api";
import { patchLines, splitPath } from "./pr_logic";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";

interface Listing { files: PullRequestFile[]; nextPage: number | null; loading: boolean; error: string | null; page: number }
// The first page is asked for as the tab opens: until it answers, nothing says the list is empty.
const START: Listing = { files: [], nextPage: 1, loading: true, error: null, page: 1 };

function Patch({ file }: { file: PullRequestFile }) {
  if (file.patch === null) return <p className="hint">GitHub did not provide a patch for this file.</p>;
  return (
    <table className="pr-patch">
      <tbody>
        {patchLines(file.patch).map((l, i) => (
          <tr key={i} className={`patch-${l.kind}`}>
            <td className="ln">{l.oldLine ?? ""}</td>
            <td className="ln">{l.newLine ?? ""}</td>
            <td><pre>{l.text}</pre></td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/// `onEditorOpened` runs once a file is handed to the editor, so the view can step aside for it.
export function FilesTab(props: { path: string; number: number; head: string; onEditorOpened?: () => void }) {
  const { path, number, head } = props;
  const [listing, setListing] = useState<Listing>(START);
  const [selected, setSelected] = useState(0);
  const key = `${path}\n${number}\n${head}`;
  const keyRef = useRef(key);
  keyRef.current = key;

  const load = async (page: number) => {
    const asked = keyRef.current;
    setListing((l) => ({ ...l, loading: true, error: null, page }));
    try {
      const got = await prCommands.getPullRequestFiles(path, number, head, page);
      if (keyRef.current !== asked) return;  // the tab moved on to another pull request or head
      setListing((l) => ({ ...l, files: [...l.files, ...got.files], nextPage: got.nextPage, loading: false }));
    } catch (e) {
      if (keyRef.current !== asked) return;
      setListing((l) => ({ ...l, loading: false, error: errorText(e) }));
    }
  };

  useEffect(() => {
    setListing(START);
    setSelected(0);
    void load(1);
  }, [key]);

  const file = listing.files[selected];
  return (
    <section className="pr-files" aria-label="Files changed">
      {listing.loading && <p className="hint">Loading changed files…</p>}
      {listing.error && (
        <div role="alert" className="row">
          <span className="field-error">{listing.error}</span>
          <Button onClick={() => void load(listing.page)}>Retry</Button>
        </div>
      )}
      {!listing.loading && !listing.error && listing.files.length === 0 && <EmptyState text="No files changed." />}
      {listing.files.length > 0 && (
        <div className="pr-files-body">
          <div className="pr-file-list">
            <h3>Files ({listing.files.length})</h3>
            <ul>
              {listing.files.map((f, i) => {
                const { name, folder } = splitPath(f.filename);
                return (
                  <li key={`${f.filename}:${i}`} data-file={f.filename} aria-selected={i === selected}>
                    <Button className="pr-file" onClick={() => setSelected(i)}>
                      <span>{name}</span>
                      {folder && <span className="hint">{folder}</span>}
                      <span><span className="added">+{f.additions}</span> <span className="removed">−{f.deletions}</span></span>
                    </Button>
                    {f.status !== "removed" && (
                      <Button variant="link" aria-label={`Open ${f.filename} in the editor`}
                        title={`Open ${f.filename} in the editor`}
                        onClick={() => {
                          requestOpen({ worktreePath: path, path: f.filename });
                          props.onEditorOpened?.();
                        }}>✎</Button>
                    )}
                  </li>
                );
              })}
            </ul>
            {!listing.loading && !listing.error && listing.nextPage !== null && (
              <Button onClick={() => void load(listing.nextPage!)}>Load more files</Button>
            )}
          </div>
          {file && (
            <div className="pr-patch-area" aria-label="Pull request diff">
              <div className="row">
                <strong>{file.filename}</strong>
                <span className="added">+{file.additions}</span>
                <span className="removed">−{file.deletions}</span>
              </div>
              <Patch file={file} />
            </div>
          )}
        </div>
      )}
    </section>
  );
}
