import fs from "node:fs";
import type { ScratchHome } from "./home";
import { runProgram } from "./run";

function generate(home: ScratchHome, source: string, output: string[]): void {
  runProgram("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", source, ...output], {
    env: home.env,
  });
}

/** Draws a real picture of 960 by 600 pixels into the home, and gives its bytes. */
export function drawPicture(home: ScratchHome, file: string): Buffer {
  generate(home, "testsrc=size=960x600", ["-frames:v", "1", home.path(file)]);
  return fs.readFileSync(home.path(file));
}

/** Films three seconds of 640 by 360 pixels into the home. */
export function filmVideo(home: ScratchHome, file: string): void {
  generate(home, "testsrc2=size=640x360:rate=10:duration=3", [
    "-pix_fmt",
    "yuv420p",
    home.path(file),
  ]);
}

/** Writes a PDF of two pages into the home, the first with a heading and a blue box. */
export function writeDocument(home: ScratchHome, file: string): void {
  const drawing = "0.2 0.4 0.8 rg 20 20 200 100 re f BT /F1 24 Tf 30 140 Td (Report) Tj ET";
  const objects = [
    "<</Type/Catalog/Pages 2 0 R>>",
    "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
    "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 5 0 R" +
      "/Resources<</Font<</F1 6 0 R>>>>>>",
    "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]>>",
    `<</Length ${drawing.length}>>\nstream\n${drawing}\nendstream`,
    "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
  ];
  let pdf = "%PDF-1.4\n";
  let table = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  objects.forEach((object, at) => {
    table += `${String(pdf.length).padStart(10, "0")} 00000 n \n`;
    pdf += `${at + 1} 0 obj\n${object}\nendobj\n`;
  });
  const trailer = `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${pdf.length}`;
  home.write(file, `${pdf}${table}${trailer}\n%%EOF\n`);
}
