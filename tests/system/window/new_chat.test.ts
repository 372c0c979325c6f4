import { expect, test } from "vitest";
import { installClaude } from "../support/claude";
import { installCodex } from "../support/codex";
import { desktops, openOn, shoot } from "../support/desktops";
import { ScratchHome } from "../support/home";
import { ScriptedModel } from "../support/model";
import { until } from "../support/wait";
import { skipFirstRun, typeInto } from "../support/window";

test.for(desktops)(
  "on %s New chat offers the agent picked a moment before, and Return in its task starts it",
  async (desktop, context) => {
    const home = new ScratchHome();
    const model = await ScriptedModel.start();
    installClaude(home, model);
    installCodex(home, model);
    skipFirstRun(home);
    const window = await openOn(context, desktop, home);
    await window.invoke("connect", { agents: ["claude", "codex"] });
    const picked = () =>
      window.run(
        () => document.querySelector('[aria-label^="Agent, model and effort, "]')?.ariaLabel,
      );

    await window.click("New chat");
    await until("the agents", async () => (await picked())?.includes("Claude Code, Opus"));
    await window.click(/^Agent, model and effort, Claude Code, /);
    await window.waitForText("Reasoning effort");
    // The agent's entry, not the model of the same name.
    await window.run(() =>
      [...document.querySelectorAll<HTMLButtonElement>("button[aria-pressed]")]
        .find((button) => button.innerText.trim().endsWith("Codex"))!
        .click(),
    );
    await until("Codex picked", async () => (await picked())?.includes(", Codex,"));

    // Away and back again, with nothing typed, it is still the agent picked.
    await window.click("Cards");
    await window.waitForText("All clear.");
    await window.click("New chat");
    await until("the agents", async () => (await picked())?.includes(", Codex, "));

    await typeInto(window, "First message for the new chat", "Count the files");
    await shoot(window, `${desktop}-new-chat-codex-picked`);
    await window.press("Return");
    // Codex's turn on it ends in a card.
    await window.waitForText("Count the files");
    await until("the card of its turn", async () => (await window.invoke("get_state")).deck.length);
    const { sessions } = await window.invoke("get_state");
    expect(sessions).toMatchObject([{ agent: "codex", title: "Count the files" }]);
  },
);
