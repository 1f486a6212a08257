import { render } from "@testing-library/preact";
import { createLucideIcon as packageBuilder, type LucideIconData } from "lucide-react";
import { describe, expect, it } from "vitest";
import ourBuilder, { type IconData } from "./lucide_icon";

// What the DOM holds, attribute order aside.
function shape(node: Element): unknown {
  const attributes = Object.fromEntries([...node.attributes].map((a) => [a.name, a.value]).sort());
  return { tag: node.tagName, attributes, text: node.children.length === 0 ? node.textContent : "", children: [...node.children].map(shape) };
}

const ICONS: IconData[] = [
  { name: "folder-git-2", size: 24, node: [["path", { d: "M18 19a5 5 0 0 1-5-5v8", key: "a" }], ["circle", { cx: "13", cy: "12", r: "2", key: "b" }]] },
  { name: "circle-question-mark", size: 24, aliases: ["help-circle", "circle-help", ""], node: [["circle", { cx: "12", cy: "12", r: "10", key: "c" }]] },
  { name: "wide", width: 32, height: 16, node: [["path", { d: "M1 1h30", key: "d" }], ["rect", { width: "4", height: "4", key: "e" }]] },
];

const PROPS: Record<string, unknown>[] = [
  {},
  { className: "view-icon" },
  { className: "icon  lead lucide", "aria-hidden": "true" },
  { size: 12, "aria-label": "Refresh" },
  { title: "Named", role: "img" },
  { color: "red", strokeWidth: 3, width: 30 },
  { size: 48, strokeWidth: 2, absoluteStrokeWidth: true },
  { nonScalingStroke: true, "data-kind": "x", style: { opacity: 0.5 } },
  { children: <title>inside</title> },
];

describe("the lucide icon builder", () => {
  it("draws every icon as the package's own builder does, for every kind of prop", () => {
    for (const icon of ICONS) {
      const Theirs = packageBuilder(icon as LucideIconData);
      const Ours = ourBuilder(icon);
      expect(Ours.displayName).toBe(Theirs.displayName);
      for (const props of PROPS) {
        const theirs = render(<Theirs {...props} />).container.firstElementChild!;
        const ours = render(<Ours {...props} />).container.firstElementChild!;
        expect(shape(ours), `${icon.name} ${Object.keys(props).join(",")}`).toEqual(shape(theirs));
      }
    }
  });

  it("takes a name and its nodes, as the package's exported builder does", () => {
    const node: IconData["node"] = [["path", { d: "M1 1", key: "k" }]];
    const Theirs = packageBuilder("SquareTerminal2", node as never, ["old-name"]);
    const Ours = ourBuilder("SquareTerminal2", node, ["old-name"]);
    const theirs = render(<Theirs className="x" />).container.firstElementChild!;
    const ours = render(<Ours className="x" />).container.firstElementChild!;
    expect(shape(ours)).toEqual(shape(theirs));
  });

  it("hands its ref to the drawn element", () => {
    const Ours = ourBuilder(ICONS[0]);
    let held: SVGSVGElement | null = null;
    render(<Ours ref={(e: SVGSVGElement | null) => { held = e; }} />);
    expect(held).toBeInstanceOf(SVGSVGElement);
  });
});
