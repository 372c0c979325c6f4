/** Which addresses in an agent's text may be opened, and which labels hide where they lead. */

import { asciiLookalikes, dots, fullStops, latinLookalikes } from "virtual:confusables";
import topLevelNameList from "virtual:top-level-names";
import { inOwnLetters, latinReading, longestLabel, scriptOf, showsOwnLetters } from "./homographs";
import { isDrawnWhole, visualOrder } from "./visualOrder";

const fileExtensions = new Set(
  `md txt json toml yaml yml xml csv ts tsx js jsx mjs cjs rs py rb go java kt swift c h cpp hpp cs
  php sh zsh bash sql html htm css scss sass less vue svelte lock log env ini cfg conf plist png jpg
  jpeg gif webp svg ico pdf zip tar gz mp4 mov`.split(/\s+/),
);

/**
 * The extensions of files that are top-level names too ("Makefile.am", "main.tf", "util.cc"):
 * such a name is a file where the link opens that very file.
 */
const extensionsOfOpenedFiles = new Set([
  ...fileExtensions,
  ..."am ac tf cc pm pl in mk ml so ps ai ms mo gd sc bz cl cr ls org".split(" "),
]);

/**
 * Those of them that many sites end in, as claude.ai, allegro.pl, amazon.in, notion.so, aka.ms and
 * wikipedia.org do. A page may name its paths as it likes, so over the very file such a name is
 * that file only where the label writes it as sources are named (`readsAsFile`).
 */
const siteEndings = new Set("ai pl in so cl ms org".split(" "));

/**
 * The types of files whose two-label names are files wherever a link leads ("main.rs", "bun.sh"),
 * but under which sites have hosts of more labels: "sh.rustup.rs", "formulae.brew.sh".
 */
const siteEndingsOfLongerNames = new Set(["rs", "sh"]);

/** Whether names under a last label, of so many labels, are as often sites as files. */
const endsAsSites = (last: string, labels: number) =>
  siteEndings.has(last) || (labels > 2 && siteEndingsOfLongerNames.has(last));

/**
 * The names that programs give their sources, builds and lists, and people their notes ("notes.org",
 * "todo.org"), with the names that stand for any ("foo.pl"), and that no site of note has.
 */
const namesOfSources = new Set(
  `main index test tests script scripts setup build install config configure util utils helper
  helpers common module lib run start server client makefile dockerfile manifest requirements
  readme version init deploy parser cli notes todo agenda journal changelog foo bar baz qux
  hello`.split(/\s+/),
);

/**
 * Whether a name under a top-level name that many sites end in reads as a file: with a path before
 * it ("assets/logo.ai"), with a second type or a name of sources before the last ("config.h.in",
 * "parser.test.rs"), named as sources are
 * ("script.pl", "Makefile.in") or shared libraries ("libssl.so"), or in letters of a script that
 * pass for no Latin ones ("スクリプト.pl"), which no site under these names is written in.
 */
function readsAsFile(written: string, labels: string[], reading: Reading): boolean {
  if (reading.inPath) return true;
  if (labels.length === 2) {
    const [stem, type] = labels as [string, string];
    if (namesOfSources.has(stem) || (type === "so" && stem.startsWith("lib"))) return true;
  } else {
    const before = labels.at(-2)!;
    if (extensionsOfOpenedFiles.has(before) || namesOfSources.has(before)) return true;
  }
  const stem = written.slice(0, written.lastIndexOf("."));
  return (
    /\p{L}/u.test(stem) && !/[a-z]/i.test(stem) && latinReading(labels.join(".")) === undefined
  );
}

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

/** The marks, not letters, that a browser keeps in a host but that pass for Latin letters. */
const markLetters = Object.keys(latinLookalikes)
  .filter((mark) => !/[\p{L}\p{N}\p{M}]/u.test(mark))
  .map((mark) => `\\u{${mark.codePointAt(0)!.toString(16)}}`)
  .join("");

/**
 * Those of them that end a sentence, as the danda does in Hindi: after a name they end the
 * sentence that names it ("खोलें paypal.com।" names paypal.com), as a full stop does.
 */
const sentenceEndingMark = new RegExp(`^(?=\\p{Sentence_Terminal})[${markLetters}]$`, "u");

/** A name without the marks that end its sentence, read from its end so as to cost its length. */
function withoutSentenceEnd(name: string): string {
  let end = name.length;
  while (end > 0) {
    const pair = end > 1 && /[\udc00-\udfff]/.test(name[end - 1]!) ? 2 : 1;
    if (!sentenceEndingMark.test(name.slice(end - pair, end))) break;
    end -= pair;
  }
  return name.slice(0, end);
}

