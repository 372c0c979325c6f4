/** The outline of what a panel draws, as the rows of whole pixels that a window's shape is made of. */
import type { Rect } from "../backend/windows";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Radii {
  topLeft: number;
  topRight: number;
  bottomRight: number;
  bottomLeft: number;
}

type Span = readonly [left: number, right: number];

/** Rows from `top` to `bottom`; rows alike become one rectangle, and a row without a span none. */
export function rowsOf(top: number, bottom: number, spanAt: (y: number) => Span | null): Rect[] {
  const rects: Rect[] = [];
  for (let y = Math.round(top); y < Math.round(bottom); ++y) {
    const span = spanAt(y + 0.5);
    if (!span) continue;
    // A pixel that the outline touches belongs to it, so that its smoothed edge is drawn.
    const [x, right] = [Math.floor(span[0]), Math.ceil(span[1])];
    const last = rects.at(-1);
    if (last && last.y + last.h === y && last.x === x && last.w === right - x) last.h += 1;
    else if (right > x) rects.push({ x, y, w: right - x, h: 1 });
  }
  return rects;
}

/** How far in from its side a corner of that radius starts, at `depth` from its end. */
function cornerInset(radius: number, depth: number): number {
  if (depth >= radius) return 0;
  return radius - Math.sqrt(radius ** 2 - (radius - depth) ** 2);
}

/** A box with rounded corners, as CSS draws it. */
export function roundedOutline(box: Box, radii: Radii): Rect[] {
  const bottom = box.y + box.height;
  return rowsOf(box.y, bottom, (y) => {
    const [fromTop, fromBottom] = [y - box.y, bottom - y];
    const left = Math.max(
      cornerInset(radii.topLeft, fromTop),
      cornerInset(radii.bottomLeft, fromBottom),
    );
    const right = Math.max(
      cornerInset(radii.topRight, fromTop),
      cornerInset(radii.bottomRight, fromBottom),
    );
    return [box.x + left, box.x + box.width - right];
  });
}

/** How finely a row of a drawn shape is searched for its ends. */
const stepPx = 4;
const exactPx = 0.5;

/** Where along a row, between `outside` and `inside`, the shape begins. */
function edge(isInside: (x: number) => boolean, outside: number, inside: number): number {
  while (Math.abs(inside - outside) > exactPx) {
    const middle = (inside + outside) / 2;
    if (isInside(middle)) inside = middle;
    else outside = middle;
  }
  return (inside + outside) / 2;
}

/** A shape that each row crosses once, such as the edge tab's, fill and stroke together. */
export function shapeOutline(shape: SVGGeometryElement): Rect[] {
  const toShape = shape.getScreenCTM()?.inverse();
  if (!toShape) return [];
  // The box leaves out the stroke.
  const box = shape.getBoundingClientRect();
  const [left, right] = [box.left - 1, Math.min(box.right + 1, innerWidth)];
  let above: Span | null = null;
  return rowsOf(Math.max(box.top - 1, 0), Math.min(box.bottom + 1, innerHeight), (y) => {
    const isInside = (x: number) => {
      const point = new DOMPoint(x, y).matrixTransform(toShape);
      return shape.isPointInFill(point) || shape.isPointInStroke(point);
    };
    if (above && isSameSpan(isInside, above, left, right)) return above;
    return (above = spanOf(isInside, left, right));
  });
}

/** Whether a row begins and ends where the span does. */
function isSameSpan(
  isInside: (x: number) => boolean,
  [from, to]: Span,
  left: number,
  right: number,
) {
  const begins = isInside(from + exactPx) && (from <= left || !isInside(from - exactPx));
  return begins && isInside(to - exactPx) && (to >= right || !isInside(to + exactPx));
}

function spanOf(isInside: (x: number) => boolean, left: number, right: number): Span | null {
  let first = left;
  while (first <= right && !isInside(first)) first += stepPx;
  if (first > right) return null;
  let last = first;
  while (last + stepPx <= right && isInside(last + stepPx)) last += stepPx;
  const beyond = Math.min(last + stepPx, right);
  return [
    first === left ? left : edge(isInside, first - stepPx, first),
    beyond === last || isInside(beyond) ? beyond : edge(isInside, beyond, last),
  ];
}
