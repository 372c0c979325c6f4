import { randomBytes } from "node:crypto";
import fs from "node:fs";
import { expect, test } from "vitest";
import { HookSession } from "../support/hook";
import { drawPicture, writeDocument } from "../support/pictures";
import { caughtUp, pairedComputer } from "../support/remote/computer";
import type { Phone } from "../support/remote/phone";

const fetchOf = (phone: Phone, file: { id: string; version: string }) =>
  phone.request({ method: "file_fetch", fileId: file.id, version: file.version });

test("a phone opens a card's files, a small one in the reply and a 95 MiB one as a blob", async () => {
  const { computer, phone, relay } = await pairedComputer();
  const picture = drawPicture(computer.home, "project/plot.png");
  writeDocument(computer.home, "project/report.pdf");
  const report = computer.home.path("project/report.pdf");
  fs.appendFileSync(report, randomBytes(95 * 1024 * 1024 - fs.statSync(report).size));
  const chat = new HookSession(computer.home);
  await chat.send("UserPromptSubmit", { prompt: "Plot it" });
  await chat.send("Stop", { last_assistant_message: "[Plot](plot.png) and report.pdf" });
  const card = (await phone.deckWhere(({ deck }) => deck[0]?.files?.length === 2)).deck[0]!;
  const [plot, pdf] = card.files;

  const small = await fetchOf(phone, plot);
  expect(small).toMatchObject({ ok: true, result: { name: "plot.png", mime: "image/png" } });
  expect(Buffer.from(small.result.inlineData, "base64").equals(picture)).toBe(true);

  const thumb = { method: "file_thumb", fileId: plot.id, version: plot.version };
  const { result: thumbnail } = await phone.request(thumb);
  expect(thumbnail).toMatchObject({ fileId: plot.id, mime: "image/jpeg", width: 480 });
  expect(Buffer.from(thumbnail.data, "base64").toString("hex", 0, 3)).toBe("ffd8ff");

  const large = await fetchOf(phone, pdf);
  expect(large).toMatchObject({ ok: true, result: { plainSize: 95 * 1024 * 1024 } });
  expect(large.result.inlineData).toBeUndefined();
  expect((await phone.download(large.result.blob)).equals(fs.readFileSync(report))).toBe(true);

  const blobs = relay.account().blobs.size;
  relay.intercept(/PUT/, { status: 200, body: { ok: false } });
  expect(await fetchOf(phone, pdf)).toMatchObject({ ok: false, error: "File could not be sent." });
  await expect.poll(() => relay.account().blobs.size).toBe(blobs);

  // A fetch that the phone cancels while its blob is still on the way gets no reply, and leaves
  // nothing at the relay.
  const uploads = () => relay.requests.filter(({ method }) => method === "PUT").length;
  const uploadsBefore = uploads();
  relay.intercept(/PUT/, "stall");
  const cancelled = await phone.ask({ method: "file_fetch", fileId: pdf.id, version: pdf.version });
  await expect.poll(uploads, { timeout: 60_000 }).toBe(uploadsBefore + 1);
  await phone.ask({ method: "file_fetch_cancel", requestId: cancelled });
  await expect.poll(() => relay.account().blobs.size).toBe(blobs);
  await caughtUp(phone);
  expect(phone.messages.filter(({ payload }) => payload.of === cancelled)).toEqual([]);

  fs.appendFileSync(computer.home.path("project/plot.png"), "more");
  expect(await fetchOf(phone, plot)).toMatchObject({ ok: true, result: { changed: true } });
  const unknown = { id: "nothing", version: "1" };
  expect(await fetchOf(phone, unknown)).toMatchObject({ ok: false, error: expect.any(String) });
});

test("a phone gets the thumbnail of a PDF only while the file is within 95 MiB, as it is by now", async () => {
  const limit = 95 * 1024 * 1024;
  const { computer, phone } = await pairedComputer();
  const { home } = computer;
  // The tools tell how many bytes the file that they are given holds; the page counter makes
  // the file one byte longer once asked to, as a file that grows after it was listed.
  home.write("bin/pdftoppm", `#!/bin/sh\nfor a; do [ -f "$a" ] && wc -c < "$a"; done\n`, 0o755);
  home.write(
    "bin/pdfinfo",
    `#!/bin/sh\n[ -e "\${0%/*}/../grow" ] && printf x >> "$1"\necho 'Pages: 2'\n`,
    0o755,
  );
  const report = home.write("project/report.pdf", "%PDF-1.4\n");
  fs.truncateSync(report, limit);
  const chat = new HookSession(home);
  await chat.send("UserPromptSubmit", { prompt: "Write it" });
  await chat.send("Stop", { last_assistant_message: "See report.pdf" });
  const [pdf] = (await phone.deckWhere(({ deck }) => deck[0]?.files?.length === 1)).deck[0]!.files;

  const thumb = { method: "file_thumb", fileId: pdf.id };
  const whole = await phone.request({ ...thumb, version: pdf.version });
  expect(whole).toMatchObject({ ok: true, result: { mime: "image/jpeg" } });
  expect(Buffer.from(whole.result.data, "base64").toString()).toBe(`${limit}\n`);

  // An older version has the file measured again first, which makes it grow.
  home.write("grow", "");
  expect(await phone.request({ ...thumb, version: "1-1" })).toMatchObject({
    ok: false,
    error: "PDF preview thumbnail unavailable.",
  });
  expect(fs.statSync(report).size).toBe(limit + 1);
});
