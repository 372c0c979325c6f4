import http from "node:http";
import type { AddressInfo } from "node:net";
import { expect, test } from "vitest";
import { HookSession } from "../support/hook";
import { pairedComputer } from "../support/remote/computer";

test("a phone asks for the pictures beside a card's links, and nothing private is fetched", async () => {
  const visits: string[] = [];
  const server = http.createServer((request, response) => {
    visits.push(request.url ?? "");
    response.end("<html><head><title>Local</title></head></html>");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  try {
    const { computer, phone } = await pairedComputer();
    const chat = new HookSession(computer.home);
    await chat.send("UserPromptSubmit", { prompt: "Where are the docs?" });
    const links = [
      `http://127.0.0.1:${port}/page`,
      `https://127.0.0.1:${port}/page`,
      `https://localhost:${port}/page`,
      "https://example.org/login",
      "https://example.org/docs?page=2",
    ];
    await chat.send("Stop", {
      last_assistant_message: links.map((link, i) => `[Link ${i}](${link})`).join(" and "),
    });
    const card = (await phone.deckWhere(({ deck }) => (deck[0]?.webLinks?.length ?? 0) > 0))
      .deck[0]!;
    const asked = [...links, "https://example.org/not-on-the-card"];
    for (const url of asked) {
      const reply = await phone.request({ method: "link_preview", cardId: card.id, url });
      expect(reply, url).toMatchObject({ ok: true, id: expect.stringMatching(/^[0-9a-f]{24}$/) });
      expect(reply.result, url).toEqual({ kind: "link_preview", thumbnail: false });
      expect(reply.error, url).toBeUndefined();
    }
    expect(visits).toEqual([]);
  } finally {
    server.close();
  }
});