/**
 * Each stretch of a label that a reader could take for a host: a name of letters, digits, marks,
 * hyphens and dots (with the invisible format characters that may hide inside it, and the full
 * stops of other scripts that a browser takes for its dots), or an IPv6 address in brackets, and
 * an optional port. An address's scheme goes with it. Whatever stands around a stretch (quotes and
 * brackets of any script, punctuation, other words) parts it from the rest, so no list of marks has
 * to be complete. The middle dot of Catalan's "l·l" is a letter of its names ("vil·la.cat"). An
 * IPv6 address without brackets stands alone ("2001:db8::1"), perhaps ending in an IPv4 address
 * ("::ffff:127.0.0.1"); each of its groups is short, so trying one at every place costs little.
 * The marks that a browser keeps in a host and that pass for letters, as the danda "।" does for
 * "l", are letters of a name too ("paypa।.com").
 */
const hostLike = new RegExp(
  String.raw`(?<![\p{L}\p{N}:])(?<bareIpv6>(?:[0-9a-f]{0,4}:){2,6}\d{1,3}(?:\.\d{1,3}){3}|(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4})(?![\p{L}\p{N}:]|\.[\p{L}\p{N}])|(?<scheme>https?:\/\/)?(?<name>\[[\p{N}a-f.]*:[\p{N}a-f.]*:[\p{N}a-f:.]*\]|(?:[\p{L}\p{N}\p{M}\p{Cf}.\u3002\uff0e\uff61${markLetters}-]|(?<=l)\u00b7(?=l))+)(?<port>:\d+)?`,
  "giu",
);

/** The full stops that a browser reads in a host as its dots: "bank。com" leads to bank.com. */
const otherDots = /[\u3002\uff0e\uff61]/gu;
const edgeDots = /^[-.\u3002\uff0e\uff61]+|[-.\u3002\uff0e\uff61]+$/gu;

/**
 * Marks that a browser keeps out of its dots but that a reader takes for one: those that Unicode
 * finds confusable with a full stop or a middle dot ("bank٠com", "bank܁com", "bank·com",
 * "bank∙com") or names one dot ("bank⦁com", "bank⸰com", "bank་com"), and the dots that neither
 * tells: a small, a stenographic and a vertical ideographic full stop ("bank﹒com", "bank⸼com",
 * "bank︒com"), the Hangul araea ("bankㆍcom"), the dot above ("bank˙com"), and the half
 * triangular colon ("bankˑcom"), a single dot at the middle. Each reads as bank.com, wherever the
 * link leads. Between two words of the scripts that end their sentences with the ideographic full
 * stop, a middle dot parts words ("アップル・ストア"), and between two l's it is Catalan's "l·l"
 * ("vil·la", "cel·la"), a letter that a browser keeps in a host. A dot inside a word of letters
 * that pass for none makes no host of it ("བཀྲ་ཤིས", Tibetan's syllables).
 */
const unpairedDots = ["\ufe52", "\u2e3c", "\ufe12", "\u318d", "\u02d9", "\u02d1"];
const dotClass = `[${[...dots, ...unpairedDots].map((dot) => `\\u{${dot.codePointAt(0)!.toString(16)}}`).join("")}]`;
const ideographic =
  "[\\p{scx=Han}\\p{scx=Hiragana}\\p{scx=Katakana}\\p{scx=Bopomofo}\\p{scx=Hangul}]";
const catalanMiddleDot = "(?<=[lL])\\u00b7(?=[lL])";
/**
 * The full stops of other scripts, which the confusables may read as a hyphen or a colon, are dots
 * between two names ("paypal۔com", "paypal։com"); before a number they may stand for a colon, as
 * "good.com։8443" does.
 */
const fullStopClass = `[${[...fullStops].map((stop) => `\\u{${stop.codePointAt(0)!.toString(16)}}`).join("")}]`;
const lookalikeDots = new RegExp(
  `(?!${catalanMiddleDot})(?:(?<!${ideographic})${dotClass}|${dotClass}(?!${ideographic})|(?<=[\\p{L}\\p{N}\\p{M}])${fullStopClass}(?=\\p{L}))`,
  "gu",
);

/**
 * What draws as nothing, and so hides from a reader what stands around it: "bank\u3164.com". The
 * joiners are read with the name they stand in (`hostsNamed`).
 */
const drawnAsNothing = /(?![\u200c\u200d])\p{Default_Ignorable_Code_Point}/gu;

/**
 * The joiners, which draw as nothing but shape the letters around them: after a virama
 * ("ශ්‍රී") or between letters that join ("می‌خواهم"). Only there does a browser keep them.
 */
const joiners = /[\u200c\u200d]/gu;

/** The scripts whose sentences end with the ideographic full stop. */
const ideographicStopScripts = new RegExp(ideographic, "u");

