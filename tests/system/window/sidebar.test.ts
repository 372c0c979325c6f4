import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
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
  window.press("Escape");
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
  window.press("ctrl+k");
  await window.waitForText("No sessions yet.");
  window.type("ro");
  await window.waitForText("No session matches “ro”.");
  expect(await window.text()).not.toContain("Prompts that run on a schedule");
  window.type("u");
  await window.waitForText("Prompts that run on a schedule");
  expect(await window.text()).toMatch(/Go to\s+Routines\s+Prompts that run on a schedule/);
  window.press("Return");
  await until(
    "the routines screen",
    async () => (await window.run(() => location.hash)) === "#/routines",
  );
});
