import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";
import { parseBlocks } from "../../app/web/src/message/blocks";
import { type Inline, parseInline } from "../../app/web/src/message/inline";
import { isMisleading, isSafeWebAddress } from "../../app/web/src/message/links";
import { MessageRenderer } from "../../app/web/src/message/MessageRenderer";

describe("blocks", () => {
  test.each([
    [
      "a\r\nb\n\nc",
      [
        { kind: "p", text: "a\nb" },
        { kind: "p", text: "c" },
      ],
    ],
    [
      "## Title\n#tag",
      [
        { kind: "h", text: "Title" },
        { kind: "p", text: "#tag" },
      ],
    ],
    [
      "````ts x\n```\n````\nafter",
      [
        { kind: "code", lang: "ts", text: "```" },
        { kind: "p", text: "after" },
      ],
    ],
    ["~~~\n- left open", [{ kind: "code", lang: "", text: "- left open" }]],
    ["```a`b", [{ kind: "p", text: "```a`b" }]],
    [
      "| a | b |\n|:--|--:|\n| 1 | |",
      [
        {
          kind: "table",
          rows: [
            ["a", "b"],
            ["1", ""],
          ],
        },
      ],
    ],
    ["- a\n  goes on\n\n• b", [{ kind: "ul", items: ["a goes on", "b"] }]],
    [
      "1. a\n1. b\n1) c\n7. d",
      [{ kind: "ol", items: ["a", "b", "c", "d"], numbers: [1, 2, 3, 7] }],
    ],
    [" \u{E200}visualize\u{E202}{}\u{E201}", [{ kind: "p", text: "Preview available in Codex" }]],
    ["visualize the data first", [{ kind: "p", text: "visualize the data first" }]],
  ])("%j", (text, blocks) => expect(parseBlocks(text)).toEqual(blocks));
});

describe("inline text", () => {
  const sketch = (nodes: Inline[]): string =>
    nodes
      .map((node) =>
        node.kind === "text"
          ? node.text
          : `${node.kind}{${"children" in node ? sketch(node.children) : node.text}}${"href" in node ? node.href : ""}`,
      )
      .join("");

  test.each([
    ["**a *b* c** _d_", "bold{a italic{b} c} italic{d}"],
    ["*a **b** c*", "italic{a bold{b} c}"],
    ["***both***", "bold{italic{both}}"],
    ["snake_case_name, 2 * 3 * 4, ** no **", "snake_case_name, 2 * 3 * 4, ** no **"],
    ["`*a*` `` `b\nc", "code{*a*} `code{ }b\nc"],
    ["(see https://a.dev/x_(y)). http://.", "(see url{https://a.dev/x_(y)}). http://."],
    ["“https://a.dev/x” «http://b.dev».", "“url{https://a.dev/x}” «url{http://b.dev}»."],
    // Closing marks of every script, and full stops after them, are the text's.
    [
      "（https://a.dev/x）。 「https://b.dev」、",
      "（url{https://a.dev/x}）。 「url{https://b.dev}」、",
    ],
    ["﴾https://a.dev﴿ 【https://b.dev/(c)】…", "﴾url{https://a.dev}﴿ 【url{https://b.dev/(c)}】…"],
    [
      "[a [b] `c`](https://a.dev/(d)) [e](f g) [](h)",
      "link{a [b] code{c}}https://a.dev/(d) [e](f g) [](h)",
    ],
  ])("%j", (text, expected) => expect(sketch(parseInline(text))).toBe(expected));

  test("text that exhausts the work budget is kept whole", () => {
    const text = `${"*a _b ".repeat(5000)}\`*\``;
    expect(sketch(parseInline(text))).toBe(text.replace("`*`", "code{*}"));
  });
});

test.each([
  ["https://a.dev/x?y=1", true],
  ["https://user@a.dev", false],
  ["https:///path", false],
  ["https://а.dev", false],
  ["https://a.dev\\@b.dev", false],
  ["javascript:alert(1)", false],
])("%s is safe to open: %s", (address, safe) => expect(isSafeWebAddress(address)).toBe(safe));

