import { renderToStaticMarkup } from "react-dom/server";
import { test } from "vitest";
import { isMisleading } from "../../app/web/src/message/links";
import { MessageRenderer } from "../../app/web/src/message/MessageRenderer";
import { visualOrder } from "../../app/web/src/message/visualOrder";
import { formattedMessage } from "../../app/web/src/sample/chats";
import { median, reportRatio } from "../support/measure";

const megabyte = 1 << 20;
const growth = 8;
const runs = 5;

/**
 * Lets the worker's messages to the test runner through between samples: a run of samples that
 * never yields outlasts the time that the runner waits for their answers.
 */
const yieldToRunner = () => new Promise((resolve) => setImmediate(resolve));

async function medianOf(sample: () => void): Promise<number> {
  const samples = [];
  for (let run = 0; run < runs; run++) {
    await yieldToRunner();
    const start = performance.now();
    sample();
    samples.push(performance.now() - start);
  }
  return median(samples);
}

const patterns = {
  "an agent's prose": `${formattedMessage}\n\n`,
  '"["': "[",
  '"[a]("': "[a](",
  "unclosed emphasis": "*a _b **c ",
  addresses: "http://(",
};

function timeToDraw(pattern: string, length: number): Promise<number> {
  // The end closes nothing, but keeps the parser from knowing that in advance.
  const text = `${pattern.repeat(length / pattern.length)} \`a*_**\``;
  return medianOf(() => renderToStaticMarkup(<MessageRenderer text={text} onOpenUrl={() => {}} />));
}

test.each(Object.entries(patterns))("%s", async (name, pattern) => {
  const small = await timeToDraw(pattern, megabyte / growth);
  const large = await timeToDraw(pattern, megabyte);
  reportRatio(`Drawing 1 MB of ${name}, against 8 times 128 kB`, large, small * growth, 2);
});

/**
 * A link's label read whole for its hosts: names parted by the full stops of other scripts, marks
 * that people read as dots, letters that draw as nothing, labels of Cyrillic letters that a
 * browser writes in punycode, short and long, names turned round by bidirectional isolates, open
 * isolates and brackets in right-to-left text, where the bidirectional algorithm works hardest,
 * hosts glued to words of other scripts, small capitals, dots that only Unicode's names tell,
 * numbers that a browser would read as IPv4 addresses and those that a reader would in other
 * scripts' digits, private names, and names joined by underscores.
 */
const labels = {
  "words and stops": "Ok。",
  "top-level names and stops": "Com。",
  "look-alike dots": "bank٠",
  "letters drawn as nothing": "a\u3164.",
  "Cyrillic labels": "раураl.",
  "one Cyrillic name": "а",
  "IPv6 brackets": "[::",
  "bare IPv6 groups": "fe80:",
  "bare IPv6 groups and IPv4 numbers": "ff:1.2.3.",
  "names turned round": "\u2067com\u200f.\u200fpaypal\u2069 ",
  "open isolates": "\u2068a",
  "closed isolates": "\u2068a\u2069",
  "brackets in right-to-left text": "\u2067(\u05d0",
  "glued words": "登录paypal.com账户",
  "look-alike words": "раура",
  "small capitals": "ᴘᴀʏᴘᴀʟ.",
  "named dots": "bank⦁",
  "numbers and ratios": "127.1:1 ",
  "numbers and browsers' full stops": "0x7f。1:8080。",
  "numbers in the digits of other scripts": "١٢٧.٠.",
  "digits of other scripts": "١٢٧٠",
  "dandas after names and between them": "paypal.com।।a।",
  "private names and a capital I beside a site": "docs.example.com locaIhost router.IocaI ",
  "names in the paths after hosts": "docs.example.com/paypal.com/a.b ",
  "sentences run together and members of code": "It works.Now asyncio.run ",
  "full stops of other scripts": "paypal։com a։b c᠃d ",
};

/** Labels read over the file that their link opens, whose name each of their words is. */
const labelsOverAFile = {
  "names joined by underscores": ["my_script.pl ", "https://docs.example.com/src/my_script.pl"],
  "file names under sites' top-level names": [
    "src/claude.ai ",
    "https://docs.example.com/claude.ai",
  ],
};

function timeToRead(
  piece: string | ((length: number) => string),
  length: number,
  target = "https://docs.example.com/",
): Promise<number> {
  const label = typeof piece === "string" ? piece.repeat(length / piece.length) : piece(length);
  return medianOf(() => isMisleading(label, target));
}

test.each([
  ...Object.entries(labels),
  ...Object.entries(labelsOverAFile).map(([name, [piece, file]]) => [
    `${name} over that file`,
    piece,
    file,
  ]),
] as [string, string, string?][])("a label of %s", async (name, piece, target) => {
  const small = await timeToRead(piece, megabyte / growth, target);
  const large = await timeToRead(piece, megabyte, target);
  reportRatio(`Reading 1 MB of ${name} as hosts, against 8 times 128 kB`, large, small * growth, 2);
});

/**
 * The order in which a long text is drawn, whose levels are resolved window by window: a label
 * that long shows where it leads unread, but the drawing itself stays linear too.
 */
const drawings = {
  "names turned round": "\u2067com\u200f.\u200fpaypal\u2069 ",
  "names turned round across windows": `${"\u202c".repeat(1019)}\u202emoc.lapyap`,
  "open isolates": "\u2068a",
  "brackets in right-to-left text": "\u2067(\u05d0",
  "deep embeddings": "\u202ba\u05d0",
};

function timeToOrder(piece: string, length: number): Promise<number> {
  const text = piece.repeat(length / piece.length);
  return medianOf(() => visualOrder(text));
}

test.each(Object.entries(drawings))("the order of %s", async (name, piece) => {
  const small = await timeToOrder(piece, megabyte / growth);
  const large = await timeToOrder(piece, megabyte);
  reportRatio(
    `Ordering 1 MB of ${name} as drawn, against 8 times 128 kB`,
    large,
    small * growth,
    2,
  );
});

/**
 * A name of letters that are each another one (of the 42,720 in one block of Han), and ".com":
 * a browser's punycode of such a name costs the square of its letters.
 */
const distinctLetters = (count: number) =>
  Array.from({ length: count }, (_, at) => String.fromCodePoint(0x20000 + at)).join("") + ".com";

test("a label of one name of distinct letters", async () => {
  const small = await timeToRead(distinctLetters, 4096);
  const large = await timeToRead(distinctLetters, 32768);
  reportRatio(
    "Reading a name of 32,768 distinct letters as a host, against 8 times 4,096",
    large,
    small * growth,
    2,
  );
});
