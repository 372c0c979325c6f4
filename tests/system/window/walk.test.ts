import fs from "node:fs";
import { expect, test } from "vitest";
import { installClaude } from "../support/claude";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { agentProgram } from "../support/programs";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun, typeInto } from "../support/window";

test("a first run welcomes the user, connects the agent it found and ends on an empty deck", async () => {
  const home = new ScratchHome();
  installClaude(home, await ScriptedModel.start());
  const window = await AppWindow.open(home);

  await window.waitForText("Every agent. One deck.");
  // The page shows before its scan of the computer is in.
  await window.waitForText(/Found on this computer\s+CC\s+Claude Code\s+Installed/);
  await window.press("Return");
  await window.waitForText("Where should cards appear?");
  await window.click("Computer only");
  await window.waitForText("Free on your computer. No phone or subscription required.");
  await window.click("Back");
  await window.waitForText("Every agent. One deck.");
  await window.press("Return");
  await window.click("Computer only");
  await window.click("Connect agents");

  await window.waitForText("Connect your agents");
  // This desktop runs no notification service, so no step offers notifications.
  await window.waitForText("Setup, 1 of 2");
  await window.click("Connect 1");
  await until("the hooks", () => home.read(".claude/settings.json").includes("pelko-hook"));
  await window.waitForText("Keep Pelko close");
  await window.click("Continue");

  await window.waitForText("You're set. 1 agent connected.");
  const settings = () => home.readJson(".pelko/settings.json");
  await until("the saved set-up", () => settings().setupDone);
  // The last card's choices as it suggested them: open at login, and the edge tab as it was.
  expect([settings().launchAtLogin, settings().edgeTab]).toEqual([true, true]);
  expect(fs.readdirSync(home.path(".config/autostart"))).toHaveLength(1);
  expect(await window.text()).not.toContain("Setup,");
});

test("a user connects Claude Code, works a chat from its thread, tidies up, reads usage and runs a routine", async () => {
  const home = new ScratchHome();
  let finishTurn = () => {};
  const turnHeld = new Promise<void>((release) => (finishTurn = release));
  const model = await ScriptedModel.start(
    { tool: "Bash", input: { command: "touch made-by-agent" } },
    { text: "I made the file. Shall I go on?" },
    async () => (await turnHeld, { text: "Listed the folder." }),
    { text: "Read your follow-up." },
  );
  installClaude(home, model);
  skipFirstRun(home);
  const window = await AppWindow.open(home);

  await window.click("Connect an agent");
  await window.waitForText("Connect adds Pelko's hooks");
  // Claude Code's panel comes first, so its button is the first of those named "Connect". It may
  // still be drawn, or be waiting for the scan of the computer, as the text shows.
  await until("Claude Code's Connect button", () =>
    window.run(() => {
      const button = [...document.querySelectorAll("button")].find(
        (button) => button.innerText === "Connect",
      );
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }),
  );
  await until("the hooks", () => home.read(".claude/settings.json").includes("pelko-hook"));

  await window.press("Escape");
  await window.click("New chat");
  await window.waitForText("What should it do?");
  await typeInto(window, "First message for the new chat", "Make a file");
  await window.press("ctrl+Return");

  // The request is answered inside the chat, not on its card.
  await window.waitForText("Claude Code, Needs you");
  await window.click("Make a file");
  await until("the chat", async () =>
    (await window.run(() => location.hash)).startsWith("#/thread/"),
  );
  await window.waitForText("touch made-by-agent");
  await window.click("Allow once");
  await window.waitForText("Shall I go on?");
  expect(home.exists("made-by-agent")).toBe(true);

  await window.click("Message for this agent");
  await typeInto(window, "Message for this agent", "Yes, go on");
  await window.press("Return");
  await window.waitForText("Claude Code is working");
  await window.click("Message for this agent");
  await typeInto(window, "Message for this agent", "Then tell me what you found");
  await window.click("When should Claude read this? Next step");
  await window.click("When it’s finished");
  await window.click("Message for this agent");
  await window.press("Return");
  await window.waitForText("Waiting until it’s finished");
  await window.click("Options for Then tell me what you found");
  await window.click("Edit");
  await window.click("Edit follow-up");
  await typeInto(window, "Edit follow-up", ", briefly");
  await window.click("Save");
  await window.waitForText("found, briefly");
  finishTurn();
  await window.waitForText("Read your follow-up.");
  expect(JSON.stringify(model.requests.at(-1)?.messages.at(-1))).toContain(
    "Then tell me what you found, briefly",
  );

  await window.click("Cards");
  const route = () => window.run(() => location.hash);
  await until("the deck", async () => !(await route()).startsWith("#/thread/"));
  await window.press("ctrl+k");
  await window.waitForText("Recent");
  await typeInto(window, "Find a session", "Make");
  await window.press("Return");
  await until("the chat again", async () => (await route()).startsWith("#/thread/"));

  const sidebarRow = () =>
    window.run(() => document.body.innerText.includes("Claude Code, Finished"));
  await window.click("Chat options for Make a file");
  await window.click("Archive chat");
  await window.waitForText("Chat archived");
  await until("the chat out of the sidebar", async () => !(await sidebarRow()));
  await window.click("Undo");
  await until("the chat back in the sidebar", sidebarRow);
  expect(await window.invoke("search_archived", { query: "Make", limit: 10 })).toEqual([]);

  await window.click("Settings");
  await window.setSwitch("Show the tab on the screen edge", true);
  await until("the saved setting", () => home.readJson(".pelko/settings.json").edgeTab === true);
  await until("the edge tab", () => window.desktop.findWindow("Pelko", "edge"));

  // Offline, Claude Code has no limits to report: those need its own sign-in to an account.
  await window.click("View usage");
  await window.waitForText("Checked ");
  expect(await window.text()).toMatch(
    /Claude Code\s+Terminal sign-in\s+No limits reported. Check \/usage in Claude Code./,
  );
  await window.click("Refresh usage limits");
  await window.waitForText("Checked ");

  await window.click("Routines");
  await window.waitForText("No routines yet.");
  await window.click("New routine");
  await window.waitForText("What should it do?");
  await typeInto(window, "First message for the new chat", "Check the build");
  await window.press("ctrl+Return");
  // A new routine runs daily at nine, so how its next run reads depends on the hour of the test.
  const nextRun = /(in \d+ (min|h)|today at 09:00|tomorrow at 09:00)/.source;
  await window.waitForText("Check the build is saved.");
  // The list of routines may show it a moment after the notice.
  await window.waitForText(
    new RegExp(`It first runs ${nextRun}\\.[^]*Every day at 09:00 · Next ${nextRun}`),
  );

  model.will({ text: "The build is green. Nothing needs you." });
  await window.click("Run now");
  await window.waitForText("just now: The build is green.");
  expect(JSON.stringify(model.requests.at(-1)?.messages[0])).toContain("Check the build");
  await window.click("just now: The build is green.");
  await until("the run's thread", async () => (await route()).startsWith("#/thread/"));
  await window.waitForText("Nothing needs you.");
  await window.click("Cards");
  await until("the deck", async () => !(await route()).startsWith("#/thread/"));
  // The chat's own card is older, so the run's report waits under it.
  await window.waitForText("Read your follow-up.");
  await window.click("Done");
  await window.waitForNoText("Read your follow-up.");
  await window.waitForText("Open the full report");
  expect(await window.text()).toMatch(
    /Check the build\s+Routine · .*\s+The build is green.\s+Nothing needs you./,
  );
});

