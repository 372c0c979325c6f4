import { expect, test } from "vitest";
import { desktops, edgeTabPicture, openOn, shoot } from "../support/desktops";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { agentProgram } from "../support/programs";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

async function openWindow(): Promise<AppWindow> {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.waitForText("Search");
  return window;
}

test("in a narrow window the sidebar is a drawer that goes on Escape and on leaving, and the wide window's choice stays", async () => {
  const window = await openWindow();
  const stored = () => window.run(() => localStorage.getItem("pelko.sidebar"));
  const shown = () => window.run(() => !document.getElementById("sidebar")!.hidden);
  const focusInside = () =>
    window.run(() => document.getElementById("sidebar")!.contains(document.activeElement));

  await window.click("Hide sidebar");
  await until("the hidden sidebar", async () => !(await shown()));
  expect(await stored()).toBe("closed");
  await window.click("Show sidebar");
  await until("the sidebar again", shown);
  expect(await stored()).toBe("open");

  const id = window.desktop.findWindow("Pelko")!;
  window.desktop.xdotool("windowsize", id, 390, 800);
  await until("the folded sidebar", async () => !(await shown()));
  await window.click("Show sidebar");
  await until("the drawer, with focus in it", focusInside);
  await window.press("Escape");
  await until("the drawer to go", async () => !(await shown()));

  await window.click("Show sidebar");
  await until("the drawer again", focusInside);
  await window.click("New chat");
  await until(
    "the new chat screen",
    async () => (await window.run(() => location.hash)) === "#/new",
  );
  expect(await shown()).toBe(false);
  expect(await stored()).toBe("open");
});

test("the switcher offers Routines from the third letter, and goes there on Enter", async () => {
  const window = await openWindow();
  await window.press("ctrl+k");
  await window.waitForText("No sessions yet.");
  await window.type("ro");
  await window.waitForText("No session matches “ro”.");
  expect(await window.text()).not.toContain("Prompts that run on a schedule");
  await window.type("u");
  await window.waitForText("Prompts that run on a schedule");
  expect(await window.text()).toMatch(/Go to\s+Routines\s+Prompts that run on a schedule/);
  await window.press("Return");
  await until(
    "the routines screen",
    async () => (await window.run(() => location.hash)) === "#/routines",
  );
});

test("a chat whose finished turn asks something needs the user both in the sidebar and in search", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  await window.waitForText("Search");
  const chat = new HookSession(home);
  await chat.send("UserPromptSubmit", { prompt: "Deploy the shop" });
  // The chat's hook waits for the answer, which the card asks for.
  const stop = { last_assistant_message: "The build passed. Shall I deploy it now?" };
  await chat.send("Stop", stop);
  const waiting = chat.start("Stop", stop, { wait: true });
  await window.waitForText("Yes, go ahead");

  const sidebarState = () =>
    window.run(() => document.querySelector("#sidebar [data-chat] .sr-only")?.textContent);
  const searchState = () =>
    window.run(() =>
      document.querySelector("[role=dialog] [data-state]")?.getAttribute("data-state"),
    );
  await until(
    "the sidebar's row to say it needs you",
    async () => (await sidebarState()) === "Claude Code, Needs you",
  );
  await window.press("ctrl+k");
  await window.waitForText("Deploy the shop");
  await until(
    "the search's row to say it needs you",
    async () => (await searchState()) === "needs_you",
  );
  expect(await window.text()).toMatch(/Needs you[\s\S]*Deploy the shop/);
  expect(await sidebarState()).toBe("Claude Code, Needs you");
  const shots = process.env.PELKO_SCREENSHOTS;
  if (shots) window.desktop.screenshot(`${shots}/search-needs-you.png`);
  await window.press("Escape");
  await window.click("Yes, go ahead");
  expect(await waiting.result).toMatchObject({ exitCode: 2 });
});

/** The colours of the states of a chat, where they mean that state. */
const stateColours = { needsYou: "#f5b544", working: "#6ea8ff", finished: "#5fd08a" };

test.for(desktops)(
  "on %s a Codex chat that could not start, as Codex is not signed in, needs the user on every surface",
  async (desktop, context) => {
    const home = new ScratchHome();
    // The real Codex, as installed and never signed in: its provider needs a sign-in.
    home.install("codex", agentProgram("codex"));
    skipFirstRun(home, { edgeTab: true });
    const window = await openOn(context, desktop, home);
    await window.invoke("connect", { agents: ["codex"] });
    const started = { agent: "codex", cwd: home.project, prompt: "Make a file" };
    await window.invoke("new_agent", { ...started, model: null, effort: null, permission: null });
    await window.waitForText(/Codex could not finish that turn\.\s+Codex is not signed in\./);

    // Its turn has finished, with a card that asks the user to sign in.
    const { sessions, deck } = await window.invoke("get_state");
    expect(sessions).toMatchObject([{ agent: "codex", state: "finished" }]);
    expect(deck).toMatchObject([{ sessionId: sessions[0].id }]);
    const sidebarRow = () =>
      window.run(() => document.querySelector("#sidebar [data-chat] .sr-only")?.textContent);
    await until("the sidebar's row", async () => (await sidebarRow()) === "Codex, Needs you");
    await until("the edge tab's one mark in the colour of needing the user", async () => {
      const tab = await edgeTabPicture(window);
      if (!tab) return true;
      const { needsYou, working, finished } = stateColours;
      return tab.count(needsYou) > 20 && tab.count(working) + tab.count(finished) === 0;
    });
    await shoot(window, `${desktop}-codex-signed-out-deck`);

    // The one list says the same, as does search.
    await window.run(() =>
      localStorage.setItem("pelko.chat-view", JSON.stringify({ group: "list", sort: "active" })),
    );
    await window.reload();
    await window.waitForText("Chats");
    await until("the one list's row", async () => (await sidebarRow()) === "Codex, Needs you");
    await window.press("ctrl+k");
    await until("the search dialog", () =>
      window.run(() => document.querySelector('[aria-label="Find a session"]') !== null),
    );
    await until(
      "the search's row to say it needs you",
      async () =>
        (await window.run(() =>
          document.querySelector("[role=dialog] [data-state]")?.getAttribute("data-state"),
        )) === "needs_you",
    );
    await shoot(window, `${desktop}-codex-signed-out-search`);
    await window.press("Escape");
    await window.quit(home);
  },
);