test.each<[string, boolean]>([
  ["the docs", false],
  ["README.md", false],
  ["(Docs.example.com.)", false],
  // Brackets and quotes that are only words' own hide no host either.
  ["the guide (setup.md), the user’s ‘own’ notes", false],
  ["log in at **bank.com**", true],
  ["notes.md/x", true],
  ["localhost:3000", true],
  ["https://docs.example.com@evil.dev", true],
  // Quotation marks of every script, their ornaments and paired brackets hide no host.
  ...[
    "“bank.com”",
    "‘bank.com’",
    "«bank.com»",
    "„bank.com“",
    "「bank.com」",
    "＂bank.com＂",
    "｢bank.com｣",
    "﹁bank.com﹂",
    "﹃bank.com﹄",
    "⹂bank.com”",
    "❝bank.com❞",
    "❛bank.com❜",
    "🙶bank.com🙷",
    "（bank.com）",
    "【bank.com】",
    "⟨bank.com⟩",
    "〔bank.com〕,",
    "❮bank.com❯",
    // Brackets classed the other way round, closing marks that punctuation follows, marks that
    // are neither, and a host inside a longer word.
    "﴾bank.com﴿",
    "“bank.com”。",
    "｢bank.com｣、",
    "【bank.com】…",
    "¿bank.com?",
    "—bank.com—",
    "→bank.com",
    "Docs:bank.com",
    "「bank.com」です",
    "bank\u200b.com",
    // The full stops of other scripts, which a browser reads in a host as dots.
    "bank。com",
    "bank．com",
    "「bank｡com」",
    // Names of other scripts read through those stops, and marks that only a reader takes for dots.
    "bаnk。com",
    "пример。рф",
    "παράδειγμα。ελ",
    "مثال。com",
    "faß。de",
    "例え。com",
    "テスト。bank。com",
    "Bank。com",
    "BANK。COM",
    "docs.example.com。evil.dev",
    "bank﹒com",
    "bank․com",
    "bank⸼com",
    "bankꓸcom",
    // Whatever their letter case, as a browser lowercases them, when the last is a top-level name.
    "bank。Com",
    "bаnk。Com",
    "ｐａｙｐａｌ。Ｃｏｍ",
    "app。Dev",
    "例子。中国",
    "テスト。コム",
    "ありがとう。bank。Thanks",
    "support@bank.com",
    "https://bank.com",
    // Letters that a browser reads in a host as others: it opens each of these as bank.com.
    "ⓑⓐⓝⓚ.ⓒⓞⓜ",
    "𝐛𝐚𝐧𝐤.𝐜𝐨𝐦",
    "ｂａｎｋ。ｃｏｍ",
    "はい。bank.com",
    "(http://localhost)",
    "http://[::1]:3000",
    "www.notes.md",
    "10.0.0.1:8080",
    "10.0.0.1",
  ].map((label): [string, boolean] => [label, true]),
  ...[
    "“docs.example.com”",
    "（docs.example.com）",
    "🙶docs.example.com🙷",
    "﴾docs.example.com﴿。",
    "「https://docs.example.com/b」です",
    "docs\u200b.example.com",
    "docs。example。com。",
    "はい。わかりました。",
    "ⓓⓞⓒⓢ.ⓔⓧⓐⓜⓟⓛⓔ.ⓒⓞⓜ",
    "DOCS.Example.COM",
    // Ordinary words, numbers and file names, whatever stands around them.
    "foo (bar)",
    "it’s done",
    "v1.2.3",
    "e.g. this, i.e. that, U.S.A.",
    "Node.js",
    "Did you read README.md?",
    "「notes.md」です",
    "at 10:30",
    "foo.bar()",
    "call path.join() here",
    "保存しました。OK",
    "完了。Next step",
    "テスト完了。OK",
    "谢谢。好的。",
    "네。감사합니다",
    "参照。docs.example.com",
    // A capital after such a stop begins a sentence in any script.
    "OK。Thanks",
    "Done。Thanks",
    "Yes。Thank you",
    "Готово。Спасибо",
    "Ναι。Ευχαριστώ",
    "Merci。À bientôt",
    // Nor does a word that is no top-level name, in lower case too.
    "ok。thanks",
    "了解。thanks",
    "готово。спасибо",
    "すみません。git pull してください",
    "yes。ok。fine",
    "README。md",
    "docs﹒example﹒com",
    "3․5 stars",
  ].map((label): [string, boolean] => [label, false]),
])("the label %j misleads: %s", (label, misleads) =>
  expect(isMisleading(label, "https://docs.example.com/a")).toBe(misleads),
);

test("a label in the letters of another script is the host of a target that writes them so", () => {
  expect(isMisleading("Bücher.de", "https://xn--bcher-kva.de/")).toBe(false);
  expect(isMisleading("Bücher.de", "https://bucher.de/")).toBe(true);
});

describe("drawing", () => {
  const draw = (text: string, opens = true) =>
    renderToStaticMarkup(<MessageRenderer text={text} onOpenUrl={opens ? () => {} : undefined} />);

  test("HTML and unsafe links stay text", () => {
    expect(draw('<img src=x onerror="x()"> [a](javascript:x()) [b](https://u@a.dev)')).not.toMatch(
      /<(img|a|button)\b/,
    );
    expect(draw("https://a.dev", false)).not.toContain("<button");
  });

  test("a bare address in the brackets of another script opens without them", () => {
    expect(draw("（https://a.dev/x）")).toMatch(/（<button[^>]*>https:\/\/a\.dev\/x<\/button>）/);
  });

  test("a misleading label is followed by the real address, which alone is the button", () => {
    expect(draw("[bank.com](https://evil.dev)")).toMatch(
      /bank\.com <button[^>]*>https:\/\/evil\.dev<\/button>/,
    );
    expect(draw("[“paypal.com”](https://evil.dev)")).toMatch(
      /“paypal\.com” <button[^>]*>https:\/\/evil\.dev<\/button>/,
    );
    expect(draw("[❝paypal.com❞](https://evil.dev)")).toMatch(
      /❝paypal\.com❞ <button[^>]*>https:\/\/evil\.dev<\/button>/,
    );
  });
});
