// This page's window and the shell's window, dialog and notification operations.
import { shellCall } from "./shell_call";

/// The label the shell gave this window ("main", "browser-page-3", ...).
export function windowLabel(): string {
  return (window as unknown as { __TARN_WINDOW_LABEL__?: string }).__TARN_WINDOW_LABEL__ ?? "main";
}

/// Destroys this page's window, without a close request.
export function destroyWindow(): Promise<void> {
  return shellCall("window.destroy");
}

/// One folder chosen by the user, or null when the picker was cancelled;
/// `title` names the task the folder is for.
export function pickFolder(title?: string): Promise<string | null> {
  return shellCall<string | null>("dialog.open", { directory: true, multiple: false, title });
}

/// Shows a desktop notification after asking for permission.
export async function notify(title: string, body?: string): Promise<void> {
  let granted = await shellCall<boolean>("notification.is_permission_granted");
  if (!granted) {
    granted = (await shellCall<string>("notification.request_permission")) === "granted";
  }
  if (granted) await shellCall("notification.notify", { title, body });
}
