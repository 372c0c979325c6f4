/** Local preferences. A storage that fails reads as empty and drops what is written. */

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A preference is not worth an error.
  }
}

/** The members of `value` when it is an object, for checking one by one. */
export function membersOf(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

export function readStoredObject(key: string): Record<string, unknown> {
  try {
    return membersOf(JSON.parse(readStored(key) ?? "{}"));
  } catch {
    return {};
  }
}
