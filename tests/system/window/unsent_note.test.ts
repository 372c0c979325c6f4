import { expect, test } from "vitest";
import { desktops, openOn, shoot } from "../support/desktops";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { outOfReach } from "../support/reach";
import { until } from "../support/wait";
import { skipFirstRun } from "../support/window";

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

/**
 * Runs in the page: of the buttons with these names, those that something else covers once what
 * scrolls has brought them in, if it must. All is left scrolled as it was.
 */
function coveredOf(names: string[]): string[] {
  const scrollers = [...document.querySelectorAll<HTMLElement>("*")].filter(
    (element) => element.scrollHeight > element.clientHeight,
  );
  const scrolled = scrollers.map((element) => element.scrollTop);
  const covered = names.filter((name) => {
    const button = [...document.querySelectorAll("button")].find(
      (button) => button.innerText.trim().startsWith(name) && button.offsetWidth > 0,
    );
    if (!button) return true;
    button.scrollIntoView({ block: "nearest" });
    const box = button.getBoundingClientRect();
    const within = box.top >= 0 && box.bottom <= innerHeight;
    const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
    return !within || !button.contains(document.elementFromPoint(x, y));
  });
  scrollers.forEach((element, at) => (element.scrollTop = scrolled[at]!));
  return covered;
}

/** Runs in the page: the texts of paragraphs outside the element that lie partly under it. */
function textsUnder(selector: string): string[] {
  const above = document.querySelector(selector)!;
  const box = above.getBoundingClientRect();
  return [...document.querySelectorAll("p")]
    .filter((paragraph) => !above.contains(paragraph))
    .filter((paragraph) => {
      const { top, bottom, left, right } = paragraph.getBoundingClientRect();
      return top < box.bottom && bottom > box.top && left < box.right && right > box.left;
    })
    .map((paragraph) => paragraph.innerText);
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

/**
 * Pelko at 800 × 600 and scale 2: two pixels to a point, so the page has half the screen's room
 * each way, less the frame.
 */
async function openSmall(
  context: Parameters<typeof openOn>[0],
  desktop: Parameters<typeof openOn>[1],
) {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await openOn(context, desktop, home, { width: 800, height: 600, scale: 2 });
  expect(await window.run(() => [devicePixelRatio, innerWidth <= 400, innerHeight <= 300])).toEqual(
    [2, true, true],
  );
  return { home, window };
}

test.for(desktops)(
  "on %s what was typed on a card answered in the agent's window stays with that card, and never hides the command of another chat's card, at 800 × 600 and scale 2",
  async (desktop, context) => {
    const { home, window } = await openSmall(context, desktop);
    const first = new HookSession(home, "first").request("Bash", { command: "make clean" });
    await window.waitForText("make clean");
    await window.press("n");
    await window.type("Keep the cache.");
    await expect
      .poll(() => window.run(() => (document.activeElement as HTMLTextAreaElement | null)?.value))
      .toBe("Keep the cache.");

    // Answered in the agent's own window: the hook goes without a word from Pelko.
    await first.kill();
    await window.waitForText("That card was answered elsewhere, so what you typed was not sent.");
    await shoot(window, `${desktop}-unsent-note-alone`);
    // Below the empty deck, they lie over none of what it says. Text laid over text still
    // answers a test of what is at a point, so the boxes are compared.
    expect(await window.run(textsUnder, '[aria-label="Not sent"]')).toEqual([]);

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
    // Its answer is within reach and covered by nothing: where the window is too short for the
    // card and its answer, the deck scrolls to the answer.
    expect(await window.run(outOfReach)).toEqual([]);
    expect(await window.run(coveredOf, ["Deny", "Allow once", "Always allow"])).toEqual([]);
    await shoot(window, `${desktop}-unsent-note-beside-another-chat`);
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
  },
);

test.for(desktops)(
  "on %s the popout's card shows its command whole at 800 × 600 and scale 2, and its answer is within reach",
  async (desktop, context) => {
    const { home, window } = await openSmall(context, desktop);
    const command = "git push --force origin release";
    new HookSession(home).request("Bash", { command });
    await window.waitForText(command);
    await window.invoke("toggle_popout");
    await until("the popout", () => window.invoke("popout_is_open"));
    await shoot(window, `${desktop}-popout-at-scale-2`);

    // The popout's page is the main window's too, where the WebDriver reaches it, in a window of
    // about the same room as the popout has on that screen.
    await window.run(() => void (location.hash = "#/popout"));
    await until("the popout's card", () => window.run(showsWhole, command));
    expect(await window.run(outOfReach)).toEqual([]);
    expect(await window.run(coveredOf, ["Deny", "Allow once", "Always allow"])).toEqual([]);
  },
);
