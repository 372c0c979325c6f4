import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { isMisleading } from "../../app/web/src/message/links";
import { MessageRenderer } from "../../app/web/src/message/MessageRenderer";
import { decodePunycode } from "../../app/web/src/message/punycode";
import { visualOrder } from "../../app/web/src/message/visualOrder";
import {
  drawnHostile,
  drawnOrdinary,
  hostile,
  mimickingTheirOwn,
  namingTheirOwn,
  ordinary,
} from "./linkLabels";

test.each([...hostile, ...drawnHostile, ...mimickingTheirOwn])(
  "the label %j over %s misleads",
  (label, target) => expect(isMisleading(label, target)).toBe(true),
);

test.each([...ordinary, ...drawnOrdinary, ...namingTheirOwn])(
  "the label %j over %s does not mislead",
  (label, target) => expect(isMisleading(label, target)).toBe(false),
);

test("a homograph shows the address in punycode, which alone is the button", () => {
  const drawn = renderToStaticMarkup(
    <MessageRenderer text="[pаypal.com](https://xn--pypal-4ve.com/)" onOpenUrl={() => {}} />,
  );
  expect(drawn).toMatch(/pаypal\.com <button[^>]*>https:\/\/xn--pypal-4ve\.com\/<\/button>/);
});

test.each([
  // Code in a label is code; a private name written so is no host, a public one still is.
  ["[`threading.local`](https://docs.example.com/)", false],
  ["[use `ctx.internal` here](https://docs.example.com/)", false],
  ["[threading.local](https://docs.example.com/)", true],
  ["[`localhost`](https://evil.example/)", true],
  ["[`paypal.com`](https://evil.example/)", true],
  ["[`jenkins.internal:8080`](https://evil.example/)", true],
])("%s shows its target beside it: %s", (text, showsTarget) => {
  const drawn = renderToStaticMarkup(<MessageRenderer text={text} onOpenUrl={() => {}} />);
  expect(/>https:\/\//.test(drawn)).toBe(showsTarget);
});

test("punycode reads back as the letters that a browser wrote", () => {
  for (const label of [
    "münchen",
    "пример",
    "例え",
    "παράδειγμα",
    "مثال",
    "उदाहरण",
    "straße",
    "ü-ü",
  ]) {
    const written = new URL(`https://${label}.de`).host.split(".")[0]!;
    expect(decodePunycode(written.slice(4))).toBe(label);
  }
  expect(decodePunycode("pypal-4ve")).toBe("pаypal");
  for (const invalid of ["9", "99999999999", "bcher-kv!", "ü-kva"]) {
    expect(decodePunycode(invalid)).toBeUndefined();
  }
});

test.each([
  // Isolates and embeddings turn runs round; an override turns letters round and mirrors brackets.
  ["\u2067com\u200f.\u200fpaypal\u2069", "\u2067paypal\u200f.\u200fcom\u2069"],
  ["x\u202e(ab]\u202cy", "x\u202e\u202c[ba)y"],
  ["שלום (עולם)", "(םלוע) םולש"],
  // Letters beyond the first plane keep their direction and stay whole: Phoenician runs leftwards.
  ["a\u2067b\u{10900}\u{10901}c\u2069", "a\u2067c\u{10901}\u{10900}b\u2069"],
  ["plain text", "plain text"],
])("%j is drawn %j", (text, drawn) => expect(visualOrder(text)).toBe(drawn));

test("a long label is drawn inside the controls opened before each of its windows", () => {
  const evil = "https://evil.example/";
  expect(visualOrder(`\u202e${"x ".repeat(3000)}moc.lapyap`)).toContain("paypal.com");
  // Nor do padding marks or letters without white space cut the name it hides.
  for (const padding of ["\u200b", "\u200f", "x,", "\u0301"]) {
    expect(isMisleading(`\u202e${padding.repeat(1020 / padding.length)}moc.lapyap`, evil)).toBe(
      true,
    );
  }
  // A label that the algorithm cannot resolve whole shows where it leads, whatever it names.
  expect(isMisleading(`\u202e${"x ".repeat(3000)}\nmoc.lapyap`, evil)).toBe(true);
  expect(isMisleading("שלום ".repeat(300), evil)).toBe(true);
  expect(isMisleading("docs ".repeat(300), evil)).toBe(false);
  expect(isMisleading("ドキュメント ".repeat(300), evil)).toBe(false);
});

test("a name turned round across the edge of a window is read as it is drawn, whole", () => {
  const evil = "https://evil.example/b";
  // Fillers that give a window no place to end but inside the name.
  const fillers = ["\u202c", "\u2069", "\u200e\u200f", "/", "\u200b", "-", "\u0301", "\u05d0"];
  const turned = [
    "\u202emoc.lapyap",
    "\u2067com\u200f.\u200fpaypal\u2069",
    "\u202bcom\u200f.\u200fpaypal\u202c",
  ];
  const missed = [];
  for (const filler of fillers)
    for (const name of turned)
      for (const length of [...range(1000, 1032), ...range(2030, 2060)]) {
        const label = filler.repeat(length).slice(0, length) + name;
        if (!isMisleading(label, evil)) missed.push([filler, name, length]);
      }
  expect(missed).toEqual([]);
  expect(visualOrder(`${"\u202c".repeat(1019)}\u202emoc.lapyap`)).toMatch(/paypal\.com$/);
  // A run that holds many windows is turned round whole, its halves and mirrored brackets with it.
  const long = `${"ab ".repeat(700)}(x]`;
  expect(visualOrder(`\u202e${long}\u202c`)).toBe(
    `\u202e${[...long].reverse().join("").replace("]", "[").replace("(", ")")}\u202c`,
  );
});

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, at) => from + at);
