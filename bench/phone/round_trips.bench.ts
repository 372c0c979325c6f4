// How long a card takes to reach a phone, and its answer to be acknowledged, beside the two things
// that both have to wait for: the disk and the relay.
import fs from "node:fs";
import { test } from "vitest";
import { cardFor, pairedComputer } from "../../tests/system/support/remote/computer";
import { median, reportTime } from "../support/measure";

const runs = 30;

async function timed(samples: number[], work: () => unknown): Promise<void> {
  const start = performance.now();
  await work();
  samples.push(performance.now() - start);
}

function writeFlushed(folder: string, text: string): void {
  fs.writeFileSync(`${folder}/probe.tmp`, text, { flush: true });
  fs.renameSync(`${folder}/probe.tmp`, `${folder}/probe`);
  const descriptor = fs.openSync(folder, "r");
  fs.fsyncSync(descriptor);
  fs.closeSync(descriptor);
}

test("a card's way to a phone and back", async () => {
  const { computer, phone } = await pairedComputer();
  await phone.enableNotices();
  const pongs = () => phone.frames.filter(({ t }) => t === "pong").length;
  const samples = { card: [], answer: [], write: [], relay: [] };

  for (let run = 0; run < runs; run++) {
    const command = `make ${run}`;
    await timed(samples.card, () => (computer.ask(command), cardFor(phone, command)));
    const { id: cardId, revision } = await cardFor(phone, command);
    await timed(samples.answer, () => phone.answer({ cardId, action: "primary" }, { revision }));
    await phone.deckWhere(({ deck }) => deck.length === 0);

    const state = computer.home.read(".pelko/remote/state.json");
    await timed(samples.write, () => writeFlushed(computer.home.root, state));
    await timed(samples.relay, () => {
      phone.sendFrame({ t: "ping" });
      return phone.until("the pong", () => pongs() > run);
    });
  }
  reportTime("From the start of a hook to its card on the phone", median(samples.card));
  reportTime("From a phone's answer to its acknowledgement", median(samples.answer));
  reportTime("One flushed write of the remote state", median(samples.write));
  reportTime("One round trip to the relay", median(samples.relay));
});
