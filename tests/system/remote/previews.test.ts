import { spawnSync } from "node:child_process";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { expect, test } from "vitest";
import type { User } from "../support/drive";
import type { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { Orphan } from "../support/orphan";
import { until } from "../support/wait";
import { pairedComputer } from "../support/remote/computer";
import type { Phone } from "../support/remote/phone";
import { PreviewSession, previewFrameKinds } from "../support/remote/preview";

// A checkout of the superuser's is never a project, so a test run as root runs Pelko as nobody.
const user: User | undefined = process.getuid?.() === 0 ? { uid: 65534, gid: 65534 } : undefined;

const unreachable =
  "Couldn’t reach this site. Start the HTTP development server in this project or Git " +
  "repository. Docker ports aren’t supported.";

const bigBytes = 3 * 1024 * 1024;

// Answers with what it was asked, the body of a POST, or three MiB of numbered bytes.
const devServer = `
  const http = require("node:http");
  const big = Buffer.alloc(${bigBytes}).map((_, i) => (i * 7 + (i >> 16)) & 255);
  http.createServer((request, response) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => {
      const body = request.url === "/big" ? big : request.method === "POST"
        ? Buffer.concat(parts) : Buffer.from(request.method + " " + request.url);
      response.writeHead(200, { "Content-Length": body.length, "X-Served-By": "project" });
      response.end(body);
    });
  }).listen(Number(process.argv[1] ?? 0), "127.0.0.1", function () {
    console.log(this.address().port);
  });`;

async function startDevServer(home: ScratchHome, port = 0) {
  const server = new Orphan(process.execPath, ["-e", devServer, String(port)], {
    env: home.env,
    cwd: home.project,
    ...user,
  });
  return { server, port: Number(await server.firstLine()) };
}

function gitInit(home: ScratchHome) {
  const env = { PATH: "/usr/bin:/bin", HOME: home.root, GIT_CONFIG_NOSYSTEM: "1" };
  const ran = spawnSync("/usr/bin/git", ["init", "-q"], { cwd: home.project, env, ...user });
  expect(ran.status, String(ran.stderr)).toBe(0);
}

test("a phone opens the page of a development server in the chat's project, and only there", async () => {
  const { computer, phone } = await pairedComputer({}, { user });
  gitInit(computer.home);
  const { server, port } = await startDevServer(computer.home);
  const page = `http://127.0.0.1:${port}/page`;
  const said = `The site runs at [the page](${page}).`;
  const transcript = computer.home.write(
    ".claude/projects/project/chat-1.jsonl",
    [
      { type: "user", uuid: "1", message: { role: "user", content: "Start the site" } },
      {
        type: "assistant",
        uuid: "2",
        parentUuid: "1",
        message: { role: "assistant", content: [{ type: "text", text: said }] },
      },
    ]
      .map((line) =>
        JSON.stringify({ cwd: computer.home.project, timestamp: "2025-01-01T00:00:00Z", ...line }),
      )
      .join("\n") + "\n",
  );
  await new HookSession(computer.home, "chat-1", { user }).send("Stop", {
    last_assistant_message: said,
    transcript_path: transcript,
  });
  const card = (await phone.deckWhere(({ deck }) => deck[0]?.webLinks?.length)).deck[0]!;

  const preview = await PreviewSession.start(phone, { url: page, cardId: card.id });
  if (typeof preview === "string") throw new Error(preview);
  expect(preview.id).toMatch(/^[0-9a-f]{32}$/);

  const got = await preview.fetch("/page?q=1", { port });
  expect(got).toMatchObject({ status: 200, headers: { "x-served-by": "project" } });
  expect("body" in got && String(got.body)).toBe("GET /page?q=1");

  // Bodies larger than one frame cross both ways intact, several connections at once.
  const upload = Buffer.from(Buffer.alloc(200 * 1024).map((_, i) => (i * 13) & 255));
  const [echoed, big] = await Promise.all([
    preview.fetch("/echo", { method: "POST", body: upload, port }),
    preview.fetch("/big", { port }),
  ]);
  expect("body" in echoed && echoed.body.equals(upload)).toBe(true);
  expect("body" in big && big.body.length).toBe(bigBytes);
  expect("body" in big && big.body.every((byte, i) => byte === ((i * 7 + (i >> 16)) & 255))).toBe(
    true,
  );

  // A link among the chat's recent items opens too, each time in a preview that takes the place
  // of the one before; the item named must be the agent's that holds it.
  const fromChat = async (where: object) => {
    const preview = await PreviewSession.start(phone, { url: page, sessionId: "chat-1", ...where });
    if (typeof preview === "string") throw new Error(preview);
    return { preview, got: await preview.fetch("/", { port }) };
  };
  expect((await fromChat({ messageId: "1-0" })).got).toMatchObject({ reset: 410 });
  expect((await fromChat({})).got).toMatchObject({ status: 200 });
  const { preview: latest, got: fromItem } = await fromChat({ messageId: "2-0" });
  expect(fromItem).toMatchObject({ status: 200 });

  // Each connection finds the server anew: one in another folder on the same port is refused.
  await server.kill();
  const stranger = http.createServer((_, response) => response.end("not the project"));
  // The killed server's sockets may take a moment to go.
  await until(
    "the port to be free",
    () =>
      new Promise<boolean>((resolve) => {
        stranger.once("error", () => resolve(false));
        stranger.listen(port, "127.0.0.1", () => resolve(true));
      }),
  );
  try {
    expect(await latest.fetch("/page", { port })).toEqual({ reset: 502, text: unreachable });
  } finally {
    stranger.close();
  }
});

test("a preview opens nothing for a link that is gone, or for a server outside the project", async () => {
  const { computer, phone, relay, id } = await pairedComputer({}, { user });
  const elsewhere = http.createServer((_, response) => response.end("elsewhere"));
  await new Promise<void>((resolve) => elsewhere.listen(0, "127.0.0.1", resolve));
  const { port } = elsewhere.address() as AddressInfo;
  try {
    const link = `http://127.0.0.1:${port}/app`;
    await computer.finishTurn(`See [the app](${link}).`);
    const card = (await phone.deckWhere(({ deck }) => deck[0]?.webLinks?.length)).deck[0]!;
    const refusalOf = async (url: string) => {
      const preview = await PreviewSession.start(phone, { url, cardId: card.id });
      if (typeof preview === "string") throw new Error(preview);
      return preview.fetch("/", { port });
    };

    const gone = "This link is no longer available. Refresh the card or conversation.";
    expect(await refusalOf(`http://127.0.0.1:${port}/other`)).toEqual({ reset: 410, text: gone });
    // The chat's folder is no checkout yet; once it is, the server must also work inside it.
    expect(await refusalOf(link)).toEqual({ reset: 502, text: unreachable });
    gitInit(computer.home);
    expect(await refusalOf(link)).toEqual({ reset: 502, text: unreachable });

    // A request that waited at the relay comes from a phone that may have moved on.
    relay.faults.holdFor = [id];
    const waited = PreviewSession.start(phone, { url: link, cardId: card.id });
    await until("the request to wait", () => relay.account().queue.some(({ to }) => to === id));
    relay.advanceClock(10_000);
    relay.heal();
    expect(await waited).toBe("Reconnect to this computer to open the preview.");
  } finally {
    elsewhere.close();
  }
});

test("four phones may have a preview at once, and one that ends its own makes room", async () => {
  const { computer, phone } = await pairedComputer({}, { user });
  const phones = [phone];
  while (phones.length < 5) phones.push(await computer.pairPhone());
  const link = "http://127.0.0.1:4000/app";
  await computer.finishTurn(`See [the app](${link}).`);
  const card = (await phone.deckWhere(({ deck }) => deck[0]?.webLinks?.length)).deck[0]!;
  const start = (each: Phone) => PreviewSession.start(each, { url: link, cardId: card.id });

  const previews = [];
  for (const each of phones.slice(0, 4)) previews.push(await start(each));
  expect(previews.every((preview) => preview instanceof PreviewSession)).toBe(true);
  const tooMany = "Too many previews. Please try again in a moment.";
  expect(await start(phones[4]!)).toBe(tooMany);
  // A phone's new preview takes the place of its old one.
  const again = await start(phones[0]!);
  expect(again).toBeInstanceOf(PreviewSession);

  (again as PreviewSession).send(previewFrameKinds.end, 0);
  const fifth = await until("room for the fifth phone", async () => {
    const preview = await start(phones[4]!);
    return typeof preview !== "string" && preview;
  });
  expect(fifth).toBeInstanceOf(PreviewSession);
});
