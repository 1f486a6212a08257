// Runs one Team action; a failure shows its English text and changes nothing on screen.
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";

export async function act(title: string, run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (e) {
    toastError(title, errorText(e));
  }
}
