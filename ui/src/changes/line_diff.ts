// The diff of two texts as the diff view shows it: matched line by line
// first, as git does, then character by character inside each run of changed
// lines. A few edits spread over a large file stay a few exact changes, found
// in milliseconds, where a character diff of the whole text gives up and
// marks everything between the first and the last edit as changed.
import { Change, diff } from "@codemirror/merge";

// Past this many changed lines, or this many line comparisons, the texts
// have little in common: the character diff of the whole text (with its own
// limits) takes over.
const MAX_LINE_EDITS = 2000;
const MAX_COMPARISONS = 1_000_000;
// The limit the merge view gives its own character diff.
const SCAN_LIMIT = 500;
// The character diff inside changed lines is bounded: a run of changed lines
// longer than this, or the runs after this many characters were compared,
// shows as whole changed lines.
const MAX_RUN_CHARS = 10_000;
const MAX_CHARS_COMPARED = 200_000;

/// The lines of a text between its "\n"s; a text that ends in one has an
/// empty last line, so "x" and "x\n" differ in their lines.
export const splitLines = (text: string): string[] => text.split("\n");

// Where each line starts in the text; past the last line, the text's length plus one.
function startsOf(lines: string[]): Int32Array {
  const starts = new Int32Array(lines.length + 1);
  for (let i = 0; i < lines.length; i++) starts[i + 1] = starts[i] + lines[i].length + 1;
  return starts;
}

/// Runs of lines that differ between n lines of one text and m of another
/// (`same` compares line i of the first with line j of the second), as
/// [fromA, toA, fromB, toB] in line numbers, by Myers' O(ND) algorithm; null
/// past `maxEdits` inserted and removed lines.
export function changedLineRuns(n: number, m: number, same: (i: number, j: number) => boolean, maxEdits: number): number[][] | null {
  let start = 0;
  while (start < n && start < m && same(start, start)) start++;
  let endA = n;
  let endB = m;
  while (endA > start && endB > start && same(endA - 1, endB - 1)) {
    endA--;
    endB--;
  }
  const lenA = endA - start;
  const lenB = endB - start;
  if (lenA === 0 && lenB === 0) return [];
  if (lenA === 0 || lenB === 0) return [[start, endA, start, endB]];

  const max = Math.min(lenA + lenB, maxEdits);
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  // trace[d]: the furthest x of each diagonal k in -d..d before step d, at k + d.
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice(offset - d, offset + d + 1));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < lenA && y < lenB && same(start + x, start + y)) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= lenA && y >= lenB) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return null;

  // Back from the end, one edit per step; edits with no equal line between join one run.
  const runs: number[][] = [];
  let x = lenA;
  let y = lenB;
  for (let d = found; d > 0; d--) {
    const prev = trace[d];
    const k = x - y;
    const down = k === -d || (k !== d && prev[k - 1 + d] < prev[k + 1 + d]);
    const prevK = down ? k + 1 : k - 1;
    const prevX = prev[prevK + d];
    const prevY = prevX - prevK;
    // Down inserts line prevY of b; right removes line prevX of a.
    const run = [start + prevX, start + (down ? prevX : prevX + 1), start + prevY, start + (down ? prevY + 1 : prevY)];
    const later = runs[runs.length - 1];
    if (later && later[0] === run[1] && later[2] === run[3]) {
      later[0] = run[0];
      later[2] = run[2];
    } else {
      runs.push(run);
    }
    x = prevX;
    y = prevY;
  }
  return runs.reverse();
}

/// The changes from `a` to `b` in character positions, for the merge view's
/// `diffConfig.override`; `linesA` and `linesB` are their `splitLines`, when
/// the caller has them already.
export function lineDiff(a: string, b: string, linesA = splitLines(a), linesB = splitLines(b)): Change[] {
  let comparisons = 0;
  const same = (i: number, j: number) => ++comparisons <= MAX_COMPARISONS && linesA[i] === linesB[j];
  const runs = changedLineRuns(linesA.length, linesB.length, same, MAX_LINE_EDITS);
  if (runs === null || comparisons > MAX_COMPARISONS) return [...diff(a, b, { scanLimit: SCAN_LIMIT })];
  return changesOfRuns(a, b, linesA, linesB, runs);
}

/// The changes from `a` to `b` in character positions, given the runs of
/// lines that differ between their `splitLines` (as [fromA, toA, fromB, toB]):
/// character by character inside each run, within the bounds above.
export function changesOfRuns(a: string, b: string, linesA: string[], linesB: string[], runs: number[][]): Change[] {
  const startsA = startsOf(linesA);
  const startsB = startsOf(linesB);
  const changes: Change[] = [];
  let compared = 0;
  for (const [fromA, toA, fromB, toB] of runs) {
    let charA = startsA[fromA];
    let charB = startsB[fromB];
    const endA = Math.min(startsA[toA], a.length);
    const endB = Math.min(startsB[toB], b.length);
    // A run that ends both texts takes the line break before it, which
    // belongs to its first line: "x" to "x\ny" adds "\ny".
    if (toA === linesA.length && fromA > 0 && fromB > 0) {
      charA--;
      charB--;
    }
    const length = Math.max(endA - charA, endB - charB);
    compared += length;
    if (length > MAX_RUN_CHARS || compared > MAX_CHARS_COMPARED) {
      changes.push(new Change(charA, endA, charB, endB));
      continue;
    }
    const inner = diff(a.slice(charA, endA), b.slice(charB, endB), { scanLimit: SCAN_LIMIT });
    for (const c of inner) changes.push(new Change(c.fromA + charA, c.toA + charA, c.fromB + charB, c.toB + charB));
  }
  return changes;
}
