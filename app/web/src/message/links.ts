/** Which addresses in an agent's text may be opened, and which labels hide where they lead. */

import topLevelNameList from "virtual:top-level-names";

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
 * stops of other scripts that a browser takes for its dots) and an optional port. An address's
 * scheme goes with it, and only there may the host be an IPv6 one in brackets. Whatever stands
 * around a stretch (quotes and brackets of any script, punctuation, other words) parts it from the
 * rest, so no list of marks has to be complete.
 */
const hostLike =
  /(?<scheme>https?:\/\/)?(?<name>(?<=https?:\/\/)\[[\p{N}a-f:.]*\]|[\p{L}\p{N}\p{M}\p{Cf}.\u3002\uff0e\uff61-]+)(?<port>:\d+)?/giu;

/** The full stops that a browser reads in a host as its dots: "bank。com" leads to bank.com. */
const otherDots = /[\u3002\uff0e\uff61]/gu;
const edgeDots = /^[-.\u3002\uff0e\uff61]+|[-.\u3002\uff0e\uff61]+$/gu;

/**
 * Marks that a browser keeps out of its dots but that a reader takes for one: "bank﹒com",
 * "bank․com", "bank⸼com" and "bankꓸcom" read as bank.com, wherever the link leads.
 */
const lookalikeDots = /[\u2024\ufe52\u2e3c\ua4f8]/gu;

/** The scripts whose sentences end with the ideographic full stop. */
const ideographicStopScripts =
  /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Bopomofo}\p{scx=Hangul}]/u;

const topLevelNames = new Set(topLevelNameList.split(" "));

/** Whether a word, as a browser writes it in a host, is a top-level name: "Com", "ＣＯＭ", "рф". */
function isTopLevelName(word: string): boolean {
  // No top-level name is longer, so a long word costs nothing.
  if (!word || word.length > 64) return false;
  const host = browserHost(word, "https:");
  return host !== undefined && topLevelNames.has(host);
}

/**
 * A name cut where its full stops of other scripts end sentences; the others stay its dots. Such a
 * stop is a dot where the name read through it ends in a top-level name ("bank。Com", "пример。рф"),
 * not in another word ("OK。Thanks"). A name with dots of its own begins a sentence ("はい。bank.com"),
 * and so does a capital after the scripts that end their sentences so ("完了。Next step").
 */
function sentencesOf(name: string): string[] {
  const pieces = name.split(otherDots);
  const isDot = pieces.map(() => false);
  // Read from the end, so that each piece knows where the name it ends or goes on with ends.
  let endsInTopLevelName = false;
  for (let at = pieces.length - 1; at > 0; at--) {
    const next = pieces[at]!;
    if (!isDot[at + 1]) endsInTopLevelName = isTopLevelName(next);
    const [last] = [...pieces[at - 1]!.slice(-2)].slice(-1);
    const beginsSentence =
      next.includes(".") || (ideographicStopScripts.test(last ?? "") && /^\p{Lu}/u.test(next));
    isDot[at] = endsInTopLevelName && !beginsSentence;
  }
  const sentences = [pieces[0]!];
  for (let at = 1; at < pieces.length; at++) {
    if (isDot[at]) sentences[sentences.length - 1] += `.${pieces[at]}`;
    else sentences.push(pieces[at]!);
  }
  return sentences;
}

/**
 * The host, with its port, that a browser makes of an authority: the mapping that `URL` applies,
 * which reads ⓑⓐⓝⓚ.ⓒⓞⓜ and ｂａｎｋ。ｃｏｍ as bank.com. None where it makes no host of it.
 */
function browserHost(authority: string, protocol: string): string | undefined {
  try {
    return new URL(`${protocol}//${authority}/`).host.replace(/\.(?=:|$)/, "");
  } catch {
    return undefined;
  }
}

/** Symbols that a browser reads in a host as letters or digits, as ⓑ for b, each as it reads it. */
const symbolLetters = new Map<string, string>();
function asHostLetters(symbol: string): string {
  let letters = symbolLetters.get(symbol);
  if (letters === undefined) {
    const host = browserHost(symbol, "https:") ?? "";
    letters = /^[a-z0-9]+$/.test(host) ? host : symbol;
    symbolLetters.set(symbol, letters);
  }
  return letters;
}

const authority = /[\p{L}\p{N}\p{M}\p{Cf}\-._~!$&'()*+,;=:@%[\]]*/uy;

/** An address's authority, up to where its path begins or a character that none holds. */
function authorityAt(text: string, at: number): string {
  authority.lastIndex = at;
  return authority.exec(text)![0];
}

const hasPath = (text: string, at: number) =>
  text[at] === "/" || (/[?#]/.test(text[at] ?? "") && /[\p{L}\p{N}]/u.test(text[at + 1] ?? ""));

interface Reading {
  protocol: string;
  isAddress: boolean;
  hasPath: boolean;
}

/** The host that a reader would take a name with its port for, as a browser opens it, if any. */
function hostOfName(written: string, port: string, reading: Reading): string | undefined {
  const name = written.replace(edgeDots, "");
  const host = name && browserHost(name + port, reading.protocol);
  if (!host) return reading.isAddress ? "" : undefined;
  if (reading.isAddress || host.startsWith("www.")) return host;
  if (port && /^(localhost|\d{1,3}(\.\d{1,3}){3})$/i.test(name)) return host;
  const labels = host.replace(/:\d+$/, "").split(".");
  const last = labels.at(-1)!;
  if (
    labels.length < 2 ||
    !/^([a-z]{2,}|xn--[a-z0-9-]+)$/.test(last) ||
    !labels.every((each) => /^[a-z0-9-]+$/.test(each))
  )
    return undefined;
  const isFileName = labels.length === 2 && !port && !reading.hasPath && fileExtensions.has(last);
  return isFileName ? undefined : host;
}

/** The hosts that a reader would take one stretch for. */
function hostsNamed(found: RegExpExecArray, label: string, protocol: string): string[] {
  const { scheme: address, name: raw, port = "" } = found.groups!;
  const end = found.index + found[0].length;
  if (address && authorityAt(label, found.index + address.length).includes("@")) return [""];
  // A name that parentheses follow is code, as in path.join().
  if (!address && !port && label[end] === "(") return [];
  const name = raw!.replace(/\p{Cf}/gu, "");
  const reading = {
    protocol: address ? address.slice(0, -2).toLowerCase() : protocol,
    isAddress: Boolean(address),
    hasPath: hasPath(label, end),
  };
  // Where the full stops of other scripts end sentences, each sentence is read alone.
  const sentences = address ? [name] : sentencesOf(name);
  return sentences.flatMap((sentence, at) => {
    const isLast = at === sentences.length - 1;
    const named = hostOfName(sentence, isLast ? port : "", {
      ...reading,
      hasPath: isLast && reading.hasPath,
    });
    return named === undefined ? [] : [named];
  });
}

/** Whether a link's label names another host than the one it leads to. */
export function isMisleading(label: string, target: string): boolean {
  const protocol = /^http:/i.test(target) ? "http:" : "https:";
  const targetHost = hostOf(target) && (browserHost(authorityOf(target), protocol) ?? "");
  const read = label
    .replace(lookalikeDots, ".")
    .replace(/(?![\p{L}\p{N}\p{M}\p{Cf}\p{P}\p{Z}])[^\0-\x7f]/gu, asHostLetters);
  for (const found of read.matchAll(hostLike)) {
    if (hostsNamed(found, read, protocol).some((host) => host !== targetHost)) return true;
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
