/** Which addresses in an agent's text may be opened, and which labels hide where they lead. */

const fileExtensions = new Set(
  `md txt json toml yaml yml xml csv ts tsx js jsx mjs cjs rs py rb go java kt swift c h cpp hpp cs
  php sh zsh bash sql html htm css scss sass less vue svelte lock log env ini cfg conf plist png jpg
  jpeg gif webp svg ico pdf zip tar gz mp4 mov`.split(/\s+/),
);

const scheme = /^https?:\/\//i;
const authorityOf = (address: string) => address.replace(scheme, "").split(/[/?#]/, 1)[0]!;

/** The host with its port; empty when credentials disguise it. */
function hostOf(address: string): string {
  const authority = authorityOf(address).toLowerCase();
  return authority.includes("@") ? "" : authority.replace(/\.(?=:|$)/, "");
}

export function isSafeWebAddress(address: string): boolean {
  return (
    /^https?:\/\/[!-~]+$/.test(address) && !/["'`<>\\]/.test(address) && hostOf(address) !== ""
  );
}

/**
 * Each stretch of a label that a reader could take for a host: a name of letters, digits, marks,
 * hyphens and dots (with the invisible format characters that may hide inside it, and the full
 * stops of other scripts that a browser takes for its dots) and an optional port. An address's scheme goes with it, and only there may the host be an
 * IPv6 one in brackets. Whatever stands around a stretch (quotes and brackets of any script,
 * punctuation, other words) parts it from the rest, so no list of marks has to be complete.
 */
const hostLike =
  /(?<scheme>https?:\/\/)?(?<name>(?<=https?:\/\/)\[[\p{N}a-f:.]*\]|[\p{L}\p{N}\p{M}\p{Cf}.\u3002\uff0e\uff61-]+)(?<port>:\d+)?/giu;

/** The full stops that a browser reads in a host as its dots: "bank。com" leads to bank.com. */
const otherDots = /[\u3002\uff0e\uff61]/gu;

const authority = /[\p{L}\p{N}\p{M}\p{Cf}\-._~!$&'()*+,;=:@%[\]]*/uy;

/** An address's authority, up to where its path begins or a character that none holds. */
function authorityAt(text: string, at: number): string {
  authority.lastIndex = at;
  return authority.exec(text)![0];
}

const hasPath = (text: string, at: number) =>
  text[at] === "/" || (/[?#]/.test(text[at] ?? "") && /[\p{L}\p{N}]/u.test(text[at + 1] ?? ""));

/** The host that a reader would take one stretch for, if any. */
function hostNamed(found: RegExpExecArray, label: string): string | undefined {
  const { scheme: address, name: raw, port = "" } = found.groups!;
  const afterScheme = found.index + (address?.length ?? 0);
  if (address && authorityAt(label, afterScheme).includes("@")) return "";
  const name = raw!
    .replace(/\p{Cf}/gu, "")
    .replace(otherDots, ".")
    .replace(/^[.-]+|[.-]+$/g, "")
    .toLowerCase();
  const host = name + port;
  if (address || name.startsWith("www.")) return host;
  if (port && /^(localhost|\d{1,3}(\.\d{1,3}){3})$/.test(name)) return host;
  const labels = name.split(".");
  const last = labels.at(-1)!;
  if (
    labels.length < 2 ||
    !/^\p{L}[\p{L}\p{M}]*$/u.test(last) ||
    last.replace(/\p{M}/gu, "").length < 2 ||
    !labels.every((each) => /^[\p{L}\p{N}\p{M}-]+$/u.test(each))
  )
    return undefined;
  // Such a stop also ends a sentence ("はい。わかりました"): a name that holds one is read as a host
  // only where its top-level name is in Latin letters.
  if (raw!.match(otherDots) && !/^[a-z]{2,}$/.test(last)) return undefined;
  const isFileName =
    labels.length === 2 &&
    !port &&
    !hasPath(label, found.index + found[0].length) &&
    fileExtensions.has(last);
  return isFileName ? undefined : host;
}

/** Whether a link's label names another host than the one it leads to. */
export function isMisleading(label: string, target: string): boolean {
  const targetHost = hostOf(target);
  for (const found of label.matchAll(hostLike)) {
    const host = hostNamed(found, label);
    if (host !== undefined && host !== targetHost) return true;
  }
  return false;
}

/** A link's target as its tooltip shows it. */
export function shownTarget(href: string): string {
  if (!href.startsWith("file://")) return href;
  const path = href.slice("file://".length);
  try {
    return decodeURI(path);
  } catch {
    return path;
  }
}
