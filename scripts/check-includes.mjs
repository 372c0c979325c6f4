#!/usr/bin/env node
// Lists every include of a project header, and every library that a folder's CMakeLists.txt uses,
// that points up against the folder order of docs/architecture.md. Folders on one row may include
// each other; a lower folder reaches a higher one only through calls that its own upcalls.h
// declares. Exits 1 when it finds one.
// Usage: scripts/check-includes.mjs [FOLDER...]
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// Top to bottom. A folder not named here takes the row of the nearest folder above it that is.
const rows = [
  ["app/main.cpp"],
  ["app/desktop"],
  ["app/shell"],
  ["app/commands"],
  ["app/terminal", "app/web"],
  ["remote/host"],
  ["remote/bridge"],
  ["remote/account"],
  ["remote/relay", "remote/device"],
  ["remote/crypto", "remote/wire"],
  ["core/service"],
  ["core/replies", "core/chats", "core/routines", "core/setup", "core/usage"],
  ["core/agents"],
  ["core/readings", "core/follow_ups", "core/deck", "core/sessions"],
  ["core/state"],
  ["core/media", "core/projects"],
  ["core/agent_files"],
  ["core/store"],
  ["core/messages"],
  ["core/records"],
  ["platform"],
  ["base"],
];

// The two small programs stand apart: the hook program shares nothing, the lid daemon only platform/ and base/.
const apart = { hook: ["hook"], lid: ["lid", "platform", "base"] };

function rowOf(path) {
  let best = { row: -1, length: 0 };
  rows.forEach((folders, row) => {
    for (const folder of folders) {
      const matches = path === folder || path.startsWith(`${folder}/`);
      if (matches && folder.length > best.length) best = { row, length: folder.length };
    }
  });
  return best.row;
}

function* sources(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(h|cpp)$/.test(entry.name)) yield path;
  }
}

function complaint(file, header) {
  const top = file.split("/")[0];
  if (apart[top]) {
    const allowed = apart[top].some((folder) => header.startsWith(`${folder}/`));
    return allowed ? null : `${top}/ may include only ${apart[top].join("/ and ")}/`;
  }
  const from = rowOf(file);
  const to = rowOf(header);
  if (from < 0 || to < 0 || to >= from) return null;
  return `points up from row ${from} to row ${to}`;
}

// The folders that the libraries USES names: "core_agent_files_codex" is core/agent_files/codex.
function* libraryUses(file) {
  const text = readFileSync(file, "utf8").replace(/#.*$/gm, "");
  for (const call of text.matchAll(/pelko_(?:library|program)\(([^)]*)\)/g)) {
    const words = call[1].split(/\s+/).filter(Boolean);
    const start = words.indexOf("USES");
    if (start < 0) continue;
    for (const word of words.slice(start + 1)) {
      if (/^[A-Z]+$/.test(word)) break;
      yield word;
    }
  }
}

function folderOfLibrary(name, candidates) {
  return candidates.find((folder) => folder.replaceAll("/", "_") === name);
}

let found = 0;
const folders =
  process.argv.length > 2
    ? process.argv.slice(2)
    : ["app", "remote", "core", "platform", "base", "hook", "lid"];
const libraries = [];
function* cmakeFiles(folder) {
  if (existsSync(join(folder, "CMakeLists.txt"))) yield folder;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.isDirectory() && entry.name !== "node_modules")
      yield* cmakeFiles(join(folder, entry.name));
  }
}
for (const folder of folders) libraries.push(...cmakeFiles(folder));
for (const folder of libraries) {
  for (const name of libraryUses(join(folder, "CMakeLists.txt"))) {
    const used = folderOfLibrary(name, libraries);
    const why = used && complaint(join(folder, "CMakeLists.txt"), `${used}/`);
    if (why) {
      found += 1;
      console.log(`${folder}/CMakeLists.txt: uses ${name}: ${why}`);
    }
  }
}

for (const folder of folders) {
  for (const file of sources(folder)) {
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, index) => {
        const header = /^\s*#\s*include\s+"([^"]+)"/.exec(line)?.[1];
        if (!header || !header.includes("/")) return;
        const why = complaint(file, header);
        if (why) {
          found += 1;
          console.log(`${file}:${index + 1}: ${header}: ${why}`);
        }
      });
  }
}
process.exit(found > 0 ? 1 : 0);
