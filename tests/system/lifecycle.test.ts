import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, expect, test } from "vitest";
import type { AppState } from "../../app/web/src/backend/records";
import { Drive } from "./support/drive";
import { ScratchHome } from "./support/home";
import { HookSession, noDecision } from "./support/hook";
import { writeLargeDeck } from "./support/large_deck";
import { sanitizedTree, treeSlowness } from "./support/programs";
import { until } from "./support/wait";

describe("the application's start and end", () => {
  test.each(["SIGTERM", "SIGINT", undefined] as const)(
    "a shut-down by %s sends the held answer, lets other hooks go and saves the deck",
    async (signal) => {
      const home = new ScratchHome();
      const drive = await Drive.start(home);
      await new HookSession(home, "done").send("Stop", { last_assistant_message: "All green." });
      const waiting = new HookSession(home, "waiting").request("Bash", { command: "make" });
      const answered = new HookSession(home, "answered").request("Bash", { command: "ls" });
      await drive.card({ sessionId: "waiting" });
      await drive.answer(await drive.card({ sessionId: "answered" }), "primary");

      expect(await drive.stop(signal)).toBe(0);
      expect((await answered.result).output.hookSpecificOutput.decision.behavior).toBe("allow");
      expect(await waiting.result).toEqual(noDecision);
      expect(home.exists(".pelko/pelko.sock")).toBe(false);

      const restarted = await Drive.start(home);
      expect(await restarted.state()).toMatchObject({
        deck: [{ sessionId: "done", title: "All green." }],
        answeredToday: 1,
      });
    },
  );

  // Eleven starts of a deck of 20,000 cards, all computing, which a sanitized tree does several
  // times more slowly.
  const longStartsWithin = 180_000 * treeSlowness;
  test(
    "a stop signal during a long start ends it sooner than the start would, and loses no card",
    async () => {
      const home = new ScratchHome();
      const ids = writeLargeDeck(home, 20_000);
      const started = async () => {
        fs.rmSync(home.path(".pelko/core.lock"), { force: true });
        const drive = new Drive(home);
        await until("the account lock", () => home.exists(".pelko/core.lock"));
        return drive;
      };
      // From the moment it holds the account to well into the catching up with the chats.
      for (const delay of [0, 100, 250, 400, 600]) {
        // What a whole start takes at the machine's present pace, which a busy machine stretches as
        // it does the stop: a stop that waited for the start to finish would take that and its own
        // end besides. A sanitized program's end is held only to its order and its cards.
        const whole = performance.now();
        const ready = await started();
        await ready.state();
        const wholeStart = performance.now() - whole;
        expect(await ready.stop()).toBe(0);

        const drive = await started();
        await sleep(delay);
        const signalled = performance.now();
        expect(await drive.stop("SIGTERM")).toBe(0);
        const stopping = performance.now() - signalled;
        if (!sanitizedTree)
          expect(stopping, `a whole start took ${wholeStart} ms`).toBeLessThan(wholeStart);
        expect(home.exists(".pelko/pelko.sock")).toBe(false);
        expect(home.readJson(".pelko/state.json").deck.map(({ id }: { id: string }) => id)).toEqual(
          ids,
        );
      }
      const restarted = await Drive.start(home);
      expect((await restarted.state()).deck.map(({ id }) => id)).toEqual(ids);
    },
    longStartsWithin,
  );

  // A sanitizer reserves terabytes of address space for its shadow memory as a program starts, so
  // no sanitized program starts under such a limit.
  test.skipIf(sanitizedTree)(
    "under a limit on its address space, the largest deck that it opens starts and is saved",
    async () => {
      const home = new ScratchHome();
      const limits = { addressSpace: 4 << 20 };
      // Far more than the start can take in 4 GiB: set aside, with the bound in its card.
      writeLargeDeck(home, 400_000);
      const bytesPerCard = fs.statSync(home.path(".pelko/state.json")).size / 400_000;
      const refused = await Drive.start(home, limits);
      const [card] = (await refused.state()).deck;
      expect(card?.title).toBe("Your saved deck is too large to open");
      const mebibytes = Number(/larger than (\d+) MiB/.exec(card?.body ?? "")?.[1]);
      expect(mebibytes).toBeGreaterThan(0);
      expect(await refused.stop()).toBe(0);

      // A deck just within that bound is read, taken and saved within the limit.
      const count = Math.floor(((mebibytes * 2 ** 20) / bytesPerCard) * 0.98);
      writeLargeDeck(home, count);
      const pelko = await Drive.start(home, limits);
      expect((await pelko.state()).deck).toHaveLength(count);
      expect(await pelko.stop()).toBe(0);
      expect(home.readJson(".pelko/state.json").deck).toHaveLength(count);
    },
    180_000,
  );

  test("a second application on the folder is refused and disturbs nothing", async () => {
    const home = new ScratchHome();
    const first = await Drive.start(home);

    const second = new Drive(home);
    expect(await second.exited).toBe(1);
    expect(second.stderr).toContain("Another Pelko process is using this account.");

    await new HookSession(home).send("SessionStart");
    await first.session({ id: "chat-1" });
  });

  test("an unreadable state file is copied aside and reported, in the deck too", async () => {
    const home = new ScratchHome();
    home.write(".pelko/state.json", '{"deck": [');

    const drive = await Drive.start(home);
    const { deck } = await drive.state();
    await drive.stop();

    const copy = /state\.json is unreadable \(.+\); saved a copy to (.+)/.exec(drive.stderr)?.[1];
    expect(fs.readFileSync(copy!, "utf8")).toBe('{"deck": [');
    expect(deck).toMatchObject([
      {
        title: "Pelko couldn't read your saved deck",
        body:
          `${home.data}/state.json could not be read, so Pelko started without the cards it ` +
          `saved. A copy of the file is at ${copy}.`,
      },
    ]);
    expect(home.readJson(".pelko/state.json").deck).toEqual([]);
  });

  test("the last state that the windows are sent is the current one", async () => {
    const drive = await Drive.start(new ScratchHome());
    const keys = Array.from({ length: 20 }, (_, index) => `routine-${index}`);
    await Promise.all(keys.map((key) => drive.call("set_routine_card", { key, choice: "never" })));

    const sizes = () =>
      drive
        .payloads<AppState>("state_changed")
        .map(({ settings }) => Object.keys(settings.routineCards ?? {}).length);
    await until("the last change", () => sizes().at(-1) === keys.length);
    expect(sizes()).toEqual([...sizes()].sort((a, b) => a - b));
  });
});

