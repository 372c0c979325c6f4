import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** Where PELKO_SCREENSHOTS names a folder, keeps a picture of the screen there, once it settled. */
async function screenshot(window: AppWindow, name: string): Promise<void> {
  const shots = process.env.PELKO_SCREENSHOTS;
  if (!shots) return;
  await new Promise((resolve) => setTimeout(resolve, 400));
  window.desktop.screenshot(`${shots}/${name}.png`);
}

/** Runs in the page: whether the whole of the text shows within the window, unclipped. */
function showsWhole(text: string): boolean {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.includes(text)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
    const within = box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0;
    return within && node.parentElement!.contains(document.elementFromPoint(x, y));
  }
  return false;
}

/** Runs in the page: where the first text that holds the words lies, in whole pixels. */
function placeOf(text: string): number[] {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent?.includes(text)) continue;
    const { left, top, width, height } = node.parentElement!.getBoundingClientRect();
    return [left, top, width, height].map(Math.round);
  }
  return [];
}

test("what was typed on a card answered in the agent's window stays with that card, and never hides the command of another chat's card, at 800 × 600 and scale 2", async () => {
  const home = new ScratchHome();
  home.env.GDK_SCALE = "2";
  skipFirstRun(home);
  const desktop = await VirtualDesktop.start(home, { width: 800, height: 600 });
  const window = await AppWindow.open(home, desktop);
  const first = new HookSession(home, "first").request("Bash", { command: "make clean" });
  await window.waitForText("make clean");
  window.press("n");
  window.type("Keep the cache.");
  await expect
    .poll(() => window.run(() => (document.activeElement as HTMLTextAreaElement | null)?.value))
    .toBe("Keep the cache.");

  // Answered in the agent's own window: the hook goes without a word from Pelko.
  await first.kill();
  await window.waitForText("That card was answered elsewhere, so what you typed was not sent.");
  await screenshot(window, "unsent-note-alone");

  const second = new HookSession(home, "second").request("Bash", {
    command: "git push --force origin release",
  });
  await window.waitForText("git push --force origin release");
  const command = "git push --force origin release";
  expect(await window.run(showsWhole, command)).toBe(true);
  // Where the command lies once the card has come to rest.
  const placeOfCommand = async () => {
    let last: number[] = [];
    return until("the card to settle", async () => {
      const [before, now] = [last, await window.run(placeOf, command)];
      last = now;
      await new Promise((resolve) => setTimeout(resolve, 300));
      return JSON.stringify(before) === JSON.stringify(now) && now;
    });
  };
  const beside = await placeOfCommand();
  await screenshot(window, "unsent-note-beside-another-chat");
  // The words are still there to take, one line below that card's buttons, naming their own chat.
  expect(await window.text()).not.toContain("That card was answered elsewhere");
  expect(await window.text()).toContain("Not sent to “Untitled chat”:");
  const kept = await window.run(
    () => document.querySelector<HTMLTextAreaElement>('[aria-label="What you typed"]')?.value,
  );
  expect(kept).toBe("Keep the cache.");
  // Clicked where it is, as a WebDriver click would first scroll the deck to it.
  await window.run(() => document.querySelector<HTMLElement>('[aria-label="Dismiss"]')!.click());
  await window.waitForNoText("Not sent");
  // They took nothing from the card's room.
  expect(await placeOfCommand()).toEqual(beside);
  await window.invoke("answer", {
    answer: { cardId: (await window.invoke("get_state")).deck[0].id, action: "deny" },
  });
  expect((await second.result).output.hookSpecificOutput.decision.behavior).toBe("deny");
});
