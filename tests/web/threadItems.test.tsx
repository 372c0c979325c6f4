import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import type { ThreadItem } from "../../app/web/src/backend/records";
import { Items } from "../../app/web/src/thread/items";

const pending: ThreadItem = {
  id: "a1",
  role: "activity",
  text: "Wants to run a command",
  at: "",
  live: true,
};

// What a chat was about to do turns in the working colour only while it works: while it waits
// for the user, at a card or in its own window, so does that step.
test.each([
  [false, "a spinner", /class="[^"]*spinner/],
  [true, "the dot of a chat that needs the user", /data-tone="needs_you"/],
])("a step under way in a chat that waits (%s) shows %s", (waiting, _, mark) => {
  const html = renderToStaticMarkup(<Items items={[pending]} waiting={waiting} />);
  expect(html).toContain("Wants to run a command");
  expect(html).toMatch(mark);
  if (waiting) expect(html).not.toMatch(/class="[^"]*spinner/);
});
