import fs from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession } from "./support/hook";
import { drawPicture, filmVideo, writeDocument } from "./support/pictures";
import { until } from "./support/wait";

const permissions = (file: string) => fs.statSync(file).mode & 0o777;

const firstPrompt = (home: ScratchHome) => ({
  type: "user",
  uuid: "1",
  cwd: home.project,
  timestamp: "2025-01-01T00:00:00Z",
  message: { role: "user", content: "Plot it" },
});

test("the files of a turn are measured, and a picture is served by its id after a restart", async () => {
  const home = new ScratchHome();
  home.env.TMPDIR = home.path("tmp");
  fs.mkdirSync(home.path("tmp"));
  home.write("bin/xdg-open", '#!/bin/sh\nprintf %s "$1" > ~/opening; mv ~/opening ~/opened', 0o755);
  const picture = drawPicture(home, "project/plot.png");
  fs.mkdirSync(home.path(".ssh"));
  fs.writeFileSync(home.path(".ssh/key.png"), picture);

  let drive = await Drive.start(home);
  const chat = new HookSession(home);
  await chat.send("UserPromptSubmit", { prompt: "Plot it" });
  filmVideo(home, "project/clip.mp4");
  writeDocument(home, "project/report.pdf");
  const message = "[Plot](plot.png), [key](~/.ssh/key.png), `clip.mp4` and report.pdf";
  await chat.send("Stop", { last_assistant_message: message });
  const { files } = await drive.card((card) => !!card.files);
  expect(files).toMatchObject([
    { name: "plot.png", kind: "image", width: 960, height: 600 },
    { name: "clip.mp4", kind: "video", width: 640, height: 360, durationSec: 3 },
    { name: "report.pdf", kind: "pdf", pages: 2 },
  ]);

  const file = { fileId: files![0]!.id, version: files![0]!.version };
  const thumbnail = await drive.call<Buffer>("reply_thumbnail", file);
  expect(thumbnail.toString("hex", 0, 3)).toBe("ffd8ff");
  await drive.call("open_reply_image", file);
  await until("the viewer", () => home.exists("opened"));
  expect(home.read("opened")).toMatch(/\/tmp\/pelko-open-[0-9a-f]{32}\/plot\.png$/);
  expect(fs.readFileSync(home.read("opened")).equals(picture)).toBe(true);

  // The next run knows the chat's folder from its transcript alone.
  home.write(".claude/projects/project/chat-1.jsonl", `${JSON.stringify(firstPrompt(home))}\n`);
  await drive.stop();
  drive = await Drive.start(home);
  await drive.card((card) => card.files?.[0]?.id === file.fileId);
  expect((await drive.call<Buffer>("reply_image", file)).equals(picture)).toBe(true);

  fs.appendFileSync(home.path("project/plot.png"), "more");
  await expect(drive.call("reply_image", file)).rejects.toThrow("This image has changed.");
});

test("attachments arrive as bytes in a private inbox, within their limits", async () => {
  const home = new ScratchHome();
  const drive = await Drive.start(home);
  const save = (body: Buffer | undefined, mime: string, session = "../chat") =>
    drive.call<string>(
      "save_reply_file",
      {},
      { body, headers: { "x-pelko-session": session, "x-pelko-mime": mime } },
    );

  const largest = Buffer.alloc(10 * 1024 * 1024, "\x00\xff\r\n", "latin1");
  const saved = await save(largest, " IMAGE/JPEG ");
  expect(path.relative(home.data, saved)).toMatch(/^inbox\/chat\/[0-9a-f]{32}\.jpg$/);
  expect(fs.readFileSync(saved).equals(largest)).toBe(true);
  expect([saved, path.dirname(saved)].map(permissions)).toEqual([0o600, 0o700]);

  const small = Buffer.from("a");
  const refusals: [() => Promise<string>, string][] = [
    [() => save(Buffer.concat([largest, small]), "image/png"), "up to 10 MB"],
    [() => save(Buffer.alloc(0), "image/png"), "Choose a nonempty file"],
    [() => save(small, "image/svg+xml"), "Choose an image, PDF or text file."],
    [() => save(small, ""), "Missing attachment details."],
    [() => save(small, "text/plain", "café"), "Missing attachment details."],
    [() => save(undefined, "text/plain"), "Could not read that attachment."],
  ];
  for (const [attempt, error] of refusals) await expect(attempt()).rejects.toThrow(error);
  expect(fs.readdirSync(path.dirname(saved))).toHaveLength(1);
});

test("a start clears attachments older than a week, and what an upload left half done", async () => {
  const home = new ScratchHome();
  const inbox = (...parts: string[]) => path.join(home.data, "inbox", ...parts);
  fs.mkdirSync(inbox("old"), { recursive: true });
  fs.mkdirSync(inbox("recent"), { recursive: true });
  const eightDaysAgo = new Date(Date.now() - 8 * 24 * 3600 * 1000);
  fs.writeFileSync(inbox("old", "picture.png"), "x");
  fs.utimesSync(inbox("old", "picture.png"), eightDaysAgo, eightDaysAgo);
  fs.writeFileSync(inbox("recent", ".part-up-1"), "x");
  fs.writeFileSync(inbox("recent", "notes.txt"), "x");

  await Drive.start(home);
  // The two go one after the other, in either order.
  await until(
    "the clean-up",
    () => !fs.existsSync(inbox("old")) && !fs.existsSync(inbox("recent", ".part-up-1")),
  );
  expect(fs.readdirSync(inbox("recent"))).toEqual(["notes.txt"]);
});