/**
 * The top-level names of the internet, and those that people give the hosts of their own networks
 * and computers, which no public list holds: "jenkins.internal", "intranet.local", "nas.lan".
 */
const privateTopLevelNames = new Set(["internal", "local", "lan", "corp", "localdomain"]);

/**
 * The private top-level names that are words of code as well: without a port or a path, a name of
 * two labels that ends in one is a host only where it is the one name of its label
 * ("router.local", "Open db.internal"); beside other names, or written as code, it is code
 * ("`threading.local`"), as notes.md is a file.
 */
const codeWords = new Set(["internal", "local"]);

/** Names that end in one of these labels, or are one: "router.local", "localhost". */
const endingIn = (labels: string[]) =>
  new RegExp(`(?:^|[.\\u3002\\uff0e\\uff61])(?:${labels.join("|")})$`, "iu");

/** Whether a name is localhost, or a name under it or under a private top-level name. */
const privateName = endingIn(["localhost", ...privateTopLevelNames]);
const isPrivateName = (name: string) => privateName.test(name);

/**
 * A name as a reader reads it where a capital I stands for an l, which most faces draw alike:
 * "locaIhost" is localhost, "router.IocaI" router.local. Only the names with an l are so read, as
 * no other word is: "Dr.Ian" stays a name, not one under .lan.
 */
const privateNameWithL = endingIn(["localhost", "local", "internal", "localdomain"]);
function withLForI(name: string): string {
  if (!name.includes("I")) return name;
  const bare = name.replace(edgeDots, "");
  return !isPrivateName(bare) && privateNameWithL.test(bare.replace(/I/g, "l"))
    ? name.replace(/I/g, "l")
    : name;
}

const topLevelNames = new Set([...topLevelNameList.split(" "), ...privateTopLevelNames]);

/** Whether a label, as a browser writes it, is or passes for a top-level name: "com" or "соm". */
const isTopLevelLabel = (label: string) =>
  topLevelNames.has(label) || topLevelNames.has(latinReading(label) ?? "");

/** Whether a word, as a browser writes it in a host, is a top-level name: "Com", "ＣＯＭ", "рф". */
function isTopLevelName(word: string): boolean {
  // No top-level name is longer, so a long word costs nothing.
  if (!word || word.length > 64) return false;
  const host = browserHost(word, "https:");
  return host !== undefined && isTopLevelLabel(host);
}

const ipv4Number = "(?:0x[0-9a-f]*|[0-9０-９]+)";
const ipv4Numbers = (count: string, lookahead = "") =>
  new RegExp(
    `^${lookahead}${ipv4Number}(?:[.\\u3002\\uff0e\\uff61]${ipv4Number}){${count}}$`,
    "iu",
  );

/**
 * An IPv4 address in any of a browser's dots and digits, as "１９２．１６８．０．１", each of its four
 * numbers perhaps in hexadecimal, as "0x7f.0.0.1".
 */
const fourNumbers = ipv4Numbers("3");

/** Two or three numbers that a browser reads as an IPv4 address, one of them in hexadecimal. */
const fewerNumbersInHexadecimal = ipv4Numbers("1,2", "(?=.*0x)");
const fewerNumbers = ipv4Numbers("1,2");

/** The runs of four numbers that a text holds whole: 1.2.3.4 of "v1.2.3.4", none of "1.2.3.4.5". */
const fourNumbersIn = (text: string) =>
  new Set(text.match(/(?<![\d.])\d+(?:\.\d+){3}(?!\d|\.\d)/g));

/**
 * The networks that a reader takes for their own computer or network, its router say: loopback,
 * the private ones and link-local.
 */
const ownNetwork = /^(?:127\.|10\.|192\.168\.|169\.254\.|172\.(?:1[6-9]|2\d|3[01])\.)/;

/**
 * Whether a reader takes a name that a browser reads as an IPv4 address for one: four numbers with
 * a port or a path, or in hexadecimal, or in the reader's own network ("Router at 192.168.1.1",
 * wherever the link leads); else four numbers that the link's own address does not hold, as a
 * release page holds its version ("1.2.3.4" over .../releases/tag/v1.2.3.4), where they make the
 * label alone or the address holds others ("version 1.2.3.4" over .../tag/v11.2.3.45). Among
 * other words, where the address names no numbers, they are a version ("release 1.2.3.4" over
 * .../releases); fewer where one is
 * in hexadecimal ("0x7f.1", which prose never writes), or where a port follows, as in
 * "127.1:8080" (127.0.0.1) or "2130706433:80". Numbers alone are prose ("3.14", "10.1", "1.5 MiB"), and so are a ratio and a
 * time ("2.35:1", "16:9", "10:30"): nobody writes a port of one digit, nor an address of the
 * network 0.0.0.0/8, where a single small number would lead. Nor is a port a clock's minutes,
 * which begin with a nought or go on to seconds ("1.02:03:04").
 */
