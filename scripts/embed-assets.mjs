// Writes the built interface as the C++ table that app/shell/assets.h declares.
// Usage: embed-assets.mjs FOLDER OUTPUT.cpp
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";

const [folder, output] = process.argv.slice(2);

function row(name) {
  const bytes = brotliCompressSync(readFileSync(join(folder, name)));
  const literal = bytes.toString("hex").replace(/../g, "\\x$&");
  return `    {${JSON.stringify(`/${name}`)}, {"${literal}", ${bytes.length}}},`;
}

const names = readdirSync(folder, { recursive: true })
  .filter((name) => statSync(join(folder, name)).isFile())
  .sort();

writeFileSync(
  output,
  `#include "app/shell/assets.h"

static constexpr pelko::shell::Asset table[] = {
${names.map(row).join("\n")}
};

pelko::shell::AssetTable pelko::shell::embedded_assets() { return table; }
`,
);
