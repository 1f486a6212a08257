// The builder behind every lucide-react icon (build_plugins/lucide_icon_builder.ts
// puts it in place of the package's own). The package builds each icon's attributes anew at
// every render: object spreads, a class-name split, a context read and two
// wrapper components. At start the engine interprets all of that, and the
// first screen's icons cost a few milliseconds. This builds the same elements
// with the attributes that never change made once per icon.
import { createElement, forwardRef, type ReactNode, type Ref } from "react";

type Attributes = Record<string, unknown>;
/// The package's icon node: tag, attributes and, for a group, its own nodes.
export type IconNode = [string, Attributes] | [string, Attributes, IconNode[]];
export interface IconData {
  name?: string;
  node: IconNode[];
  aliases?: string[];
  size?: number;
  width?: number;
  height?: number;
}

interface IconProps extends Attributes {
  className?: string;
  children?: ReactNode;
  color?: string;
  size?: string | number;
  width?: string | number;
  height?: string | number;
  strokeWidth?: string | number;
  absoluteStrokeWidth?: boolean;
  nonScalingStroke?: boolean;
}

const ICON_PROPS = new Set([
  "className", "children", "color", "size", "width", "height", "strokeWidth", "absoluteStrokeWidth", "nonScalingStroke",
]);

// As the package: an icon that names itself to assistive technology is not hidden from it.
function namesItself(props: Attributes): boolean {
  for (const key in props) {
    if ((key.startsWith("aria-") || key === "role" || key === "title") && props[key] != null) return true;
  }
  return false;
}

function kebab(name: string): string {
  return (name.match(/\d+[xX]\d+|[A-Z]?[a-z]+|[A-Z]|\d+/g) ?? []).join("-").toLowerCase();
}

function pascal(name: string): string {
  return name.replace(/(^|[-_\s]+)(.)/g, (_, __, c: string) => c.toUpperCase());
}

// A group's own nodes are not drawn: the package draws none either, and no icon has them.
function element([tag, attributes]: IconNode, nonScaling: boolean) {
  return createElement(tag, nonScaling ? { "vector-effect": "non-scaling-stroke", ...attributes } : attributes);
}

/// A lucide-react icon component from its data, or from a name and its nodes.
export default function createLucideIcon(dataOrName: IconData | string, iconNode: IconNode[] = [], aliases: string[] = []) {
  const data: IconData = typeof dataOrName === "string"
    ? { name: kebab(dataOrName), size: 24, node: iconNode, ...(aliases.length > 0 ? { aliases } : {}) }
    : dataOrName;
  const boxWidth = data.size ?? data.width ?? 24;
  const boxHeight = data.size ?? data.height ?? 24;
  const viewBox = `0 0 ${boxWidth} ${boxHeight}`;
  const own = new Set(["lucide", ...(data.name ? [`lucide-${data.name}`] : []),
    ...(data.aliases ?? []).filter((a) => typeof a === "string" && a.trim() !== "").map((a) => `lucide-${a}`)]);
  const ownClass = [...own].join(" ");

  const classOf = (className: unknown): string => {
    if (typeof className !== "string" || className === "") return ownClass;
    const tokens = new Set(own);
    for (const token of className.split(/\s+/)) if (token) tokens.add(token);
    return [...tokens].join(" ");
  };

  const Icon = forwardRef((props: IconProps, ref: Ref<SVGSVGElement>) => {
    const rest: Attributes = {};
    for (const key in props) if (!ICON_PROPS.has(key)) rest[key] = props[key];
    const width = props.width ?? props.size ?? 24;
    const height = props.height ?? props.size ?? 24;
    let stroke = props.strokeWidth ?? 2;
    if (props.absoluteStrokeWidth) {
      const scaled = (Number(stroke) * Number(boxWidth)) / Number(width);
      if (Number.isFinite(scaled)) stroke = scaled;
    }
    const nonScaling = props.nonScalingStroke === true;
    const children = data.node.map((node) => element(node, nonScaling));
    if (props.children != null) children.push(...(Array.isArray(props.children) ? props.children : [props.children]));
    return createElement("svg", {
      ref,
      xmlns: "http://www.w3.org/2000/svg",
      width,
      height,
      viewBox,
      fill: "none",
      stroke: props.color ?? "currentColor",
      "stroke-width": stroke,
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      class: classOf(props.className),
      ...(namesItself(rest) ? {} : { "aria-hidden": "true" }),
      ...rest,
    }, children);
  });
  if (data.name) Icon.displayName = pascal(data.name);
  return Icon;
}
