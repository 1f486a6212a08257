// One typed event of the generated bindings: listen, once and emit under its
// wire name, through the shell's event registry.
import { listen, type Unlisten } from "../shell/events";
import { shellCall } from "../shell/shell_call";

export interface EventEntry<T> {
  /// Calls `handler` with every emission until the resolved function is called.
  listen(handler: (payload: T) => void): Promise<Unlisten>;
  /// The same, stopping after the first emission.
  once(handler: (payload: T) => void): Promise<Unlisten>;
  /// Sends `payload` under the event's name.
  emit(payload: T): Promise<void>;
}

export function eventEntry<T>(name: string): EventEntry<T> {
  return {
    listen: (handler) => listen<T>(name, handler),
    once: async (handler) => {
      let done = false;
      let stop: Unlisten | undefined;
      stop = await listen<T>(name, (payload) => {
        if (done) return;
        done = true;
        stop?.();
        handler(payload);
      });
      if (done) stop();
      return stop;
    },
    emit: (payload) => shellCall<void>("event.emit", { event: name, payload }),
  };
}
