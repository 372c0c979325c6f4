/** Which addresses in an agent's text may be opened, and which labels hide where they lead. */
import {
  isClosingBracket,
  isOpeningBracket,
  isQuotationMark,
  withoutLeading,
  withoutTrailing,
} from "../lib/words";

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

/** The host that a reader would take `word` for, if any. */
function hostNamedBy(word: string): string | undefined {
  if (scheme.test(word) || /^www\./i.test(word)) return hostOf(word);
  const host = hostOf(word);
  if (/^(localhost|\d{1,3}(\.\d{1,3}){3}):\d+$/.test(host)) return host;
  const labels = host.replace(/:\d+$/, "").split(".");
  const last = labels.at(-1)!;
  if (
    labels.length < 2 ||
    !/^\p{L}{2,}$/u.test(last) ||
    !labels.every((label) => /^[\p{L}\p{N}-]+$/u.test(label))
  )
    return undefined;
  const isFileName = labels.length === 2 && !/[:/?#]/.test(word) && fileExtensions.has(last);
  return isFileName ? undefined : host;
}

// What may stand around a host name that a reader still takes for one, in any script.
const isOpening = (character: string) =>
  "<`*_~".includes(character) || isOpeningBracket(character) || isQuotationMark(character);
const isClosing = (character: string) =>
  ">`*_~.,;:!?".includes(character) || isClosingBracket(character) || isQuotationMark(character);

/** Whether a link's label names another host than the one it leads to. */
export function isMisleading(label: string, target: string): boolean {
  const targetHost = hostOf(target);
  return label.split(/\s+/).some((word) => {
    const host = hostNamedBy(withoutTrailing(withoutLeading(word, isOpening), isClosing));
    return host !== undefined && host !== targetHost;
  });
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
