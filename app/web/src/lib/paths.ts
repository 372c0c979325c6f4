import { withoutTrailing } from "./words";

export function shortenHome(path: string): string {
  return path.replace(/^\/(Users|home)\/[^/]+(?=\/|$)/, "~");
}

/** The last `count` names of a path, or the path itself when it has none. */
export function lastName(path: string, count = 1): string {
  return path.split("/").filter(Boolean).slice(-count).join("/") || path;
}

export function parentFolder(path: string): string {
  const folder = withoutTrailing(path, "/");
  return folder.slice(0, Math.max(folder.lastIndexOf("/"), 0)) || "/";
}
