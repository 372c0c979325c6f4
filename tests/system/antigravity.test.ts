// Chats with Antigravity's command-line tool, played by a stand-in on the protocol's own SDK.

import path from "node:path";
import { expect, test } from "vitest";
import type { DetectedAgent, ThreadPage } from "../../app/web/src/backend/records";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { until } from "./support/wait";

function homeWithTool(): ScratchHome {
  const home = new ScratchHome();
  home.install("agy", path.join(import.meta.dirname, "support/scripted_agy.mjs"));
  return home;
}

/** Gives the chat's id. */
async function startChat(
  app: Drive,
  home: ScratchHome,
  prompt: string,
  choice = {},
): Promise<string> {
  await app.call("new_agent", { agent: "antigravity", cwd: home.project, prompt, ...choice });
  return (await app.session({ agent: "antigravity" })).id;
}

async function thread(app: Drive, sessionId: string): Promise<string[]> {
  const page = await app.call<ThreadPage>("get_thread", { sessionId });
  return page.items.map(({ role, text }) => `${role}: ${text}`);
}

test("a permission is granted, and the chat goes on after a restart", async () => {
  const home = homeWithTool();
  let app = await Drive.start(home);
  const sessionId = await startChat(app, home, "edit the notes");

  const asked = await app.card({ kind: "permission", title: "Edit notes.txt" });
  expect(asked.edits).toMatchObject([{ path: "notes.txt", added: 1, removed: 1 }]);
  expect(await app.call("completions", { sessionId, token: "/rev" })).toMatchObject([
    { name: "review" },
  ]);
  await app.answer(asked, "primary");
  await app.card({ title: "You said yes." });
  expect((await app.session({ state: "finished" })).taskProgress).toEqual({ done: 1, total: 2 });

  await app.stop();
  app = await Drive.start(home);
  expect(await app.call("search_sessions", { query: "the notes" })).toMatchObject([
    { id: sessionId },
  ]);
  await app.answer(await app.card({ title: "You said yes." }), "reply", { note: "thanks" });
  await app.card({ title: "Heard thanks." });
  expect(await thread(app, sessionId)).toEqual([
    "user: edit the notes",
    "activity: Tasks",
    expect.stringMatching(/^activity: /),
    "agent: You said yes.",
    "user: thanks",
    "agent: Heard thanks.",
  ]);
});

test("a form is filled in field by field, and a follow-up waits for the end of the turn", async () => {
  const home = homeWithTool();
  const app = await Drive.start(home);
  const sessionId = await startChat(app, home, "form");

  const size = await app.card({ title: "Which size?" });
  await app.answer(size, "primary", { optionIds: ["o2"] });
  await app.answer(await app.card({ title: "For whom?" }), "primary", { note: "Ada" });
  await app.card({ title: "A large one for Ada." });

  await app.call("send_message", { sessionId, text: "wait", mode: "next_step" });
  const action = { kind: "add", text: "afterwards", timing: "when_finished" };
  await app.call("follow_up", { sessionId, action });
  await app.call("send_message", { sessionId, text: "go on", mode: "next_step" });
  await app.card({ title: "Heard afterwards." });
});

test("an interruption and a stop withdraw the open request", async () => {
  const home = homeWithTool();
  const app = await Drive.start(home);
  const sessionId = await startChat(app, home, "edit");

  await app.card({ kind: "permission" });
  await app.call("send_message", { sessionId, text: "form instead", mode: "interrupt" });
  await app.card({ title: "Which size?" });
  expect((await app.state()).deck).toHaveLength(1);

  await app.call("stop_session", { sessionId });
  await app.session({ state: "idle" });
  expect((await app.state()).deck).toEqual([]);
});

test("the tool's models are offered, and a choice holds for every turn", async () => {
  const home = homeWithTool();
  const app = await Drive.start(home);
  expect(await app.call("antigravity_tools")).toEqual({ cli: "ready", pluginConnected: false });
  const model = "agy-cli:model:beta";
  const detected = await until("the tool's models", async () =>
    (await app.call<DetectedAgent[]>("detect_agents")).find(({ options }) =>
      options?.models.some(({ id }) => id === model),
    ),
  );
  expect(detected).toMatchObject({ connected: true, hint: "CLI ready for new chats." });

  const sessionId = await startChat(app, home, "settings", {
    model,
    effort: "high",
    permission: "plan",
  });
  const first = await app.card({ title: "Running beta high plan." });
  await app.call("send_message", { sessionId, text: "settings", mode: "next_step" });
  await app.card(({ id, title }) => id !== first.id && title === first.title);
});

test("the set-up opens in a terminal, or says that it cannot", async () => {
  const home = new ScratchHome();
  home.env.PELKO_SHELL_PATH = home.path("bin");
  const app = await Drive.start(home);
  await expect(app.call("open_antigravity_setup")).rejects.toThrow("The terminal could not open.");
  // A terminal that runs only on Wayland ends at once on X11, and has not opened either.
  home.write("bin/x-terminal-emulator", "#!/bin/sh\necho 'no compositor' >&2\nexit 1\n", 0o755);
  await expect(app.call("open_antigravity_setup")).rejects.toThrow("The terminal could not open.");

  home.write("bin/x-terminal-emulator", `#!/bin/sh\necho "$@" > "$HOME/opened"`, 0o755);
  await app.call("open_antigravity_setup");
  await until(
    "the terminal",
    () => home.exists("opened") && home.read("opened").includes("pelko-antigravity.command"),
  );
  expect(home.read(".pelko/pelko-antigravity.command")).toMatch(
    /' --host-cli agent antigravity\n$/,
  );
});
