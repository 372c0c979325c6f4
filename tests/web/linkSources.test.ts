// The table of link sources that the desktop's digest is tested with too: both read links alike.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, test } from "vitest";
import { parseBlocks } from "../../app/web/src/message/blocks";
import { type Inline, parseInline, plainText } from "../../app/web/src/message/inline";

interface LinkSource {
  about: string;
  message: string;
  /** Each link that the page draws: its label's text and its target. */
  links: [string, string][];
  /** What the desktop makes of the message. */
  digest?: string;
}

const sources: LinkSource[] = JSON.parse(
  fs.readFileSync(path.join(import.meta.dirname, "../core/messages/link_sources.json"), "utf8"),
);

function inlineTexts(message: string): string[] {
  return parseBlocks(message).flatMap((block) => {
    switch (block.kind) {
      case "p":
      case "h":
        return [block.text];
      case "ul":
      case "ol":
        return block.items;
      case "table":
        return block.rows.flat();
      case "code":
        return [];
    }
  });
}

/** The links that the page draws, through emphasis; a link inside a link's label is its text. */
function drawnLinks(message: string): [string, string][] {
  const links: [string, string][] = [];
  const visit = (nodes: Inline[]) => {
    for (const node of nodes) {
      if (node.kind === "link") links.push([plainText(node.children).trim(), node.href]);
      else if ("children" in node) visit(node.children);
    }
  };
  for (const text of inlineTexts(message)) visit(parseInline(text));
  return links;
}

const isWeb = (href: string) => /^https?:\/\//i.test(href);

describe("link sources", () => {
  test.each(sources.map((source) => [source.about, source] as const))(
    "%s",
    (_about, { message, links, digest }) => {
      expect(drawnLinks(message)).toEqual(links);
      if (digest !== undefined) {
        expect(drawnLinks(digest).filter(([, href]) => isWeb(href))).toEqual([]);
      }
    },
  );
});
