import { execFileSync } from "node:child_process";
import fs from "node:fs";
import type { ScratchHome } from "./home";

/** Draws a real picture of 960 by 600 pixels into the home, and gives its bytes. */
export function drawPicture(home: ScratchHome, file: string): Buffer {
  const source = ["-f", "lavfi", "-i", "testsrc=size=960x600", "-frames:v", "1"];
  execFileSync("ffmpeg", ["-v", "error", ...source, home.path(file)], { env: home.env });
  return fs.readFileSync(home.path(file));
}
