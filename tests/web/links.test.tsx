import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { isMisleading } from "../../app/web/src/message/links";
import { MessageRenderer } from "../../app/web/src/message/MessageRenderer";
import { decodePunycode } from "../../app/web/src/message/punycode";
import { hostile, ordinary } from "./linkLabels";

test.each(hostile)("the label %j over %s misleads", (label, target) =>
  expect(isMisleading(label, target)).toBe(true),
);

test.each(ordinary)("the label %j over %s does not mislead", (label, target) =>
  expect(isMisleading(label, target)).toBe(false),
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
