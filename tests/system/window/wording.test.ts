import { expect, test } from "vitest";
import { installClaude } from "../support/claude";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { ScriptedModel } from "../support/model";
import { TestRelay } from "../support/remote/relay";
import { AppWindow } from "../support/window";

/** Another system's names for a computer, its places and its keys. */
const foreignWords =
  /\bMacs?\b|macOS|System Settings|System Preferences|Keychain|\bTerminal\b(?! sign-in)|Screen Sharing|Finder|menu bar|Login Items|[⌘⌃⌥⇧]|\bCmd\b/;

/** The lines of what the page shows and says to a screen reader that use those names. */
function foreignLines(window: AppWindow, screen: string): Promise<string[]> {
  return window.run(
    (pattern, screen) => {
      const attributes = ["title", "aria-label", "placeholder"];
      const said = [...document.querySelectorAll("[title], [aria-label], [placeholder]")].flatMap(
        (element) => attributes.map((name) => element.getAttribute(name) ?? ""),
      );
      return [document.body.innerText, ...said]
        .flatMap((text) => text.split("\n"))
        .filter((line) => new RegExp(pattern).test(line))
        .map((line) => `${screen}: ${line.trim()}`);
    },
    foreignWords.source,
    screen,
  );
}

test("the first run, the deck, Settings, Devices and Routines speak of this computer and its keys", async () => {
  const relay = await TestRelay.start();
  const home = new ScratchHome(relay.environment);
  installClaude(home, await ScriptedModel.start());
  const window = await AppWindow.open(home);
  const seen: string[] = [];
  const look = async (screen: string) => seen.push(...(await foreignLines(window, screen)));

  await window.waitForText("Free on this computer.");
  await look("first run");
  await window.press("Return");
  await window.click("Phone only");
  await look("destination");
  await window.click("Computer only");
  await window.click("Connect agents");
  await window.click("Connect 1");
  // This desktop has no tray, so closing the window quits.
  await window.waitForText(
    "It lives in its window. A small tab on the screen edge shows who needs you, and Ctrl+Alt+Space opens the top card from anywhere.",
  );
  await window.click("Continue");

  new HookSession(home).request("Bash", { command: "npm publish" });
  await window.waitForText("npm publish");
  await look("deck");
  await window.click("Routines");
  await window.waitForText("Found on this computer");
  await look("routines");

  await window.click("Settings");
  await window.waitForText("It starts with its window open.");
  // Claude's accounts come last and push Devices down: a click aimed before would land on Agents.
  await window.waitForText("Accounts · summaries try them in this order");
  await look("settings");
  await window.click("Use Pelko on other devices");
  await window.click("Add a computer");
  for (const way of ["Install over SSH", "Copy terminal command", "Enter code"]) {
    await window.click(way);
    await look(way);
    await window.click("Back");
  }
  expect(seen).toEqual([]);
});
