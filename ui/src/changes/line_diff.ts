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

interface Lines {
  text: string;
  /// Where each line starts, and the text's length after the last.
  starts: Int32Array;
}

// Lines keep their "\n", so "x" and "x\n" differ in their last line.
function linesOf(text: string): Lines {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  if (text.length > 0 && text.charCodeAt(text.length - 1) !== 10) count++;
  const starts = new Int32Array(count + 1);
  for (let line = 1, at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) starts[line++] = at + 1;
  starts[count] = text.length;
  return { text, starts };
}

// Whether line i of `a` and line j of `b` hold the same text: compared in
// place, which costs less than hashing every line when few lines differ.
function sameLine(a: Lines, i: number, b: Lines, j: number): boolean {
  const fromA = a.starts[i];
  const fromB = b.starts[j];
  const length = a.starts[i + 1] - fromA;
  return length === b.starts[j + 1] - fromB && a.text.substring(fromA, fromA + length) === b.text.substring(fromB, fromB + length);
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
/// `diffConfig.override`.
export function lineDiff(a: string, b: string): Change[] {
  const la = linesOf(a);
  const lb = linesOf(b);
  let comparisons = 0;
  const same = (i: number, j: number) => ++comparisons <= MAX_COMPARISONS && sameLine(la, i, lb, j);
  const runs = changedLineRuns(la.starts.length - 1, lb.starts.length - 1, same, MAX_LINE_EDITS);
  if (runs === null || comparisons > MAX_COMPARISONS) return [...diff(a, b, { scanLimit: SCAN_LIMIT })];
  const changes: Change[] = [];
  for (const [fromA, toA, fromB, toB] of runs) {
    const charA = la.starts[fromA];
    const charB = lb.starts[fromB];
    const inner = diff(a.slice(charA, la.starts[toA]), b.slice(charB, lb.starts[toB]), { scanLimit: SCAN_LIMIT });
    for (const c of inner) changes.push(new Change(c.fromA + charA, c.toA + charA, c.fromB + charB, c.toB + charB));
  }
  return changes;
}
