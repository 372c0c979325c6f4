import { domainToASCII } from "node:url";
import type { Plugin } from "vite";
import { packageData } from "./packageData";

/** The list of public suffixes of Debian's publicsuffix package, unless the build names another. */
export const publicSuffixList =
  process.env.PELKO_PUBLIC_SUFFIX_LIST || "/usr/share/publicsuffix/public_suffix_list.dat";

/**
 * The top-level names of the internet's own domains (the list's ICANN section), each as a browser
 * writes it in a host: "com", "uk" of "*.uk" and "xn--p1ai" of "рф".
 */
export function topLevelNamesOf(list: string): string[] {
  const section = /^\/\/ ===BEGIN ICANN DOMAINS===$([^]*?)^\/\/ ===END ICANN DOMAINS===$/m.exec(
    list,
  );
  if (!section) throw new Error("The list of public suffixes has no section of ICANN domains.");
  const names = new Set<string>();
  for (const line of section[1]!.split("\n")) {
    const [rule = ""] = line.trim().split(/\s/, 1);
    if (!rule || rule.startsWith("//")) continue;
    const name = domainToASCII(rule.split(".").at(-1)!.replace(/^!/, ""));
    if (name) names.add(name);
  }
  return [...names].sort();
}

/** Gives the page the top-level names as one text of names parted by spaces, read at build time. */
export function topLevelNames(): Plugin {
  return packageData(
    "top-level-names",
    "the list of public suffixes (the publicsuffix package)",
    [publicSuffixList],
    ([list]) => `export default ${JSON.stringify(topLevelNamesOf(list!).join(" "))};`,
  );
}
