import { readFileSync } from "node:fs";
import type { Plugin } from "vite";

/**
 * A plugin that gives the page the module `virtual:<name>`, made at build time from files that a
 * package of the computer holds: `make` turns their texts into the module's source. A file that
 * cannot be read stops the build, saying that the page needs `what`.
 */
export function packageData(
  name: string,
  what: string,
  files: string[],
  make: (texts: string[]) => string,
): Plugin {
  const moduleName = `virtual:${name}`;
  return {
    name,
    resolveId: (source) => (source === moduleName ? `\0${moduleName}` : undefined),
    load(id) {
      if (id !== `\0${moduleName}`) return undefined;
      let texts: string[];
      try {
        texts = files.map((file) => readFileSync(file, "utf8"));
      } catch (error) {
        throw new Error(`The page needs ${what}: ${String(error)}`);
      }
      for (const file of files) this.addWatchFile(file);
      return make(texts);
    },
  };
}
