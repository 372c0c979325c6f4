/** The edge tab's outline: a shoulder out of the screen's edge, a straight side, and back. */

export const tabWidth = 44;
export const shoulderHeight = 52;

/** Half a pixel in, so that the outline's stroke is crisp. */
const sideX = 0.5;
const leaveY = 28.52;
const arriveY = 10.12;
const bandsPerShoulder = 5;
const samples = 200;

export function tabOutline(buttonHeight: number): string {
  const bottom = Math.max(buttonHeight, 2 * shoulderHeight);
  return [
    `M${tabWidth} 0`,
    `C${tabWidth} ${leaveY} ${sideX} ${arriveY} ${sideX} ${shoulderHeight}`,
    `V${bottom - shoulderHeight}`,
    `C${sideX} ${bottom - arriveY} ${tabWidth} ${bottom - leaveY} ${tabWidth} ${bottom}`,
  ].join("");
}

const bezier = (t: number, a: number, b: number, c: number, d: number) =>
  (1 - t) ** 3 * a + 3 * (1 - t) ** 2 * t * b + 3 * (1 - t) * t ** 2 * c + t ** 3 * d;

const shoulderPoints = Array.from({ length: samples + 1 }, (_, at) => ({
  x: bezier(at / samples, tabWidth, tabWidth, sideX, sideX),
  y: bezier(at / samples, 0, leaveY, arriveY, shoulderHeight),
}));

/** Rectangles that cover one shoulder, each `offset` away from the tab's end. */
export const shoulderBands = Array.from({ length: bandsPerShoulder }, (_, at) => {
  const height = shoulderHeight / bandsPerShoulder;
  const offset = at * height;
  const within = shoulderPoints.filter(({ y }) => y >= offset && y <= offset + height);
  return { offset, height, left: Math.min(...within.map(({ x }) => x)) };
});
