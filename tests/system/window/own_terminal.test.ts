import { expect, test } from "vitest";
import { ClaudeTerminal, homeWithClaude } from "../support/claude";
import { desktops, edgeTabPicture, openOn, shoot } from "../support/desktops";
import { Terminal } from "../support/terminal";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** The colours of a chat that needs the user, and of one at work. */
const [needsYou, working] = ["#f5b544", "#6ea8ff"];

test("a Claude Code chat that asks in its own terminal, where Pelko holds no card for it, says so on the deck and the chat, whose command has not run", async () => {
  const { home } = await homeWithClaude(
    { tool: "Bash", input: { command: "touch made" } },
    { text: "Made it." },
  );
  skipFirstRun(home);
  const window = await AppWindow.open(home);

  // Pelko's hooks are not in its settings, so its dialog alone asks.
  const claude = new Terminal([home.path("bin/claude"), "--permission-mode", "default"], {
    env: home.env,
    cwd: home.project,
  });
  // Keys typed before it reads them are lost.
  await claude.shows(/mode on|for shortcuts/);
  await claude.submit("Make a file");
  await claude.shows("Do you want to proceed?");

  const waits = /Claude Code (in \S+ )?waits for you in its own terminal\./;
  await window.waitForText(waits);
  expect(await window.text()).not.toContain("All clear.");
  const { sessions } = await window.invoke("get_state");
  const chat = sessions.find((session: { waitsIn?: string }) => session.waitsIn === "terminal");
  await window.run((id) => void (location.hash = `#/thread/${id}`), chat.id);
  await window.waitForText("Claude Code is waiting for you in its own terminal.");
  await window.waitForText("Wants to run a command");
  expect(await window.text()).not.toContain("Ran a command");

  // Allowed there, the command runs, and the chat no longer waits. A key that comes while the
  // dialog is still being set up is lost, so it is pressed again a while later.
  let pressedAt = 0;
  await until("the dialog to take the answer", async () => {
    if (!claude.screen.includes("Do you want to proceed?")) return true;
    if (Date.now() - pressedAt > 1000) {
      pressedAt = Date.now();
      await claude.type("1");
    }
    return false;
  });
  await claude.shows("Made it.");
  await until("the file", () => home.exists("project/made"));
  await window.waitForText("Ran a command");
  await window.waitForNoText("Claude Code is waiting for you in its own terminal.");
  await window.run(() => void (location.hash = "#/"));
  await window.waitForText("All clear.");
});

test.for(desktops)(
  "on %s a Claude Code chat that Pelko's hooks follow, stopped at a dialog of its own in its terminal, waits there on every surface",
  async (desktop, context) => {
    const { home } = await homeWithClaude(
      { tool: "Bash", input: { command: "git push --tags" } },
      { text: "Pushed." },
    );
    skipFirstRun(home, { edgeTab: true });
    const window = await openOn(context, desktop, home);
    await window.invoke("connect", { agents: ["claude"] });

    // Auto mode cannot check the call against a model of its own making, so it asks in its
    // terminal, and no permission request reaches the hooks.
    const claude = new ClaudeTerminal(home, ["--permission-mode", "auto", "push the tags"]);
    await claude.terminal.shows("Auto mode can't check actions");
    await window.waitForText(/Claude Code (in \S+ )?waits for you in its own terminal\./);
    const text = await window.text();
    expect(text).not.toContain("All clear.");
    expect(text).not.toContain("agent is working");
    const { sessions, deck } = await window.invoke("get_state");
    expect(deck).toEqual([]);
    expect(sessions).toMatchObject([{ id: claude.id, state: "needs_you", waitsIn: "terminal" }]);
    await until(
      "the sidebar's row to say it needs you",
      async () =>
        (await window.run(
          () => document.querySelector("#sidebar [data-chat] .sr-only")?.textContent,
        )) === "Claude Code, Needs you",
    );
    // The edge tab's one mark is in the colour of a chat that needs the user.
    await until("the edge tab to show it needs you", async () => {
      const tab = await edgeTabPicture(window);
      return !tab || (tab.count(needsYou) > 20 && tab.count(working) === 0);
    });
    await shoot(window, `${desktop}-waits-in-its-own-terminal-deck`);

    await window.run((id) => void (location.hash = `#/thread/${id}`), claude.id);
    await window.waitForText("Claude Code is waiting for you in its own terminal.");
    expect(await window.text()).not.toMatch(/Claude Code is working|\bStop\b/);
    await shoot(window, `${desktop}-waits-in-its-own-terminal-chat`);
  },
);