function readsAsIpv4(name: string, address: string, port: string, reading: Reading): boolean {
  if (fourNumbers.test(name)) {
    if (port || reading.hasPath || /0x/i.test(name) || ownNetwork.test(address)) return true;
    if (reading.openedNumbers.has(name)) return false;
    return reading.alone || reading.openedNumbers.size > 0;
  }
  if (fewerNumbersInHexadecimal.test(name)) return true;
  if (reading.clock || port.length < ":10".length) return false;
  return /[.\u3002\uff0e\uff61]/u.test(name) || !address.startsWith("0.");
}

/**
 * A name cut where its full stops of other scripts end sentences; the others stay its dots. Such a
 * stop is a dot where the name read through it ends in a top-level name ("bank。Com", "пример。рф"),
 * not in another word ("OK。Thanks"). A name with dots of its own begins a sentence ("はい。bank.com"),
 * and so does a capital after the scripts that end their sentences so ("完了。Next step"). Numbers
 * so parted are no sentences but an address where a browser reads them as one and a reader would
 * too: four of them, fewer with one in hexadecimal ("0x7f。1"), or fewer before a port longer than
 * the minutes that begin a sentence ("127。1:8080", but "22。10:30").
 */
function sentencesOf(name: string, port: string): string[] {
  if (
    fourNumbers.test(name) ||
    fewerNumbersInHexadecimal.test(name) ||
    (port.length > ":10".length && fewerNumbers.test(name))
  )
    return [name];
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
 * An authority whose labels of letters beyond ASCII are cut to one letter more than a host's
 * longest label: a browser writes such a label in punycode, at a cost that grows with the square
 * of its length, and cut or not it is too long for a host that a reader could check.
 */
const overlongLabel = new RegExp(`[^.\\u3002\\uff0e\\uff61]{${longestLabel + 1},}`, "gu");
const firstLetters = new RegExp(`^.{${longestLabel + 1}}`, "su");
const cutLabels = (authority: string) =>
  authority.replace(overlongLabel, (label) =>
    /[^\0-\x7f]/.test(label) ? firstLetters.exec(label)![0] : label,
  );

/**
 * The host, with its port, that a browser makes of an authority: the mapping that `URL` applies,
 * which reads ⓑⓐⓝⓚ.ⓒⓞⓜ and ｂａｎｋ。ｃｏｍ as bank.com. None where it makes no host of it.
 */
function browserHost(authority: string, protocol: string): string | undefined {
  try {
    return new URL(`${protocol}//${cutLabels(authority)}/`).host.replace(/\.(?=:|$)/, "");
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
  /** Whether what a port would be is rather a clock's minutes ("1.02:03", "1.12:30:00"). */
  clock: boolean;
  /** Whether the label is one word. */
  alone: boolean;
  /**
   * Whether the name follows a folder's name and a slash, as a file in a folder does
   * ("src/app.py"); not a slash alone, nor one after a scheme or another slash ("//claude.ai",
   * "https:/claude.ai"), which a reader and a browser read as an address of that host.
   */
  inPath: boolean;
  /**
   * Whether the label names no other name of dotted labels than localhost and those under it or
   * under a private top-level name: none of a file or a site.
   */
  soleName: boolean;
  /** Whether the label writes the name as code; asked of its one name alone, at the code's cost. */
  inCode: () => boolean;
  /** The name of the file that the link opens, the last part of its path; empty for none. */
  openedFile: string;
  /** The runs of four numbers that the link's address holds after its host. */
  openedNumbers: Set<string>;
  /** The words of the label's sentences that run together at a full stop (`sentencesRunTogether`). */
  proseNames: Set<string>;
}

/**
 * Whether a reader takes a name, with the host that a browser makes of it, for a host: an address,
 * a name that begins with "www." or ends in a top-level name (but for a file name such as
 * notes.md, the very file that the link opens, as main.rs:10 over its own source, code such as
 * `threading.local`, or one after a dot under a private top-level name, such as .env.local), an
 * IP address, or localhost or a name under it with a port or a path, or as the label's one name.
 */
function readsAsHost(written: string, host: string, port: string, reading: Reading): boolean {
  const name = written.replace(edgeDots, "");
  if (reading.isAddress || host.startsWith("www.") || host.startsWith("[")) return true;
  const bare = host.replace(/:\d+$/, "");
  if (/^\d+(\.\d+){3}$/.test(bare)) return readsAsIpv4(name, bare, port, reading);
  const bareName = !port && !reading.hasPath;
  if (/(^|\.)localhost$/.test(bare)) return !bareName || reading.soleName;
  const labels = bare.split(".");
  const last = labels.at(-1)!;
  if (privateTopLevelNames.has(last) && written.startsWith(".")) return false;
  if (
    labels.length < 2 ||
    !isTopLevelLabel(last) ||
    !labels.every((each) => /^[a-z0-9-]+$/.test(each))
  )
    return false;
  // The last label as it is read: "ʀᴇᴀᴅᴍᴇ.ᴍᴅ" is a file name as README.md is.
  const read = latinReading(last) ?? last;
  // A line, a column or an anchor after it ("main.py:42:7", "README.md#install") is no port or path.
  if (
    extensionsOfOpenedFiles.has(read) &&
    name.toLowerCase() === reading.openedFile &&
    (!endsAsSites(read, labels.length) || readsAsFile(name, labels, reading))
  )
    return false;
  if (bareName && readsAsCodeOrProse(name, read, reading.proseNames)) return false;
  if (labels.length !== 2 || !bareName) return true;
  if (codeWords.has(read)) return reading.soleName && !reading.inCode();
  return !fileExtensions.has(read);
}

/** The top-level names that were the internet's first: those of sites that every reader knows. */
const firstTopLevelNames = new Set("com net org edu gov mil int info biz".split(" "));

/**
 * The objects and modules of the standard libraries of JavaScript and Python, and those that their
 * programs name most, whose members a label writes as code: "Array.prototype.map", "asyncio.run".
 * Not the words that are names of hosts too, as "console" and "document" are.
 */
const codeNamespaces = new Set(
  `Array Object String Number Boolean Promise Math JSON Date RegExp Map Set WeakMap Symbol Reflect
  Intl asyncio os sys re json math pathlib subprocess typing collections itertools functools
  datetime logging unittest threading np pd`.split(/\s+/),
);

/**
 * The words that a label's sentences run together at a full stop without the space after it, as
 * written in Latin letters: "works.Now" of "It works.Now run it", but not "app。Dev", which holds a
 * browser's dot, "works·Now", whose dot only looks like one, nor "wоrks.Now", in Cyrillic letters.
 */
const sentencesRunTogether = (label: string) =>
  new Set(label.match(/(?<![\p{L}\p{N}\p{M}.])[a-z]+\.[A-Z][a-z]+(?![\p{L}\p{N}\p{M}.])/gu));

/**
 * Whether a name without a port or a path that ends in a top-level name which is a word ("run",
 * "map", "now") reads as code or prose: a member of a library's object or module
 * ("Array.prototype.map", "asyncio.run"), or the last word of a sentence and the first of the next
 * without the space after the full stop ("It works.Now"). A name under one of the first top-level
 * names or a country's two letters stays a host however it is written ("JSON.com", "paypal.Com"),
 * and so does one under a private name.
 */
function readsAsCodeOrProse(name: string, read: string, proseNames: Set<string>): boolean {
  // The private ones are weighed as such (`codeWords`).
  if (read.length < 3 || firstTopLevelNames.has(read) || privateTopLevelNames.has(read))
    return false;
  const labels = name.split(/[.\u3002\uff0e\uff61]/u);
  if (codeNamespaces.has(labels[0]!) || labels.slice(1, -1).includes("prototype")) return true;
  return proseNames.has(name);
}

/**
 * The host that a reader would take a name with its port for, as a browser opens it, if any. A
 * name in letters that a browser would show in punycode names no host that a reader can see.
 */
function hostOfName(seen: string, port: string, reading: Reading): string | undefined {
  const written = withLForI(seen);
  const name = written.replace(edgeDots, "");
  const host = name && browserHost(name + port, reading.protocol);
  if (!host) return reading.isAddress ? "" : undefined;
  if (!readsAsHost(written, host, port, reading)) return undefined;
  return /[^\0-\x7f]/.test(name) && !showsOwnLetters(host) ? "" : host;
}

/** How a label is read: as its link opens it, and with the code that it writes. */
interface Context {
  protocol: string;
  /** The name of the file that the link opens, as the label itself is read. */
  openedFile: string;
  /** The runs of four numbers that the link's address holds after its host. */
  openedNumbers: Set<string>;
  proseNames: Set<string>;
  /** The label's code, as the label itself is read. */
  code: string[];
  /** Whether the label is one word, white space aside. */
  oneWord: boolean;
  /** The host that the link opens, with its port. */
  ownHost: string;
}

/** The hosts that a reader would take one stretch for. */
function hostsNamed(
  found: RegExpExecArray,
  label: string,
  context: Context,
  otherNames: number,
): string[] {
  const { bareIpv6, scheme: address, name: written, port = "" } = found.groups!;
  if (bareIpv6) return ipv6Named(bareIpv6);
  const raw = port ? written! : withoutSentenceEnd(written!);
  const end = found.index + found[0].length - (written!.length - raw.length);
  if (address && authorityAt(label, found.index + address.length).includes("@")) return [""];
  // A name that parentheses follow is code, as in path.join().
  if (!address && !port && label[end] === "(") return [];
  if (!address && inOpenedFileName(label, found.index, raw, context.openedFile)) return [];
  const drawn = raw.replace(/(?![\u200c\u200d])\p{Cf}/gu, "");
  const joined = drawn.replace(joiners, "");
  const name = joined === drawn || browserHost(drawn, "https:") === undefined ? joined : drawn;
  const reading: Reading = {
    protocol: address ? address.slice(0, -2).toLowerCase() : context.protocol,
    isAddress: Boolean(address),
    hasPath: hasPath(label, end),
    clock: /^:0/.test(port) || /^:\d/.test(label.slice(end, end + 2)),
    alone: context.oneWord,
    inPath: /[\p{L}\p{N}\p{M}._~-]\/$/u.test(
      label.slice(Math.max(0, found.index - 3), found.index),
    ),
    soleName: otherNames === 0,
    inCode: () => context.code.some((code) => code.includes(raw)),
    openedFile: context.openedFile,
    openedNumbers: context.openedNumbers,
    proseNames: context.proseNames,
  };
  // Where the full stops of other scripts end sentences, each sentence is read alone.
  const sentences = address ? [name] : sentencesOf(name, port);
  return sentences.flatMap((sentence, at) => {
    const isLast = at === sentences.length - 1;
    const named = hostOfName(sentence, isLast ? port : "", {
      ...reading,
      hasPath: isLast && reading.hasPath,
    });
    return named === undefined ? [] : [named];
  });
}

/**
 * The host of an IPv6 address written without brackets, where it is one: with a double colon or
 * all eight groups, and a digit, unlike a time ("10:30:15") or a name in code ("std::map").
 */
function ipv6Named(address: string): string[] {
  // An IPv4 address at the end stands for the last two groups.
  const groups = address.split(":").length + (address.includes(".") ? 1 : 0);
  if (!/\d/.test(address) || !(address.includes("::") || groups === 8)) return [];
  const host = browserHost(`[${address}]`, "https:");
  return host ? [host] : [];
}

/**
 * Whether a stretch is a name of dotted labels, or localhost, that a reader could take for a host:
 * not an abbreviation ("e.g.", "i.e."), whose last label is one letter.
 */
function isNameLike(found: RegExpExecArray): boolean {
  const name = withLForI(found.groups!.name ?? "").replace(edgeDots, "");
  return (
    /\p{L}/u.test(name) &&
    /[^.\u3002\uff0e\uff61][.\u3002\uff0e\uff61][^.\u3002\uff0e\uff61]{2,}$|^localhost$/iu.test(
      name,
    )
  );
}

/**
 * Whether a name of a type of file is joined by an underscore to the rest of a word that is the
 * name of the file that the link opens ("test_util.cc", "my_script.pl"): no host has an underscore.
 * The underscore stands inside the word, between letters or digits, as in the names of sources; one
 * at the word's edge is the mark of emphasis or mere padding ("claude.ai_", "_www.paypal.com_"),
 * which hides no part of a host. The word is looked for no farther than that name is long.
 */
function inOpenedFileName(label: string, start: number, name: string, file: string): boolean {
  const end = start + name.length;
  const type = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  if (!file || !extensionsOfOpenedFiles.has(type) || /^www\./i.test(name)) return false;
  const before = /[\p{L}\p{N}\p{M}_.-]*$/u.exec(
    label.slice(Math.max(0, start - file.length), start),
  )![0];
  const after = /^[\p{L}\p{N}\p{M}_.-]*/u.exec(label.slice(end, end + file.length))![0];
  const joined = /[\p{L}\p{N}]_$/u.test(before) || /^_[\p{L}\p{N}]/u.test(after);
  return joined && `${before}${name}${after}`.toLowerCase() === file;
}

/**
 * The path that follows a host in a text: what an address holds, ASCII but for space, quotes and
 * angle brackets, and the letters, digits and marks of any script. A gap of any kind ends it, a
 * blank that is no white space ("⠀") too.
 */
const pathAfterHost = /\/(?:[!#-;=?-_a-~]|[\p{L}\p{N}\p{M}])*/uy;

/**
 * The hosts that a reader would take a text for, as a browser writes them. A name in the path
 * after a host is part of that address, as paypal.com is of "evil.example/paypal.com", which names
 * evil.example: what the label says of where it leads is that host, weighed on its own.
 */
function* hostsIn(text: string, context: Context): Generator<string> {
  const stretches = [...text.matchAll(hostLike)];
  const names = stretches.filter(isNameLike);
  // The names of files and sites among them, beside which a private name is rather code.
  const otherNames = names.filter(
    (found) => !isPrivateName(withLForI(found.groups!.name!).replace(edgeDots, "")),
  ).length;
  let pathEnd = 0;
  for (const found of stretches) {
    if (found.index < pathEnd) continue;
    const hosts = hostsNamed(found, text, context, otherNames);
    yield* hosts;
    pathAfterHost.lastIndex = found.index + found[0].length;
    const namesHost = hosts.length > 0 || namesOwnHost(found, context);
    if (namesHost && pathAfterHost.exec(text)) pathEnd = pathAfterHost.lastIndex;
  }
}

/**
 * Whether a stretch is the name of the host that the link opens, though not one that a reader
 * takes for a host on its own ("evil.example", under no top-level name of the internet).
 */
function namesOwnHost(found: RegExpExecArray, context: Context): boolean {
  const { name = "", port = "" } = found.groups!;
  const host = name && browserHost(name.replace(edgeDots, "") + port, context.protocol);
  return Boolean(host) && namesOneOf(host!, [context.ownHost]);
}

/** A label as a browser reads it, without what draws as nothing, its look-alike dots as dots. */
const asWritten = (label: string) =>
  label
    .replace(drawnAsNothing, "")
    .replace(lookalikeDots, ".")
    .replace(/(?![\p{L}\p{N}\p{M}\p{Cf}\p{P}\p{Z}])[^\0-\x7f]/gu, asHostLetters);

/**
 * The characters that direct the bidirectional algorithm: the marks of direction, which it reads
 * as letters, and the embeddings, overrides and isolates.
 */
const directing = "\\u061c\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069";

/**
 * Marks drawn on the letter before them, and what draws as nothing but for the characters that
 * direct the bidirectional algorithm, whose repeats direct it as one does.
 */
const marksAndNothing = new RegExp(
  `(?![${directing}])[\\p{Mn}\\p{Me}\\p{Default_Ignorable_Code_Point}]`,
  "gu",
);
const repeatedMarks = /([\u061c\u200e\u200f])\1+/gu;
const directingCharacters = new RegExp(`[${directing}]`, "gu");

const lookalikeText = new Map(Object.entries(asciiLookalikes));
/** The full stops that a browser takes for its dots and that no ASCII stands for. */
const browserDots = new Set(["\u3002", "\uff61"]);

/**
 * The ASCII text that a character beyond ASCII passes for, if any: the one that Unicode finds it
 * confusable with ("ʼ" is "'", "ː" is ":", "ノ" is "/"), the letter of a small capital ("ᴘ" is
 * "p"), or that of its compatibility form ("ⓑ" is "b", the small capital "ᶦ" above the line "i").
 */
function drawnAscii(character: string): string | undefined {
  const lookalike = lookalikeText.get(character);
  if (lookalike !== undefined) return lookalike;
  const compatible = character.normalize("NFKC");
  return /^[!-~]+$/.test(compatible) ? compatible : lookalikeText.get(compatible);
}

/**
 * Each character beyond ASCII as the ASCII that it passes for, where the letters of its script
 * that stand with it all pass for some ("раура" is "paypa", "ノ" is "/"). A word of another
 * script, which a reader reads as such ("войдите", "ノート"), ends a host beside it as a space does,
 * so "paypal。comで確認" holds paypal。com, which reads as paypal.com.
 */
function asAscii(text: string): string {
  let ascii = "";
  let word = "";
  let wordScript: number | undefined;
  let passes = true;
  const endWord = () => {
    ascii += passes ? word : " ".repeat(word.length);
    word = "";
    passes = true;
  };
  for (const character of text) {
    const code = character.codePointAt(0)!;
    if (code <= 0x7f) {
      endWord();
      ascii += character;
      continue;
    }
    // A browser's own full stops stay, to be read as the dots or sentence ends that they are.
    const read = browserDots.has(character) ? character : drawnAscii(character);
    const script = scriptOf(code);
    // A letter that scripts share, as the prolonged sound mark of "ノート", stays in its word.
    if (script === undefined && !(word && /\p{L}/u.test(character))) {
      endWord();
      ascii += read ?? " ";
      continue;
    }
    if (script !== undefined && script !== wordScript) endWord();
    wordScript = script ?? wordScript;
    word += read ?? " ";
    passes &&= read !== undefined;
  }
  endWord();
  return ascii;
}

/**
 * A text as a reader sees it: in the order that it is drawn, without accents and other marks nor
 * what draws as nothing, its look-alike dots as dots, and in the ASCII that it passes for, so that
 * "登录paypal.com账户" holds paypal.com and "\u2067com\u200f.\u200fpaypal\u2069" is paypal.com.
 */
const asDrawn = (text: string) =>
  asAscii(
    visualOrder(text.normalize("NFD").replace(marksAndNothing, "").replace(repeatedMarks, "$1"))
      .replace(directingCharacters, "")
      .normalize("NFC")
      .replace(lookalikeDots, "."),
  );

/**
 * Numbers parted by dots in the digits of any script, each digit as its ASCII one: a reader takes
 * "١٢٧.٠.٠.١", "١٢٧٫٠٫٠٫١" (with Arabic's decimal separator) or "१२७.०.०.१" for 127.0.0.1, which a
 * browser does not. Each script's digits run from its nought to its nine, and some scripts' runs
 * follow one another, so a digit's value is how many digits go straight before it, less whole tens.
 */
const dottedNumbers = /(?<!\p{Nd})\p{Nd}+(?:[.\u066b\u3002\uff0e\uff61]\p{Nd}+)+(?::\p{Nd}+)?/gu;
const digitValues = new Map<string, string>();
function asciiDigit(digit: string): string {
  let value = digitValues.get(digit);
  if (value === undefined) {
    const code = digit.codePointAt(0)!;
    let before = 0;
    while (before < code && /\p{Nd}/u.test(String.fromCodePoint(code - before - 1))) before++;
    value = String(before % 10);
    digitValues.set(digit, value);
  }
  return value;
}
const otherDigit = /(?![0-9])\p{Nd}/u;
const withAsciiNumbers = (label: string) =>
  otherDigit.test(label)
    ? label.replace(dottedNumbers, (numbers) =>
        otherDigit.test(numbers)
          ? numbers.replace(/\p{Nd}/gu, asciiDigit).replace(/\u066b/gu, ".")
          : numbers,
      )
    : label;

/** What an address holds after its authority: "/acme/tool/releases/tag/v1.2.3.4". */
const pathOf = (target: string) => target.replace(scheme, "").slice(authorityOf(target).length);

/** The last part of an address's path, as a file's name: "main.rs" of ".../src/main.rs#L10". */
function openedFileOf(target: string): string {
  const path = target.replace(scheme, "").split(/[?#]/, 1)[0]!;
  const file = path.includes("/") ? path.slice(path.lastIndexOf("/") + 1) : "";
  try {
    return decodeURIComponent(file);
  } catch {
    return file;
  }
}

/** A host as a reader names a site: booking.com for www.booking.com. */
const siteOf = (host: string) => host.replace(/^www\.(?=.*\.)/, "");

/**
 * Whether a host that a label names is one of these, as a site: a name without a port names its
 * host on any port ("localhost" over localhost:5173), one with a port only on that port.
 */
const namesOneOf = (host: string, hosts: string[]) =>
  hosts.some(
    (each) => siteOf(host) === siteOf(/:\d+$/.test(host) ? each : each.replace(/:\d+$/, "")),
  );

/**
 * Whether a link's label names another host than the one it leads to, as a browser reads the
 * label or as a reader sees it drawn. What a reader sees is held against what the target's own
 * host looks like in its own letters, so that münchen.de over its own address stays plain. `code`
 * holds the texts that the label writes as code. A label whose drawing cannot be read whole, one
 * longer than a window of the bidirectional algorithm with text that it turns round, may hide any
 * host, and so shows where it leads.
 */
export function isMisleading(shown: string, target: string, code: string[] = []): boolean {
  if (!isDrawnWhole(shown)) return true;
  const label = withAsciiNumbers(shown);
  const protocol = /^http:/i.test(target) ? "http:" : "https:";
  const file = openedFileOf(target);
  const oneWord = !/\s/u.test(label.trim());
  const openedNumbers = fourNumbersIn(pathOf(target));
  const proseNames = sentencesRunTogether(label);
  const targetHost = hostOf(target) && (browserHost(authorityOf(target), protocol) ?? "");
  const readAs = (read: (text: string) => string): Context => ({
    protocol,
    openedFile: read(file).toLowerCase(),
    openedNumbers,
    proseNames,
    code: code.map(read),
    oneWord,
    ownHost: targetHost,
  });
  const written = readAs(asWritten);
  const drawn = readAs(asDrawn);
  for (const host of hostsIn(asWritten(label), written))
    if (!namesOneOf(host, [targetHost])) return true;
  const targetSeen = [targetHost, ...hostsIn(asDrawn(inOwnLetters(targetHost)), drawn)];
  for (const host of hostsIn(asDrawn(label), drawn)) if (!namesOneOf(host, targetSeen)) return true;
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
