// Cheaper lookups for the tests of large views. A role query works out the
// style and accessible name of every element it passes, again each time a
// wait tries it; over a whole page that ran cases past their time limit on a
// loaded machine. These read what the shared components write instead.
import { queries, type MatcherFunction } from "@testing-library/preact";

/// Matches the button named `name` (a whole name, or a pattern): its label, or
/// else its text, as IconButton and Button give it. For a text query
/// (`getByText(buttonNamed("Save"))`), which keeps its check of one match.
export function buttonNamed(name: string | RegExp): MatcherFunction {
  return (_, element) => {
    if (!(element instanceof HTMLButtonElement)) return false;
    const text = element.getAttribute("aria-label") ?? element.textContent ?? "";
    return typeof name === "string" ? text === name : name.test(text);
  };
}

/// The open dialog titled `title`, found by its title as the shared Dialog writes it: a role query that names the
/// dialog works out the style of everything in it.
export function dialogTitled(title: string): HTMLElement {
  return queries.getByText(document.body, title, { selector: '[role="dialog"] .dialog-title' }).closest<HTMLElement>('[role="dialog"]')!;
}

/// `dialogTitled`, once the dialog opens.
export async function findDialogTitled(title: string): Promise<HTMLElement> {
  const heading = await queries.findByText(document.body, title, { selector: '[role="dialog"] .dialog-title' });
  return heading.closest<HTMLElement>('[role="dialog"]')!;
}
