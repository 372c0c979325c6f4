import fs from "node:fs";
import { expect, test, vi } from "vitest";
import { cutTitle } from "../../app/web/src/deck/cards";
import { errorReport } from "../../app/web/src/frame/errorReports";
import { cutText, wellFormed } from "../../app/web/src/lib/characters";
import { motionIsReduced, setReduce, ViewStore } from "../../app/web/src/frame/viewStore";

test("reduced motion can be asked for beside the system's setting, and marks the page", () => {
  const root = new Set<string>();
  vi.stubGlobal("document", {
    documentElement: {
      toggleAttribute: (name: string, on: boolean) =>
        void (on ? root.add(name) : root.delete(name)),
    },
  });
  let systemReduces = false;
  vi.stubGlobal("matchMedia", () => ({ matches: systemReduces }));

  expect([ViewStore.getState().reduce, motionIsReduced()]).toEqual([false, false]);
  setReduce(true);
  expect([ViewStore.getState().reduce, motionIsReduced(), [...root]]).toEqual([
    true,
    true,
    ["data-reduce"],
  ]);
  setReduce(false);
  systemReduces = true;
  expect([ViewStore.getState().reduce, motionIsReduced(), [...root]]).toEqual([false, true, []]);
});

/** The shell's page bridge, as the window starts it, with what it posts to the shell. */
function startBridge() {
  const script = fs.readFileSync(
    new URL("../../app/shell/page_bridge.js", import.meta.url),
    "utf8",
  );
  const posted: string[] = [];
  const page = {} as { pelko?: { invoke: (command: string, args?: object) => Promise<unknown> } };
  const reply = new Function("window", "postToShell", `${script}\nreturn connect(arguments[2]);`)(
    page,
    (text: string) => posted.push(text),
    { secret: "s3cret", label: "main", capabilities: {} },
  ) as (text: string) => void;
  const call = (at: number) =>
    JSON.parse(posted[at]!.slice("s3cret".length)) as { id: number; args: object };
  return { invoke: page.pelko!.invoke, posted, call, reply };
}

test("a call goes to the shell with what was typed as it was, half a surrogate pair included", async () => {
  const { invoke, posted, call, reply } = startBridge();
  const refused = invoke("answer", { cardId: "c", action: "deny", note: "Only \ud83d" });
  expect(posted[0]).toContain(String.raw`"note":"Only \ud83d"`);
  const refusal =
    "This text holds a broken character (a lone surrogate). Delete it and send again.";
  reply(JSON.stringify({ id: call(0).id, error: refusal }));
  await expect(refused).rejects.toBe(refusal);

  const sent = invoke("send_message", { text: "Ship it \ud83d\ude80" });
  expect(call(1).args).toEqual({ text: "Ship it \ud83d\ude80" });
  reply(JSON.stringify({ id: call(1).id, ok: null }));
  await expect(sent).resolves.toBeNull();
});

test("the page cuts its own texts at whole characters", () => {
  expect(cutText("ab\ud83d\ude80c", 3)).toBe("ab");
  expect(cutText("ab\ud83d\ude80c", 4)).toBe("ab\ud83d\ude80");
  expect(cutText("ab", 5)).toBe("ab");
  expect(cutTitle("Ship\ud83d\ude80\ud83d\ude80\ud83d\ude80 done", 7).head).toBe(
    "Ship\ud83d\ude80…",
  );
  const error = Object.assign(new Error(`${"x".repeat(199)}\ud83d\ude80`), { stack: "" });
  expect(errorReport("error", "/", error)).toBe(`error /: Error: ${"x".repeat(199)}`);
  expect(wellFormed("a\ud83d b\ude80 \ud83d\ude80")).toBe("a\ufffd b\ufffd \ud83d\ude80");
});