describe("a long run", () => {
  // What the application holds, read from outside as a user's tools would, with what each of its
  // descriptors is, so that one kept past its use can be named.
  const holdings = (pid: number) => {
    const fds = fs.readdirSync(`/proc/${pid}/fd`);
    return {
      threads: fs.readdirSync(`/proc/${pid}/task`).length,
      descriptors: fds.length,
      opened: fds.flatMap((fd) => {
        try {
          return [{ fd, target: fs.readlinkSync(`/proc/${pid}/fd/${fd}`) }];
        } catch {
          return []; // closed as it was read
        }
      }),
      children: fs
        .readdirSync(`/proc/${pid}/task`)
        .flatMap((task) => fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" "))
        .filter(Boolean),
    };
  };
  type Opened = ReturnType<typeof holdings>["opened"];
  // The descriptors of `now` beyond those of `settled`, matched by what they are (sockets and pipes
  // by kind alone, as their numbers change), each with what the kernel tells of it: the process of
  // a pidfd, the path of a local socket.
  const heldBeyond = (pid: number, settled: Opened, now: Opened) => {
    const kind = (target: string) => target.replace(/^(socket|pipe):\[\d+\]$/, "$1");
    const left = settled.map(({ target }) => kind(target));
    const read = (file: string) => {
      try {
        return fs.readFileSync(file, "utf8");
      } catch {
        return "";
      }
    };
    const sockets = read(`/proc/${pid}/net/unix`).split("\n");
    return now
      .filter(({ target }) => {
        const at = left.indexOf(kind(target));
        if (at >= 0) left.splice(at, 1);
        return at < 0;
      })
      .map(({ fd, target }) => {
        const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
        const socket = inode && sockets.find((line) => line.split(/\s+/)[6] === inode);
        const process = /^Pid:\s*(-?\d+)/m.exec(read(`/proc/${pid}/fdinfo/${fd}`))?.[1];
        const detail = socket ? ` at ${socket.split(/\s+/)[7] ?? "no path"}` : "";
        return `${fd} → ${target}${detail}${process ? ` of process ${process}` : ""}`;
      });
  };

  test("chats that come and go leave no thread, descriptor or child behind", async () => {
    const home = new ScratchHome();
    const drive = await Drive.start(home);
    const turn = async (id: string) => {
      const chat = new HookSession(home, id);
      const tool = { tool_name: "Bash", tool_input: { command: "make" } };
      await chat.send("UserPromptSubmit", { prompt: "Build it" });
      await chat.send("PreToolUse", tool);
      await chat.send("PostToolUse", tool);
      await chat.send("Stop", { last_assistant_message: "Built." });
      await drive.answer(await drive.card({ sessionId: id }), "primary");
      await chat.send("SessionEnd");
    };
    const rounds = async (from: number, count: number) => {
      for (let round = from; round < from + count; round++) {
        await Promise.all(Array.from({ length: 10 }, (_, chat) => turn(`chat-${round}-${chat}`)));
      }
    };

    await rounds(0, 5);
    await expect.poll(() => drive.state()).toMatchObject({ deck: [], canUndo: false });
    const settled = holdings(drive.pid);
    await rounds(5, 10);
    await expect.poll(() => drive.state()).toMatchObject({ deck: [], canUndo: false });
    const { opened, ...now } = holdings(drive.pid);
    const { opened: settledOpened, ...settledCounts } = settled;
    const beyond = heldBeyond(drive.pid, settledOpened, opened);
    expect(now, `held beyond the settled ones: ${beyond.join(", ")}`).toEqual({
      ...settledCounts,
      children: [],
    });
  });
});
