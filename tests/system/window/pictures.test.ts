import fs from "node:fs";
import { expect, test } from "vitest";
import { ScratchHome } from "../support/home";
import { HookSession } from "../support/hook";
import { drawPicture } from "../support/pictures";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

/** Runs in the page: the widths of the pictures that have been decoded under the selector. */
function widthsIn(selector: string): number[] {
  const pictures = document.querySelectorAll<HTMLImageElement>(`${selector} img`);
  return [...pictures].map((picture) => picture.naturalWidth);
}

/** Runs in the page: as if the user had picked a file of these bytes. */
function pickFile(bytes: number[]): void {
  const picked = new DataTransfer();
  picked.items.add(new File([new Uint8Array(bytes)], "scan.pdf", { type: "application/pdf" }));
  const picker = document.querySelector<HTMLInputElement>("input[type=file]")!;
  picker.files = picked.files;
  picker.dispatchEvent(new Event("change", { bubbles: true }));
}

test("a card shows the agent's picture, opens it, and takes an attachment back", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  drawPicture(home, "project/plot.png");
  const window = await AppWindow.open(home);
  const shows = (selector: string, width: number) =>
    until(`a picture in ${selector}`, async () =>
      (await window.run(widthsIn, selector)).includes(width),
    );

  const chat = new HookSession(home);
  const stop = { last_assistant_message: "I drew [the plot](plot.png). Is it right?" };
  await chat.send("UserPromptSubmit", { prompt: "Plot it" });
  await chat.send("Stop", stop);
  const waiting = chat.start("Stop", stop, { wait: true });

  await shows("[data-top-card]", 480);
  await window.click("Open plot.png");
  await shows("[role=dialog]", 960);
  await window.click("Close");

  const bytes = [0x25, 0, 0xff, 0x0d, 0x0a];
  await until("the card's note", () =>
    window.run(pickFile, bytes).then(
      () => true,
      () => false,
    ),
  );
  await window.waitForText("scan.pdf");
  await window.press("Return");
  expect(await waiting.result).toMatchObject({ exitCode: 2 });
  const inbox = home.path(".pelko/inbox/chat-1");
  const saved = fs.readdirSync(inbox).map((name) => [...fs.readFileSync(`${inbox}/${name}`)]);
  expect(saved).toEqual([bytes]);
});
