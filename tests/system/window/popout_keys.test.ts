import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The main window under Openbox, with a permission card of a command on it. */
async function openWithCard() {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const { desktop } = window;
  const main = desktop.findWindow("Pelko")!;
  const hook = new HookSession(home).request("Bash", { command: "make release" });
  await window.waitForText("make release");
  return { window, desktop, main, hook };
}

/** Types a note in the popout that has the keyboard, and sees that the card's agent was told it. */
async function answerWithNote(
  { desktop, hook }: Awaited<ReturnType<typeof openWithCard>>,
  popout: string,
) {
  await until("the popout's keyboard", () => desktop.xdotool("getwindowfocus") === popout);
  desktop.type("Only the docs");
  desktop.press("Return");
  const { output } = await hook.result;
  expect(output.hookSpecificOutput.decision).toEqual({
    behavior: "deny",
    message: "Only the docs",
  });
}

test("under Openbox, typing after the shortcut writes the popout's note, and the window where a note was begun says nothing of the card it answered", async () => {
  const opened = await openWithCard();
  const { window, desktop, main } = opened;
  await until("the main window's keyboard", () => desktop.xdotool("getwindowfocus") === main);
  await window.press("n");
  await window.type("Begun here");
  await expect
    .poll(() => window.run(() => (document.activeElement as HTMLTextAreaElement | null)?.value))
    .toBe("Begun here");

  // A person holds the modifiers, taps the key and lets go of them after it.
  desktop.xdotool("keydown", "ctrl+alt", "keydown", "space");
  await pause(120);
  desktop.xdotool("keyup", "space");
  await pause(60);
  desktop.xdotool("keyup", "ctrl+alt");
  await answerWithNote(
    opened,
    await until("the popout", () => desktop.findWindow("Pelko", "popout")),
  );
  await window.waitForNoText("make release");
  expect(await window.text()).not.toMatch(/answered elsewhere|Not sent/);
});

test("under Openbox, a window that takes the keyboard while the shortcut's keys are down gives it back to the popout as they go up", async () => {
  const opened = await openWithCard();
  const { desktop, main } = opened;
  desktop.xdotool("keydown", "ctrl+alt", "keydown", "space");
  const popout = await until("the popout", () => desktop.findWindow("Pelko", "popout"));
  // What a window manager does that defers the popout's keyboard while our grab of the key holds.
  desktop.xdotool("windowfocus", main);
  await until("the main window's keyboard", () => desktop.xdotool("getwindowfocus") === main);
  desktop.xdotool("keyup", "space");
  await pause(60);
  desktop.xdotool("keyup", "ctrl+alt");
  await answerWithNote(opened, popout);
});
