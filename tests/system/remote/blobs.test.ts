import { randomBytes } from "node:crypto";
import fs from "node:fs";
import { expect, test } from "vitest";
import { type Interception, refusal } from "../support/remote/relay";
import { paired } from "./probe";

const chunk = 256 * 1024;

test.each([
  ["plain HTTP", undefined],
  ["TLS", "IP:127.0.0.1"],
])("files reach the phone whole over %s, wherever their chunks end", async (_, certificateFor) => {
  const { relay, computer, phone } = await paired({ certificateFor });
  const path = computer.home.path("file");
  for (const size of [1, chunk, chunk + 1, 40 * chunk + 7]) {
    const bytes = randomBytes(size);
    fs.writeFileSync(path, bytes);
    const handoff = await computer.call("send_file", { to: phone.id, path });

    expect(handoff.cipherSize).toBe(size + 16 * Math.ceil(size / chunk));
    expect((await phone.download(handoff)).equals(bytes)).toBe(true);
    expect(await computer.call("delete_blob", handoff)).toBe(true);
    expect(await computer.call("delete_blob", handoff)).toBe(false);
  }
  expect(relay.account().blobs.size).toBe(0);
  expect(fs.readdirSync(computer.home.env.TMPDIR!)).toEqual([]);
});

test("a failed transfer gives the phone a sentence and leaves no file behind", async () => {
  const { relay, computer, phone } = await paired();
  const file = { to: phone.id, path: computer.home.write("file", "content") };
  const [reserve, upload] = [/POST .*blobs$/, /PUT/];
  const unreachable = "Couldn’t reach the relay. Try again.";
  const cases: [RegExp, Interception, string][] = [
    [reserve, refusal(413, "blob_too_large"), "Too large."],
    [
      reserve,
      refusal(429, "rate_limited"),
      "Too many files were opened recently. Try again later.",
    ],
    [/challenges/, refusal(429, "rate_limited"), "The relay is busy. Try again in a minute."],
    [upload, { status: 503 }, unreachable],
    [upload, { status: 404 }, "File could not be sent."],
    [upload, { status: 200, body: { ok: false } }, "File could not be sent."],
    [reserve, { status: 200, body: { blobId: "../devices", expiresAt: 1 } }, unreachable],
  ];
  for (const [request, interception, sentence] of cases) {
    relay.intercept(request, interception);
    expect(await computer.failure("send_file", file)).toBe(sentence);
  }
  expect(relay.requests.at(-1)!.path).toMatch(/blobs$/);

  relay.intercept(upload, "stall");
  const stalled = computer.failure("send_file", file);
  await expect.poll(() => relay.requests.at(-1)!.method).toBe("PUT");
  await computer.call("skip_time", { seconds: 600 });
  expect(await stalled).toBe("Your computer took too long to send the file. Try again.");

  // The relay leaves the upload's challenge unanswered: the upload itself never started.
  relay.intercept(reserve, (_request, proceed) => {
    relay.intercept(/challenges/, "stall");
    return proceed();
  });
  const sent = relay.requests.length;
  const unanswered = computer.failure("send_file", file);
  await expect.poll(() => relay.requests.length).toBe(sent + 3);
  await computer.call("skip_time", { seconds: 600 });
  expect(await unanswered).toBe(unreachable);
  expect(fs.readdirSync(computer.home.env.TMPDIR!)).toEqual([]);
});
