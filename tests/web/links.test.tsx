import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { isMisleading } from "../../app/web/src/message/links";
import { MessageRenderer } from "../../app/web/src/message/MessageRenderer";
import { decodePunycode } from "../../app/web/src/message/punycode";
import { visualOrder } from "../../app/web/src/message/visualOrder";
import { drawnHostile, drawnOrdinary, hostile, ordinary } from "./linkLabels";

test.each([...hostile, ...drawnHostile])("the label %j over %s misleads", (label, target) =>
  expect(isMisleading(label, target)).toBe(true),
);

test.each([...ordinary, ...drawnOrdinary])(
  "the label %j over %s does not mislead",
  (label, target) => expect(isMisleading(label, target)).toBe(false),
);

test("a homograph shows the address in punycode, which alone is the button", () => {
  const drawn = renderToStaticMarkup(
    <MessageRenderer text="[pаypal.com](https://xn--pypal-4ve.com/)" onOpenUrl={() => {}} />,
  );
  expect(drawn).toMatch(/pаypal\.com <button[^>]*>https:\/\/xn--pypal-4ve\.com\/<\/button>/);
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
  // A paragraph separator closes them.
  expect(isMisleading(`\u202e${"x ".repeat(3000)}\nmoc.lapyap`, evil)).toBe(false);
});
