// The outcome record of every fallible command's binding.

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

/// Wraps a call: its answer as "ok", a failure value sent by the backend as
/// "error". A script Error (a fault in the page, not an answer) is thrown on.
export async function wrapResult<T, E>(call: Promise<T>): Promise<Result<T, E>> {
  try {
    return { status: "ok", data: await call };
  } catch (failure) {
    if (failure instanceof Error) {
      throw failure;
    }
    return { status: "error", error: failure as E };
  }
}
