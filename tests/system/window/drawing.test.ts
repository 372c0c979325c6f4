import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { installClaude } from "../support/claude";
import { HookSession } from "../support/hook";
import { ScriptedModel } from "../support/model";
import { dbusmock } from "../support/programs";
import { TestRelay } from "../support/remote/relay";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun, windowWithACard } from "../support/window";

test("a tooltip goes with its button, also when the pointer rests", async () => {
  const { window, desktop } = await windowWithACard(AppWindow.open);
  const button = await window.run(() => {
    const { left, top, width, height } = [...document.querySelectorAll("button")]
      .find((button) => button.title === "Allow once")!
      .getBoundingClientRect();
    return [left + width / 2, top + height / 2].map(Math.round);
  });
  desktop.xdotool("mousemove", "--window", desktop.findWindow("Pelko")!, ...button);
  await until("the button's tooltip", () => desktop.showsTooltip());
  const { deck } = await window.invoke("get_state");
  await window.invoke("answer", { answer: { cardId: deck[0].id, action: "primary" } });
  await window.waitForText("All clear.");
  await until("the tooltip to go", () => !desktop.showsTooltip());
});

test("a tooltip goes when a menu opens over its button under a resting pointer", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  new HookSession(home).request("AskUserQuestion", {
    questions: [{ question: "Which branch?", options: [{ label: "main" }, { label: "next" }] }],
  });
  await window.waitForText("Which branch?");
  const later = 'button[aria-label="Later"]';
  const centre = await window.run((later) => {
    const { left, top, width, height } = document.querySelector(later)!.getBoundingClientRect();
    return [left + width / 2, top + height / 2].map(Math.round);
  }, later);
  const { desktop } = window;
  desktop.xdotool("mousemove", "--window", desktop.findWindow("Pelko")!, ...centre);
  await until("the button's tooltip", () => desktop.showsTooltip());
  // As when the tooltip comes just after the click: the menu's layer covers the button.
  await window.run((later) => document.querySelector<HTMLElement>(later)!.click(), later);
  await window.waitForText("Tomorrow morning");
  await until("the tooltip to go", () => !desktop.showsTooltip());
});

test("a tooltip whose button changed its title under a resting pointer goes with the button", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  installClaude(home, await ScriptedModel.start());
  const window = await AppWindow.open(home);
  await window.click("Routines");
  await window.click("New routine");
  await window.waitForText("What should it do?");
  const save = await window.run(() => {
    const { left, top, width, height } = [...document.querySelectorAll("button")]
      .find(({ title }) => title.startsWith("Save routine"))!
      .getBoundingClientRect();
    return [left + width / 2, top + height / 2].map(Math.round);
  });
  const { desktop } = window;
  desktop.xdotool("mousemove", "--window", desktop.findWindow("Pelko")!, ...save);
  await until("the button's tooltip", () => desktop.showsTooltip());
  // As the button says while it saves; the toolkit shows the new title where the pointer rests.
  await window.run(() =>
    [...document.querySelectorAll("button")]
      .find(({ title }) => title.startsWith("Save routine"))!
      .setAttribute("title", "Saving… (Ctrl+Enter)"),
  );
  await until("the new title's tooltip", () => desktop.showsTooltip());
  // As once the routine is saved: the form goes.
  await window.run(() => void (location.hash = "#/routines"));
  await window.waitForNoText("What should it do?");
  await until("the tooltip to go", () => !desktop.showsTooltip());
});

/** The labels of buttons that the page cuts short. */
const cutLabels = (window: AppWindow) =>
  window.run(() =>
    [...document.querySelectorAll<HTMLElement>("button .truncate")]
      .filter((label) => label.offsetWidth > 0 && label.scrollWidth > label.clientWidth)
      .map((label) => label.innerText),
  );

test("at 390 px the set-up shows every button's label whole", async () => {
  // A relay lets the set-up offer a phone, and its step too.
  const home = new ScratchHome((await TestRelay.start()).environment);
  fs.mkdirSync(home.path(".claude"));
  // A notification service too, so that the set-up offers notifications.
  const desktop = await VirtualDesktop.start(home);
  const service = dbusmock(["--session", "-t", "notification_daemon"]);
  desktop.launch(service.command, service.args, service.env);
  const ask = ["call", "--session", "-d", "org.freedesktop.Notifications"];
  const asked = [...ask, "-o", "/org/freedesktop/Notifications", "-m"];
  await until("the notification service", () => {
    const call = [...asked, "org.freedesktop.Notifications.GetServerInformation"];
    return spawnSync("gdbus", call, { env: home.env }).status === 0;
  });
  const window = await AppWindow.open(home, desktop);
  window.desktop.xdotool("windowsize", window.desktop.findWindow("Pelko")!, 390, 800);
  await until("the narrow page", () => window.run(() => innerWidth === 390));
  await window.click("Set up Pelko");
  await window.click("Connect agents and pair phone");

  const steps = [
    "Connect your agents",
    "Sign in for summaries",
    "Get a nudge when an agent needs you",
    "Keep Pelko close",
    "Answer from your phone",
  ];
  for (const step of steps) {
    await window.waitForText(step);
    expect(await cutLabels(window), step).toEqual([]);
    await window.press("Left");
    await window.waitForNoText(step);
  }
});

test("where no compositor runs, the main window shows its own page again where the popout was", async () => {
  // The fault lay in the accelerated drawing that a desktop with a graphics card uses.
  const { window, desktop } = await windowWithACard(AppWindow.openAccelerated);
  const main = desktop.frameOf(desktop.findWindow("Pelko")!);
  /** The main window once it has stopped changing. */
  const still = async () => {
    let last = desktop.picture(main);
    return until("the main window at rest", () => {
      const [before, now] = [last, (last = desktop.picture(main))];
      return now.equals(before) && now;
    });
  };
  const before = await still();
  /** Whether the main window shows in that part of it what it showed before the popout came. */
  const showsAsBefore = async (part: { x: number; y: number; width: number; height: number }) => {
    const now = await still();
    const [left, right] = [
      Math.max(part.x, main.x),
      Math.min(part.x + part.width, main.x + main.width),
    ];
    const [top, bottom] = [
      Math.max(part.y, main.y),
      Math.min(part.y + part.height, main.y + main.height),
    ];
    for (let y = top; y < bottom; ++y)
      for (let x = left; x < right; ++x)
        if (now.at(x - main.x, y - main.y) !== before.at(x - main.x, y - main.y)) return false;
    return true;
  };

  window.desktop.press("ctrl+alt+space");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));
  const frame = desktop.frameOf(popout);
  await until("its card", () => desktop.picture(frame).longestBrightRun(200) > 150);
  // Above its card the popout is cut away, and it covered that part only while its page loaded.
  expect(await showsAsBefore({ ...frame, height: 100 })).toBe(true);

  desktop.xdotool("windowmove", "--sync", popout, 0, 400);
  expect(await showsAsBefore(frame)).toBe(true);
});