test("a new chat with a Codex that has never signed in says how to sign in, before sending and once the chat has been sent", async () => {
  const home = new ScratchHome();
  // The real Codex, as installed and never signed in: its provider needs a sign-in.
  home.install("codex", agentProgram("codex"));
  skipFirstRun(home, { edgeTab: true });
  const window = await AppWindow.open(home);
  await window.invoke("connect", { agents: ["codex"] });

  await window.click("New chat");
  await window.waitForText(
    "Codex was signed out at the last check. If you've signed in since, you can start now. To sign in, run codex login in a terminal.",
  );
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) window.desktop.screenshot(`${shots}/new-chat-codex-signed-out.png`);
  await typeInto(window, "First message for the new chat", "Make a file");
  await window.press("ctrl+Return");

  // The chat does not go on working: it ends at once, with a card that says how to sign in, and
  // so it needs the user, in the sidebar as on the edge tab.
  await window.waitForText("Codex, Needs you");
  await window.waitForText(/Codex could not finish that turn\.\s+Codex is not signed in\./);
  await window.waitForText("codex login");
  if (shots) window.desktop.screenshot(`${shots}/codex-card-signed-out.png`);
  await window.click("Make a file");
  await until("the chat", async () =>
    (await window.run(() => location.hash)).startsWith("#/thread/"),
  );
  await window.waitForText("Make a file");
  // Its thread says so too, where the user types again.
  await window.waitForText(
    "Codex is not signed in. Run codex login in a terminal, then try again.",
  );
  // Its message box says how to sign in before anything is sent from it, as New chat does.
  await window.waitForText(
    "Codex was signed out at the last check. If you've signed in since, you can send now. To sign in, run codex login in a terminal.",
  );
  if (shots) window.desktop.screenshot(`${shots}/codex-chat-signed-out.png`);
  expect(await window.text()).not.toMatch(/Codex is working|\bStop\b/);
  // Settings say it as well, where the user looks for what is wrong with an agent.
  await window.click("Settings");
  await window.waitForText(
    "Codex isn't signed in yet, so new sessions would stop at once. To sign in, run codex login in a terminal.",
  );
  if (shots) window.desktop.screenshot(`${shots}/settings-codex-signed-out.png`);
  // Codex's server for the chat ends with Pelko.
  await window.quit(home);
});
