import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { describe, expect, onTestFinished, test } from "vitest";
import type { AppState } from "../../app/web/src/backend/records";
import { ClaudeSession, installClaude } from "./support/claude";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { ScriptedModel } from "./support/model";
import { Orphan } from "./support/orphan";
import { program } from "./support/programs";
import { Stranger, strangerMissing } from "./support/stranger";

const touch = (file: string) => ({ tool: "Bash", input: { command: `touch ${file}` } });
const loginItem = ".config/autostart/app.pelko.Pelko.login.desktop";

async function withClaude() {
  const home = new ScratchHome();
  const model = await ScriptedModel.start(touch("made"), { text: "Made it." });
  installClaude(home, model);
  return home;
}

/** A session that asks to run a command, is allowed to, and ends its turn in a card. */
async function runsThroughPelko(home: ScratchHome, pelko: Drive) {
  const claude = new ClaudeSession(home);
  claude.say("Make a file");
  await pelko.answer(await pelko.card({ kind: "permission", sessionId: claude.id }), "primary");
  await pelko.card({ kind: "finished", sessionId: claude.id });
  expect(home.exists("project/made")).toBe(true);
}

/** A copy of the hook program in a folder of the home. */
function hookProgramIn(home: ScratchHome, folder: string): string {
  fs.mkdirSync(home.path(folder));
  const copy = home.path(folder, "pelko-hook");
  fs.copyFileSync(program("pelko-hook"), copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

describe("setting up the real Claude Code", () => {
  test("the set-up cards connect it and open Pelko at login", async () => {
    const home = await withClaude();
    const pelko = await Drive.start(home);
    let state: AppState = await pelko.call("begin_setup", { destination: "mac" });
    const connect = state.deck[0]!;
    expect(connect).toMatchObject({ id: "setup-connect", kind: "setup", multi: true });
    expect(connect.options).toContainEqual(
      expect.objectContaining({ id: "claude", label: "Claude Code", suggested: true }),
    );
    expect(state.deck.map(({ id }) => id)).toContain("setup-close");
    expect(state.deck.map(({ id }) => id)).not.toContain("setup-phone");

    state = await pelko.answer(connect, "primary", { optionIds: ["claude"] });
    for (let card = state.deck[0]; card?.kind === "setup"; card = state.deck[0]) {
      const optionIds = card.id === "setup-close" ? ["launchAtLogin"] : undefined;
      state = await pelko.answer(card, "primary", { optionIds });
    }
    await expect
      .poll(async () => (await pelko.state()).settings)
      .toMatchObject({ setupDone: true, launchAtLogin: true, edgeTab: false });
    expect((await pelko.state()).deck).toEqual([]);
    expect(home.read(".claude/settings.json")).toContain("pelko-hook");
    expect(home.read(loginItem)).toMatch(/pelko-drive" --login\n/);

    await runsThroughPelko(home, pelko);
  });

  test("after Pelko has moved, its hook entries and login item follow it, once", async () => {
    const home = await withClaude();
    home.env.PELKO_HOOK_BIN = hookProgramIn(home, "old");
    const before = await Drive.start(home);
    await before.call("connect", { agents: ["claude", "codex"] });
    expect(await before.call("hooks_updated")).toEqual([]);
    await before.stop();

    fs.rmSync(home.path("old"), { recursive: true });
    home.env.PELKO_HOOK_BIN = hookProgramIn(home, "new");
    home.write(
      loginItem,
      '[Desktop Entry]\nType=Application\nName=Pelko\nExec="/old/pelko" --login\n',
    );
    const moved = await Drive.start(home);
    expect(await moved.call("hooks_updated")).toEqual(["Claude Code", "Codex"]);
    for (const settings of [".claude/settings.json", ".codex/hooks.json"]) {
      expect(home.read(settings)).toContain(home.path("new/pelko-hook"));
      expect(home.read(settings)).not.toContain(home.path("old"));
    }
    expect(home.read(loginItem)).toMatch(/pelko-drive" --login\n/);
    await runsThroughPelko(home, moved);
    await moved.stop();

    const again = await Drive.start(home);
    expect(await again.call("hooks_updated")).toEqual([]);
  });
});

describe("a home whose name is not UTF-8", () => {
  test("holds Pelko's data and the agents' hooks, which reach Pelko from there", async () => {
    const home = new ScratchHome();
    const named = Buffer.concat([Buffer.from(`${home.root}/`), Buffer.from([0xff])]);
    const inHome = (...names: string[]) =>
      Buffer.concat([named, Buffer.from(names.map((name) => `/${name}`).join(""))]);
    // As another user where one can be made, as no user can write to the root folder, where Pelko
    // would otherwise have gone for its data.
    const user = strangerMissing() === undefined ? Stranger.create() : undefined;
    if (user) home.handTo(user);
    fs.mkdirSync(named);
    if (user) fs.chownSync(named, user.uid, user.gid);
    // What removes the home reads the names in it as UTF-8.
    onTestFinished(() => {
      execFileSync("/bin/sh", ["-c", `rm -rf -- "$0/$(printf '\\377')"`, home.root]);
    });
    const pelko = await Drive.start(home, { homeName: "\\377", user });
    expect(fs.readdirSync(inHome(".pelko"))).toContain("pelko.sock");

    // Codex names its hooks' file in its settings, which are UTF-8 text.
    await expect(pelko.call("connect", { agents: ["codex"] })).rejects.toThrow(
      `Codex's folder ${home.root}/\uFFFD/.codex has a path that is not all UTF-8, which Codex's ` +
        "config.toml cannot hold. Give the folders on that path names that are UTF-8, then " +
        "connect again.",
    );
    expect(fs.existsSync(inHome(".codex", "hooks.json"))).toBe(false);
    await pelko.call("connect", { agents: ["claude"] });
    const settings = JSON.parse(fs.readFileSync(inHome(".claude", "settings.json"), "utf8"));
    const [entry] = settings.hooks.PermissionRequest;
    // The hook runs as Claude Code runs it, with the same HOME.
    const hook = new Orphan(
      "/bin/sh",
      ["-c", `HOME="$HOME/$(printf '\\377')"; export HOME; ${entry.hooks[0].command}`],
      { env: home.env, uid: user?.uid, gid: user?.gid },
    );
    hook.stdin.end(
      JSON.stringify({
        session_id: "chat-1",
        cwd: home.project,
        hook_event_name: "PermissionRequest",
        tool_name: "Bash",
        tool_input: { command: "ls" },
      }),
    );
    expect(await pelko.card({ kind: "permission" })).toMatchObject({ detail: { text: "ls" } });
    await hook.kill();
  });
});

describe("the usage of the agents", () => {
  test("is read once for requests that come together, from every connected Claude account", async () => {
    const home = new ScratchHome();
    const resetsAt = Math.floor(Date.now() / 1000) + 3600;
    const limits = [
      { kind: "session", percent: 25, resets_at: new Date(resetsAt * 1000).toISOString() },
      {
        kind: "weekly_scoped",
        percent: 60,
        resets_at: null,
        scope: { model: { display_name: "Opus" } },
      },
    ];
    const report = { type: "assistant", usage_report: { rate_limits: { limits } } };
    // A Claude Code that takes its time to tell its usage, as the real one does.
    home.write(
      "bin/claude",
      `#!/bin/sh
      [ "$1" = --version ] && echo '2.1.400 (Claude Code)' && exit
      echo run >>"\${0%/*}/../usage-runs"
      sleep 1
      echo '${JSON.stringify(report)}'`,
      0o755,
    );
    const pelko = await Drive.start(home);
    expect(await pelko.call("agent_usage")).toEqual([]);
    await pelko.call("connect", { agents: ["claude"] });

    const [first, second] = await Promise.all([
      pelko.call("agent_usage"),
      pelko.call("agent_usage"),
    ]);
    expect(first).toEqual([
      {
        agent: "claude",
        label: "Terminal sign-in",
        status: "reported",
        windows: [{ minutes: 300, usedPercent: 25, resetsAt, observedAt: expect.any(Number) }],
      },
      {
        agent: "claude",
        label: "Terminal sign-in · Opus",
        status: "reported",
        windows: [
          { minutes: 10080, usedPercent: 60, resetsAt: null, observedAt: expect.any(Number) },
        ],
      },
    ]);
    expect(second).toEqual(first);
    expect(home.read("usage-runs")).toBe("run\n");
  });
});
