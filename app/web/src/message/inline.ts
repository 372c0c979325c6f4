/**
 * Code, emphasis, links and addresses inside a block. The work is linear in any text. The desktop's
 * digest reads links by the same rules (core/messages/markdown.cpp), and one table of link sources
 * holds both to them (tests/core/messages/link_sources.json).
 */
import { isQuotationMark, withoutTrailing } from "../lib/words";

export type Inline =
  | { kind: "text" | "code" | "url"; text: string }
  | { kind: "bold" | "italic"; children: Inline[] }
  | { kind: "link"; children: Inline[]; href: string; web: boolean };

type Marker = "**" | "*" | "_";
interface Found {
  node: Inline;
  end: number;
}
interface Run {
  nodes: Inline[];
  end: number;
}

const maxDepth = 4;
const stepsPerCharacter = 64;
// Besides the marks that the text puts after an address: any punctuation beyond ASCII, such as the
// closing brackets and full stops of other scripts, which no address that may be opened holds.
const isAddressPunctuation = (character: string) =>
  ".,;:!?*_~`".includes(character) ||
  isQuotationMark(character) ||
  (character > "\x7f" && /^\p{P}$/u.test(character));

const isSpace = (character: string | undefined) =>
  character === undefined || (!(character > " " && character < "\x7f") && /\s/.test(character));
const isWordCharacter = (character: string | undefined) =>
  character !== undefined && /[\p{L}\p{N}]/u.test(character);

/** For each "[" and "(", where its partner stands; 0 when there is none in reach. */
function pairUp(text: string): Uint32Array {
  const partners = new Uint32Array(text.length);
  const brackets: number[] = [];
  const parentheses: number[] = [];
  for (let at = 0; at < text.length; at++) {
    const character = text[at];
    if (character === "[") brackets.push(at);
    else if (character === "(") parentheses.push(at);
    else if (character === "]" && brackets.length > 0) partners[brackets.pop()!] = at;
    else if (character === ")" && parentheses.length > 0) partners[parentheses.pop()!] = at;
    else if (isSpace(character)) {
      parentheses.length = 0;
      if (character === "\n") brackets.length = 0;
    }
  }
  return partners;
}

class InlineReader {
  private stepsLeft: number;
  private partners?: Uint32Array;
  private readonly lastClosers = new Map<Marker, number>();
  private readonly emphases = new Map<number, Found | undefined>();

  constructor(private readonly text: string) {
    this.stepsLeft = text.length * stepsPerCharacter;
  }

  /** Reads from `start` through `closer`, or to the end without one. Nothing if it never comes. */
  run(start: number, depth: number, closer?: Marker): Run | undefined {
    const { text } = this;
    const nodes: Inline[] = [];
    let plainFrom = start;
    const addPlain = (end: number) =>
      end > plainFrom && nodes.push({ kind: "text", text: text.slice(plainFrom, end) });

    for (let at = start; at < text.length;) {
      if (closer && this.stepsLeft <= 0) return undefined;
      const closes = closer !== undefined && at > start && this.closesAt(at, closer);
      const mayOpenBold = closes && closer === "*" && text[at + 1] === "*";
      const found = closes && !mayOpenBold ? undefined : this.nodeAt(at, depth);
      if (closes && !found) {
        addPlain(at);
        return { nodes, end: at + closer.length };
      }
      const next = found?.end ?? at + (text.startsWith("**", at) ? 2 : 1);
      if (found) {
        addPlain(at);
        nodes.push(found.node);
        plainFrom = next;
      }
      this.stepsLeft -= next - at;
      at = next;
    }
    addPlain(text.length);
    return closer ? undefined : { nodes, end: text.length };
  }

  private nodeAt(at: number, depth: number): Found | undefined {
    const character = this.text[at];
    if (character === "`") return this.code(at);
    if (character === "h") return this.address(at);
    if (depth >= maxDepth) return undefined;
    if (character === "[") return this.link(at, depth);
    return character === "*" || character === "_" ? this.emphasis(at, depth) : undefined;
  }

  private code(at: number): Found | undefined {
    const { text } = this;
    let end = at + 1;
    while (end < text.length && text[end] !== "`" && text[end] !== "\n") end++;
    this.stepsLeft -= end - at;
    return text[end] === "`" && end > at + 1
      ? { node: { kind: "code", text: text.slice(at + 1, end) }, end: end + 1 }
      : undefined;
  }

  private address(at: number): Found | undefined {
    const { text } = this;
    const scheme = ["https://", "http://"].find((each) => text.startsWith(each, at));
    if (!scheme) return undefined;
    let [end, parentheses, brackets] = [at, 0, 0];
    for (; !isSpace(text[end]) && !"<>`".includes(text[end]!); end++) {
      if (text[end] === "(") parentheses++;
      if (text[end] === "[") brackets++;
      if ((text[end] === ")" && --parentheses < 0) || (text[end] === "]" && --brackets < 0)) break;
    }
    this.stepsLeft -= end - at;
    const address = withoutTrailing(text.slice(at, end), isAddressPunctuation);
    return address.length > scheme.length
      ? { node: { kind: "url", text: address }, end: at + address.length }
      : undefined;
  }

  private link(at: number, depth: number): Found | undefined {
    const partners = (this.partners ??= pairUp(this.text));
    const labelEnd = partners[at]!;
    if (labelEnd <= at + 1 || this.text[labelEnd + 1] !== "(") return undefined;
    const targetEnd = partners[labelEnd + 1]!;
    if (targetEnd <= labelEnd + 2) return undefined;
    const href = this.text.slice(labelEnd + 2, targetEnd);
    const children = parseInline(this.text.slice(at + 1, labelEnd), depth + 1);
    return {
      node: { kind: "link", children, href, web: /^https?:\/\//i.test(href) },
      end: targetEnd + 1,
    };
  }

  private emphasis(at: number, depth: number): Found | undefined {
    const { text } = this;
    const marker = text.startsWith("**", at) ? "**" : (text[at] as Marker);
    const start = at + marker.length;
    if (this.stepsLeft <= 0 || isSpace(text[start]) || text[start] === marker) return undefined;
    if ((marker === "_" && isWordCharacter(text[at - 1])) || this.lastCloser(marker) <= start)
      return undefined;

    const key = at * maxDepth + depth;
    if (!this.emphases.has(key)) {
      const inner = this.run(start, depth + 1, marker);
      this.emphases.set(
        key,
        inner && {
          node: { kind: marker === "**" ? "bold" : "italic", children: inner.nodes },
          end: inner.end,
        },
      );
    }
    return this.emphases.get(key);
  }

  private closesAt(at: number, marker: Marker): boolean {
    const { text } = this;
    return (
      text.startsWith(marker, at) &&
      !isSpace(text[at - 1]) &&
      !(marker === "_" && isWordCharacter(text[at + 1]))
    );
  }

  private lastCloser(marker: Marker): number {
    let at = this.lastClosers.get(marker);
    if (at === undefined) {
      for (at = this.text.length - 1; at > 0 && !this.closesAt(at, marker);) at--;
      this.lastClosers.set(marker, at);
    }
    return at;
  }
}

export function parseInline(text: string, depth = 0): Inline[] {
  return new InlineReader(text).run(0, depth)?.nodes ?? [];
}

export function plainText(nodes: Inline[]): string {
  return nodes.map((node) => ("children" in node ? plainText(node.children) : node.text)).join("");
}
