import { expect, test } from "vitest";
import type { SessionSummary, ThreadPage } from "../../app/web/src/backend/records";
import { ClaudeSession, installClaude } from "./support/claude";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { ScriptedModel } from "./support/model";
import { program } from "./support/programs";
import { spawnProgram } from "./support/run";
import { until } from "./support/wait";

function typeIntoChatList(home: ScratchHome, input: string) {
  return spawnProgram(program("pelko"), ["chats"], { env: home.env, input, encoding: "utf8" });
}

test("a chat of the real Claude Code is followed while it runs, then found and read", async () => {
  const home = new ScratchHome({ CLAUDE_CODE_ENABLE_TODO_TOOLS: "1" });
  const model = await ScriptedModel.start(
    { tool: "TaskCreate", input: { subject: "Count the files", description: "All of them" } },
    { tool: "Bash", input: { command: "ls" } },
    { text: "There is one, about zebras: notes.md" },
  );
  installClaude(home, model);
  home.write("project/notes.md", "");
  const pelko = await Drive.start(home);

  const claude = new ClaudeSession(home);
  claude.say("How many files are here?");
  await pelko.session({ id: claude.id, state: "idle", title: "How many files are here?" });
  await claude.close();
  await until("its end", async () => (await pelko.state()).sessions.length === 0);

  expect(await pelko.call<SessionSummary[]>("search_sessions", { query: "ZEBRAS" })).toMatchObject([
    { id: claude.id, cwd: home.project, live: false, snippet: expect.stringContaining("zebras") },
  ]);
  const page = await pelko.call<ThreadPage>("get_thread", { sessionId: claude.id, ifVersion: "" });
  expect(page.items).toMatchObject([
    { role: "user", text: "How many files are here?" },
    { text: "Tasks", tasks: [{ text: "Count the files", status: "pending" }] },
    { text: "Ran a command", detail: ["Ran ls"] },
    { role: "agent", text: "There is one, about zebras: notes.md" },
  ]);
  expect(page.links?.map(({ label }) => label)).toEqual(["Open the folder", "Open notes.md"]);
  expect(
    await pelko.call("get_thread", { sessionId: claude.id, ifVersion: page.sync?.version }),
  ).toMatchObject({ items: [], sync: { kind: "unchanged" } });

  await pelko.call("edit_project", { edit: { action: "add", folder: home.project, name: "Zoo" } });
  const { groups } = await pelko.call("project_snapshot", { request: { limit: 5 } });
  expect(groups[0]).toMatchObject({ name: "Zoo", sessions: [{ id: claude.id }] });
  expect(await pelko.call("recent_folders")).toEqual([{ name: "project", path: home.project }]);
});

test("a project edit and a follow-up action are taken only by the name of their kind", async () => {
  const home = new ScratchHome();
  home.write("project/notes.md", "");
  const pelko = await Drive.start(home);
  const groups = async () =>
    (await pelko.call<{ groups: unknown[] }>("project_snapshot", { request: { limit: 5 } })).groups;
  const before = await groups();

  await expect(
    pelko.call("edit_project", { edit: { action: 0, folder: home.project, name: "Zoo" } }),
  ).rejects.toThrow("invalid type: integer `0`, expected variant identifier");
  await expect(pelko.call("edit_project", { edit: ["add", home.project, "Zoo"] })).rejects.toThrow(
    "invalid type: sequence",
  );
  for (const action of [["resume"], ["add", "hi", "when_finished"]]) {
    await expect(pelko.call("follow_up", { sessionId: "s", action })).rejects.toThrow(
      "invalid args `action` for command `follow_up`: invalid type: sequence",
    );
  }
  expect(await groups()).toEqual(before);

  await pelko.call("edit_project", { edit: { action: "add", folder: home.project, name: "Zoo" } });
  expect(await groups()).toEqual([
    expect.objectContaining({ name: "Zoo", folder: home.project }),
    ...before,
  ]);
});

test("`pelko chats` archives in the running application, and says when there is none", async () => {
  const home = new ScratchHome();
  expect(typeIntoChatList(home, "")).toMatchObject({
    status: 1,
    stderr: "Open Pelko on this computer first.\n",
  });

  const prompt = { type: "user", uuid: "1", cwd: home.project, message: { content: "Hello" } };
  home.write(".claude/projects/p/past.jsonl", `${JSON.stringify(prompt)}\n`);
  const first = await Drive.start(home);
  await until("the catalog", async () => !(await first.call("sessions_loading")));
  expect(typeIntoChatList(home, "/HELL\na 1\nz\n/nothing like it\nq\n")).toMatchObject({
    status: 0,
    stdout: expect.stringMatching(
      /Chats {3}HELL\n 1 .*Hello {2}Idle.*Chat archived.*No chats here.*Chat restored\.\n\nChats {3}HELL\n 1 .*Hello.*Chats {3}nothing like it\nNo chats here/s,
    ),
  });
  expect(typeIntoChatList(home, "a 1\nq\n")).toMatchObject({
    status: 0,
    stdout: expect.stringMatching(/Hello {2}Idle.*Chat archived.*No chats here/s),
  });
  await first.stop();

  const second = await Drive.start(home);
  expect(await second.call("search_archived", { query: "", limit: 5 })).toMatchObject([
    { id: "past", title: "Hello" },
  ]);
  expect(typeIntoChatList(home, "v\nr 1\nv\n")).toMatchObject({
    status: 0,
    stdout: expect.stringMatching(
      /Archive {3}\n 1 .*Hello.*Chat restored.*Chats {3}\n 1 .*Hello {2}Idle/s,
    ),
  });
});
