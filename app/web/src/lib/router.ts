/** Routes live in the address's hash. The path picks the screen; the query belongs to it. */
import { useSyncExternalStore } from "react";

export function currentRoute(): string {
  return location.hash.slice(1) || "/";
}

export function navigate(route: string): void {
  location.hash = route;
}

function subscribe(onChange: () => void): () => void {
  addEventListener("hashchange", onChange);
  return () => removeEventListener("hashchange", onChange);
}

export function useRoute(): string {
  return useSyncExternalStore(subscribe, currentRoute);
}

export function routePath(route: string): string {
  return route.split("?", 1)[0]!;
}

export function routeQuery(route: string): URLSearchParams {
  return new URLSearchParams(route.slice(routePath(route).length));
}

/** `path` with the members of `query` that are set. */
export function withQuery(path: string, query: Record<string, string | undefined>): string {
  const members = Object.entries(query).flatMap(([name, value]) =>
    value === undefined ? [] : `${name}=${encodeURIComponent(value)}`,
  );
  return members.length > 0 ? path + (path.includes("?") ? "&" : "?") + members.join("&") : path;
}

export function isMainRoute(route: string): boolean {
  return !/^\/(popout|edge)\b/.test(route);
}
