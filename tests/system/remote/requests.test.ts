import { randomBytes } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, expect, test } from "vitest";
import { HookSession } from "../support/hook";
import { caughtUp, pairedComputer } from "../support/remote/computer";
import { randomHex } from "../support/remote/crypto";
import type { Phone } from "../support/remote/phone";
import { until } from "../support/wait";

/** The result of a request that has to succeed. */
async function served(phone: Phone, body: { method: string; [member: string]: unknown }) {
  const reply = await phone.request(body);
  expect(reply, JSON.stringify(reply)).toMatchObject({ ok: true });
  return reply.result;
}

describe("requests from a phone", () => {
  test("a phone reads and finds chats, and browses folders and projects", async () => {
    const { computer, phone } = await pairedComputer();
    const chat = new HookSession(computer.home, "chat-1");
    await chat.send("UserPromptSubmit", { prompt: "Count the zebras" });
    await computer.finishTurn("There are three zebras.");

    const { page } = await served(phone, { method: "thread_page", sessionId: "chat-1", limit: 0 });
    expect(page.items.length).toBeLessThanOrEqual(1);
    const newest = { method: "thread_page", sessionId: "chat-1", ifVersion: "" };
    const full = (await served(phone, newest)).page;
    expect(full.sync).toMatchObject({ version: expect.any(String) });
    const again = await served(phone, { ...newest, ifVersion: full.sync.version });
    expect(again.page).toMatchObject({ items: [], sync: { kind: "unchanged" } });
    await chat.send("PreToolUse", { tool_name: "Read" });
    expect((await phone.next("thread_changed")).payload.sessionId).toBe("chat-1");
    const preview = await served(phone, { method: "thread_preview", sessionId: "chat-1" });
    expect(preview).toMatchObject({ kind: "thread_page", page: { items: expect.any(Array) } });
    expect(preview.page.before).toBeUndefined();
    const found = await served(phone, { method: "search_sessions", query: "", limit: 1000 });
    expect(found).toMatchObject({ kind: "search_sessions", membership: expect.any(String) });
    expect(found.sessions.map(({ id }: { id: string }) => id)).toContain("chat-1");
    expect(
      await served(phone, { method: "completions", sessionId: "chat-1", token: "/" }),
    ).toMatchObject({ items: expect.any(Array) });

    fs.mkdirSync(computer.home.path("zoo"), { recursive: true });
    const { listing } = await served(phone, { method: "list_folders" });
    expect(listing.folders.map(({ name }: { name: string }) => name)).toContain("zoo");
    expect((await phone.request({ method: "list_folders", path: "/etc" })).ok).toBe(false);

    const edit = { action: "add", folder: computer.home.project, name: "Zoo" };
    expect(await served(phone, { method: "edit_project", edit })).toEqual({
      kind: "edit_project",
    });
    const { snapshot } = await served(phone, {
      method: "project_snapshot",
      request: { query: "", limit: 250 },
    });
    expect(snapshot.groups).toContainEqual(
      expect.objectContaining({
        name: "Zoo",
        sessions: [expect.objectContaining({ id: "chat-1" })],
      }),
    );
  });

  test("a phone is told about the agents, starts a chat, and is told why what it asks fails", async () => {
    const { computer, phone } = await pairedComputer();
    const info = await served(phone, { method: "machine_info", versionedModels: false });
    expect(info).toMatchObject({ archive: true, agents: expect.any(Array) });
    expect(JSON.stringify(info.agents)).not.toMatch(/"(ultra|persistent)"/);

    expect(await served(phone, { method: "list_routines" })).toEqual({
      kind: "list_routines",
      routines: [],
      found: [],
    });
    const archive = { method: "set_archived", sessionId: "nobody", archived: true };
    expect(await phone.request(archive)).toMatchObject({
      ok: false,
      error: "Chat unavailable. Refresh and try again.",
    });
    for (const body of [
      { method: "send_message", sessionId: "nobody", text: "Hello" },
      { method: "stop_session", sessionId: "nobody" },
      {
        method: "follow_up",
        sessionId: "nobody",
        action: { kind: "remove", id: "x", revision: 1 },
      },
    ]) {
      const reply = await phone.request(body);
      expect(reply, body.method).toMatchObject({ ok: false, error: expect.any(String) });
      expect(reply.error).not.toBe("Update Pelko on your computer to use this.");
    }

    computer.home.install("agy", path.join(import.meta.dirname, "../support/scripted_agy.mjs"));
    const { sessionId } = await served(phone, {
      method: "new_agent",
      agent: "antigravity",
      folder: computer.home.project,
      prompt: "Say hello",
    });
    await phone.deckWhere(({ sessions }) => sessions.some(({ id }) => id === sessionId));
  });

  test("a phone's payload or request that gives its kind by number or by place is not read", async () => {
    const { computer, phone } = await pairedComputer();
    const { machineId } = phone;
    const numbered = (from: string, to: string) => ({
      text: (inner: string) => inner.replace(from, to),
    });
    const edit = { action: "add", folder: computer.home.project, name: "Zoo" };
    const request = (body: unknown) => ({ type: "request", id: randomHex(16), machineId, body });
    await phone.send(
      machineId,
      { type: "hello", name: "n" },
      numbered('"type":"hello"', '"type":0'),
    );
    await phone.send(
      machineId,
      request({ method: "send_message", sessionId: "s", text: "hi" }),
      numbered('"method":"send_message"', '"method":3'),
    );
    await phone.send(
      machineId,
      request({ method: "edit_project", edit }),
      numbered('"action":"add"', '"action":0'),
    );
    await phone.send(machineId, request(["edit_project", edit]));
    await phone.send(
      machineId,
      request({ method: "follow_up", sessionId: "s", action: ["resume"] }),
    );

    const unread = () =>
      computer.pelko.stderr.split("could not be read: invalid type: ").length - 1;
    await until("the five in the log", () => unread() === 5);
    expect(computer.pelko.stderr).toContain("could not be read: invalid type: integer `0`");
    expect(computer.pelko.stderr).toContain("could not be read: invalid type: integer `3`");
    expect(computer.pelko.stderr).toContain("could not be read: invalid type: sequence");
    const { snapshot } = await served(phone, {
      method: "project_snapshot",
      request: { query: "", limit: 250 },
    });
    expect(snapshot.groups).not.toContainEqual(expect.objectContaining({ name: "Zoo" }));
  });

  test("a phone that asks for the agents' usage is answered once they tell, and meanwhile served", async () => {
    const { computer, phone } = await pairedComputer();
    const report = {
      type: "assistant",
      usage_report: {
        rate_limits: { limits: [{ kind: "session", percent: 25, resets_at: null }] },
      },
    };
    // A Claude Code that tells its usage only once the test lets it.
    computer.home.write(
      "bin/claude",
      `#!/bin/sh
      [ "$1" = --version ] && echo '2.1.400 (Claude Code)' && exit
      while [ ! -e "\${0%/*}/../tell" ]; do sleep 0.05; done
      echo '${JSON.stringify(report)}'`,
      0o755,
    );
    await computer.call("connect", { agents: ["claude"] });
    // Read once first, so that on a slow machine the deck asked for meanwhile comes well within
    // the time that an agent has to tell.
    await served(phone, { method: "deck" });

    const asked = await phone.ask({ method: "agent_usage" });
    expect(await served(phone, { method: "deck" })).toMatchObject({ kind: "deck" });
    expect(phone.messages.filter(({ payload }) => payload.of === asked)).toEqual([]);
    computer.home.write("tell", "");
    const { payload } = await phone.next("reply", (reply) => reply.of === asked);
    expect(payload).toMatchObject({
      ok: true,
      result: { kind: "agent_usage", rows: [{ agent: "claude", windows: [{ usedPercent: 25 }] }] },
    });
  });

  test("a phone makes, lists and switches routines, but runs none from a cut prompt", async () => {
    const { computer, phone } = await pairedComputer();
    fs.writeFileSync(computer.home.path("notes.txt"), "");
    const input = {
      name: "Nightly",
      prompt: "Check the build",
      agent: "claude",
      folder: "~",
      schedule: { kind: "daily", at: "03:00" },
      enabled: true,
      brief: true,
      recap: false,
    };
    for (const [folder, error] of [
      ["~/missing", "That folder does not exist on this computer."],
      ["~/notes.txt", "That path is not a folder."],
    ]) {
      const refused = await phone.request({
        method: "create_routine",
        input: { ...input, folder },
      });
      expect(refused, folder).toMatchObject({ ok: false, error });
    }
    // A schedule names its kind. A phone's request that does not is dropped unread, as any
    // request that cannot be read; this computer's page is told why.
    const unnamed = [{ kind: 0, at: "03:00" }, { kind: 3, every: 2 }, [0, "03:00"]];
    const asked: string[] = [];
    for (const schedule of unnamed) {
      asked.push(await phone.ask({ method: "create_routine", input: { ...input, schedule } }));
      const routine = { ...input, folder: computer.home.project, schedule };
      expect(await computer.refusal("create_routine", { routine })).toMatch(
        /^invalid args `routine` for command `create_routine`: invalid type: (integer `[03]`, expected variant identifier|sequence, expected internally tagged enum Schedule)$/,
      );
    }
    await caughtUp(phone);
    expect(phone.messages.filter(({ payload }) => asked.includes(payload.of))).toEqual([]);
    expect(computer.home.read(".pelko/routines.json")).toBe("[]");
    const { routine } = await served(phone, { method: "create_routine", input });
    expect(routine).toMatchObject({ name: "Nightly", folder: computer.home.path("") });
    const listed = await served(phone, { method: "list_routines" });
    expect(listed.routines).toEqual([routine]);

    const switched = await served(phone, {
      method: "set_routine_enabled",
      id: routine.id,
      enabled: false,
    });
    expect(switched.routines).toMatchObject([{ id: routine.id, enabled: false }]);
    const cut = { ...switched.routines[0], prompt: "Check\n\n\u2026 continues on your Mac" };
    const cutPrompt = {
      ok: false,
      error: "The full prompt didn\u2019t fit on your phone. Open this routine on your computer.",
    };
    expect(await phone.request({ method: "run_routine", expected: cut })).toMatchObject(cutPrompt);
    const renamed = { ...input, name: "Weekly" };
    expect(
      await phone.request({ method: "update_routine", expected: cut, input: renamed }),
    ).toMatchObject(cutPrompt);
    const update = { method: "update_routine", expected: switched.routines[0], input: renamed };
    expect(await served(phone, update)).toEqual({ kind: "update_routine" });
    expect((await served(phone, { method: "list_routines" })).routines).toMatchObject([
      { id: routine.id, name: "Weekly" },
    ]);
    expect(await phone.request(update), "the routine has changed since").toMatchObject({
      ok: false,
    });
  });

  test("a phone gets the routines whole while both lists take at most 139,840 bytes", async () => {
    const { computer, phone } = await pairedComputer();
    const input = {
      name: "Nightly",
      prompt: "p",
      agent: "claude",
      folder: computer.home.project,
      schedule: { kind: "daily", at: "03:00" },
      enabled: true,
      brief: false,
      recap: false,
    };
    const { id } = await computer.call("create_routine", { routine: input });
    // Measured as the phone's reply carries them: one array of the two lists.
    const size = async () => {
      const lists = [await computer.call("list_routines"), await computer.call("found_routines")];
      return Buffer.byteLength(JSON.stringify(lists));
    };
    let prompt = input.prompt;
    for (const budget of [139_800, 139_840, 139_841]) {
      prompt = "p".repeat(prompt.length + budget - (await size()));
      await computer.call("update_routine", { id, routine: { ...input, prompt } });
      expect(await size()).toBe(budget);
      const listed = await served(phone, { method: "list_routines" });
      if (budget <= 139_840) {
        expect(listed.routines, `${budget}`).toMatchObject([{ id, prompt }]);
      } else {
        const [cut] = listed.routines;
        expect(cut.prompt).toMatch(/^p+\n\n\u2026 continues on your Mac$/);
        expect(cut.prompt.length).toBeLessThan(prompt.length);
      }
    }
  });

  test("a phone sends a 10 MiB file, and one that goes wrong leaves nothing", async () => {
    const { computer, phone } = await pairedComputer();
    const piece = 128 * 1024;
    const bytes = randomBytes(10 * 1024 * 1024);
    const chunks = bytes.length / piece;
    const start = { method: "upload_start", sessionId: "chat/1", mime: "text/csv", chunks };
    const { uploadId } = await served(phone, { ...start, size: bytes.length });
    for (let index = 0; index < chunks; index++) {
      const data = bytes.subarray(index * piece, (index + 1) * piece).toString("base64");
      await served(phone, { method: "upload_chunk", uploadId, index, data });
    }
    const { path } = await served(phone, { method: "upload_finish", uploadId });
    expect(path).toMatch(new RegExp(`^${computer.home.data}/inbox/chat1/[0-9a-f]{32}\\.csv$`));
    expect(fs.readFileSync(path).equals(bytes)).toBe(true);

    const small = await served(phone, { ...start, size: piece + 1, chunks: 2 });
    const late = { method: "upload_chunk", uploadId: small.uploadId, index: 1, data: "eA==" };
    expect(await phone.request(late)).toMatchObject({
      ok: false,
      error: "Upload piece arrived out of order.",
    });
    const huge = { ...start, size: 10 * 1024 * 1024 + 1, chunks: 81 };
    expect((await phone.request(huge)).error).toBe("File is larger than the 10 MB limit.");
    const cancelled = await served(phone, { ...start, size: 3, chunks: 1 });
    await served(phone, { method: "upload_abort", uploadId: cancelled.uploadId });
    expect(fs.readdirSync(`${computer.home.data}/inbox/chat1`)).toEqual([path.split("/").at(-1)]);
  });
});
