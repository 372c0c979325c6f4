// What sending the largest file that a phone may open costs the computer in memory.
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import { expect, test } from "vitest";
import { HookSession } from "../../tests/system/support/hook";
import { writeDocument } from "../../tests/system/support/pictures";
import { pairedComputer } from "../../tests/system/support/remote/computer";
import { reportMemory } from "../support/measure";

const largest = 95 * 1024 * 1024;

/** Resident memory in megabytes, now and at its peak since the last reset. */
function memory(pid: number) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name: string) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))![1]);
  return { resident: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
}

test("a 95 MiB file fetched by a phone", async () => {
  const { computer, phone } = await pairedComputer();
  writeDocument(computer.home, "project/report.pdf");
  const report = computer.home.path("project/report.pdf");
  fs.appendFileSync(report, randomBytes(largest - fs.statSync(report).size));
  const chat = new HookSession(computer.home);
  await chat.send("UserPromptSubmit", { prompt: "Write it" });
  await chat.send("Stop", { last_assistant_message: "report.pdf" });
  const [file] = (await phone.deckWhere(({ deck }) => deck[0]?.files?.length === 1)).deck[0]!.files;

  const { pid } = computer.pelko;
  const before = memory(pid).resident;
  fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
  const reply = await phone.request({
    method: "file_fetch",
    fileId: file.id,
    version: file.version,
  });
  expect(reply).toMatchObject({ ok: true, result: { plainSize: largest } });
  reportMemory("Memory that a 95 MiB file fetch adds", memory(pid).peak - before, 16);
});
