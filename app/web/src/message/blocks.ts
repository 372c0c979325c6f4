/**
 * The blocks of the loose Markdown that agents write. Whatever is not one of them is text. The
 * desktop's digest finds code blocks, table cells and list items by the same rules.
 */

export type Block =
  | { kind: "p" | "h"; text: string }
  | { kind: "ul"; items: string[] }
  | { kind: "ol"; items: string[]; numbers: number[] }
  | { kind: "code"; lang: string; text: string }
  | { kind: "table"; rows: string[][] };

/** Starts a line with which Codex points at a page that only it can show. */
const visualizeMarker = "\u{E200}visualize\u{E202}";

function openingFence(line: string): { fence: string; lang: string } | undefined {
  const fence = /^(`{3,}|~{3,})/.exec(line)?.[0];
  if (!fence) return undefined;
  const info = line.slice(fence.length).trim();
  return fence[0] === "`" && info.includes("`")
    ? undefined
    : { fence, lang: info.split(/\s/, 1)[0]! };
}

function closesFence(line: string, fence: string): boolean {
  const trimmed = line.trim();
  return trimmed.startsWith(fence) && trimmed === fence[0]!.repeat(trimmed.length);
}

const isTableRow = (line: string) => line.length > 1 && line.startsWith("|") && line.endsWith("|");
const cellsOf = (row: string) =>
  row
    .trim()
    .slice(1, -1)
    .split("|")
    .map((cell) => cell.trim());
const isAlignmentRow = (cells: string[]) => cells.every((cell) => /^:?-{2,}:?$/.test(cell));

class BlockReader {
  private readonly blocks: Block[] = [];
  private paragraph: string[] = [];
  private lastOrdered?: { number: number; indent: number };
  private at = 0;

  constructor(private readonly lines: string[]) {}

  read(): Block[] {
    while (this.at < this.lines.length) this.readLine(this.lines[this.at++]!);
    this.closeParagraph();
    return this.blocks;
  }

  private readLine(line: string): void {
    const text = line.trim();
    const indent = line.length - line.trimStart().length;
    const fence = openingFence(text);
    const item = /^(?:[-*•]|(\d+)[.)]) +/.exec(text);
    const heading = /^#{1,6} +/.exec(text);
    const last = this.blocks.at(-1);

    if (!text) this.closeParagraph();
    else if (fence) this.readCode(fence.fence, fence.lang);
    else if (text.startsWith(visualizeMarker))
      this.add({ kind: "p", text: "Preview available in Codex" });
    else if (isTableRow(text)) this.readTable(text);
    else if (item?.[1]) this.addOrdered(text.slice(item[0].length), Number(item[1]), indent);
    else if (item) this.addUnordered(text.slice(item[0].length));
    else if (heading) this.add({ kind: "h", text: text.slice(heading[0].length) });
    else if (indent >= 2 && this.paragraph.length === 0 && last && "items" in last)
      last.items.push(`${last.items.pop()} ${text}`);
    else this.paragraph.push(line);
  }

  private takeWhile(belongs: (line: string) => boolean): string[] {
    const start = this.at;
    while (this.at < this.lines.length && belongs(this.lines[this.at]!)) this.at++;
    return this.lines.slice(start, this.at);
  }

  private readCode(fence: string, lang: string): void {
    this.add({
      kind: "code",
      lang,
      text: this.takeWhile((line) => !closesFence(line, fence)).join("\n"),
    });
    this.at++;
  }

  private readTable(firstRow: string): void {
    const rows = [firstRow, ...this.takeWhile((line) => isTableRow(line.trim()))].map(cellsOf);
    this.add({ kind: "table", rows: rows.filter((cells) => !isAlignmentRow(cells)) });
  }

  private addUnordered(text: string): void {
    this.closeParagraph();
    const last = this.blocks.at(-1);
    if (last?.kind === "ul") last.items.push(text);
    else this.add({ kind: "ul", items: [text] });
  }

  /** Agents often number every item "1.", which counts on from the item before. */
  private addOrdered(text: string, number: number, indent: number): void {
    this.closeParagraph();
    const last = this.blocks.at(-1);
    if (last?.kind === "ol") {
      const repeats = this.lastOrdered?.number === number && this.lastOrdered.indent === indent;
      last.items.push(text);
      last.numbers.push(repeats ? last.numbers.at(-1)! + 1 : number);
    } else {
      this.add({ kind: "ol", items: [text], numbers: [number] });
    }
    this.lastOrdered = { number, indent };
  }

  private add(block: Block): void {
    this.closeParagraph();
    this.blocks.push(block);
  }

  private closeParagraph(): void {
    if (this.paragraph.length === 0) return;
    this.blocks.push({ kind: "p", text: this.paragraph.join("\n") });
    this.paragraph = [];
  }
}

export function parseBlocks(text: string): Block[] {
  return new BlockReader(text.split(/\r?\n/)).read();
}
