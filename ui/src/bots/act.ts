// Runs a bot action from a click, telling a failure in a toast.
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";

/// Runs `run`, telling a failure in a toast under `failure`.
export function act(failure: string, run: () => Promise<unknown>): void {
  void run().catch((e) => toastError(failure, errorText(e)));
}
