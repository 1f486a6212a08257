// The ChatGPT block of Settings › Bots & accounts: where the sign-in stands,
// and the one button that moves it on.
import { useEffect } from "react";
import { Button } from "../components/Button";
import type { ChatGptStatus } from "../ipc/generated";
import { failureText } from "../ipc/ipc-result";
import { shell } from "../lib/shell_bridge";
import { useStore } from "../lib/store";
import { toastError, toastInfo } from "../toasts/toasts";
import { chatgptAccount, followChatgptAccount, signOutChatgpt, startChatgptSignIn } from "./chatgpt_account";

export const CHATGPT_INTRO = "Sign in with the ChatGPT plan you already have. You sign in on OpenAI's page; Tarn never sees your password.";

/// The status line of a phase.
export function statusLine(status: ChatGptStatus): string {
  switch (status.phase) {
    case "signedOut": return "Not signed in.";
    case "signingIn": return "Waiting for the sign-in in your browser…";
    case "signedIn": return status.email ? `Signed in as ${status.email}.` : "Signed in.";
    case "failed": return "The last sign-in did not finish.";
  }
}

const signIn = () => startChatgptSignIn().catch((e) => toastError("Could not start the sign-in", failureText(e)));
const copyLink = (url: string) =>
  shell.writeClipboard(url).then(() => toastInfo("Sign-in link copied"), () => toastError("Could not copy the sign-in link"));

/// The page the attempt waits on, for a person whose browser did not come up.
function SignInLink({ url }: { url: string }) {
  return (
    <div className="chatgpt-sign-in-link">
      <p className="hint">If no browser opened, open this link in one yourself and sign in there; Tarn keeps waiting.</p>
      <code className="path" data-chatgpt-link>{url}</code>
      <div className="row">
        <Button onClick={() => void copyLink(url)}>Copy link</Button>
      </div>
    </div>
  );
}
const signOut = () => signOutChatgpt().catch((e) => toastError("Could not sign out", failureText(e)));

export function ChatGptSignIn() {
  const { status, signingOut } = useStore(chatgptAccount);
  useEffect(() => followChatgptAccount(), []);
  return (
    <section className="settings-group" id="bots-chatgpt-account" aria-label="ChatGPT">
      <h3>ChatGPT</h3>
      <p className="hint">{CHATGPT_INTRO}</p>
      {status && (
        <div className="setting" data-setting>
          <p role="status" data-chatgpt-status>{signingOut ? "Signing out…" : statusLine(status)}</p>
          {status.detail && <p className="hint" data-chatgpt-detail>{status.detail}</p>}
          {status.phase === "signingIn" && status.signInUrl && <SignInLink url={status.signInUrl} />}
          <div className="row">
            {status.phase === "signedIn" ? (
              <Button disabled={signingOut} onClick={() => void signOut()}>Sign out</Button>
            ) : (
              <Button variant="primary" disabled={signingOut || status.phase === "signingIn"} onClick={() => void signIn()}>
                Continue with ChatGPT
              </Button>
            )}
            {/* No command ends an attempt alone: a sign-out cancels it, and also ends a session kept from before. */}
            {status.phase === "signingIn" && (
              <Button disabled={signingOut} onClick={() => void signOut()}>{status.email ? "Cancel and sign out" : "Cancel"}</Button>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
