import { renderToStaticMarkup } from "react-dom/server";
import { test } from "vitest";
import { MessageRenderer } from "../../app/web/src/message/MessageRenderer";
import { formattedMessage } from "../../app/web/src/sample/chats";
import { median, reportRatio } from "../support/measure";

const megabyte = 1 << 20;
const growth = 8;
const runs = 5;

const patterns = {
  "an agent's prose": `${formattedMessage}\n\n`,
  '"["': "[",
  '"[a]("': "[a](",
  "unclosed emphasis": "*a _b **c ",
  addresses: "http://(",
};

function timeToDraw(pattern: string, length: number): number {
  // The end closes nothing, but keeps the parser from knowing that in advance.
  const text = `${pattern.repeat(length / pattern.length)} \`a*_**\``;
  const samples = Array.from({ length: runs }, () => {
    const start = performance.now();
    renderToStaticMarkup(<MessageRenderer text={text} onOpenUrl={() => {}} />);
    return performance.now() - start;
  });
  return median(samples);
}

test.each(Object.entries(patterns))("%s", (name, pattern) => {
  const small = timeToDraw(pattern, megabyte / growth);
  const large = timeToDraw(pattern, megabyte);
  reportRatio(`Drawing 1 MB of ${name}, against 8 times 128 kB`, large, small * growth, 2);
});
