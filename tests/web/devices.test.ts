import { describe, expect, test, vi } from "vitest";
import { bridge } from "../../app/web/src/backend/bridge";
import type {
  JoinLookup,
  PairingPoll,
  RemoteStatus,
  SetupEvent,
} from "../../app/web/src/backend/records";
import {
  accountOf,
  approveComputer,
  installerCommand,
  lookUpComputer,
  wrongWordsText,
} from "../../app/web/src/devices/account";
import { aliasProblem, updateOutlook } from "../../app/web/src/devices/deviceRules";
import { switchOffer } from "../../app/web/src/devices/DevicesSection";
import {
  isSshAddress,
  type Prompt,
  replyProblem,
  SshSetup,
} from "../../app/web/src/devices/SshSetup";
import { dashedCode, typedCode } from "../../app/web/src/remote/codes";
import { type CodeWait, waitOnCode } from "../../app/web/src/remote/codeWait";
import { settle } from "./support";

const accountWords = "harbor lemon quartz meadow swift drum";
const otherWords = "oak river lamp stone violet echo";
const mini: JoinLookup = {
  deviceId: "mini",
  kind: "machine",
  fingerprint: "maple orbit candle tide ribbon fern",
};

/** A connected account whose `status` a test may change, and a computer waiting to join it. */
function startAccount() {
  const status: RemoteStatus = {
    enabled: true,
    relay: "relay",
    state: "connected",
    accountId: "ours",
    accountFingerprint: accountWords,
    deviceId: "me",
    devices: [],
  };
  const read = async () => structuredClone(status);
  const admit = () => {
    status.devices.push({ ...mini, me: false });
    return read();
  };
  vi.spyOn(bridge, "remoteStatus").mockImplementation(read);
  const lookup = vi.spyOn(bridge, "remoteLookupJoin").mockResolvedValue(mini);
  return { status, admit, lookup, account: accountOf(status)! };
}

test.each([
  [false, "https://relay.example.com", true, "Turn on to add a phone or computer."],
  [false, "", false, "No relay is set, so no phone can connect. Set PELKO_RELAY_URL"],
  // On without a relay, as from before the relay went, it can still be switched off.
  [true, "", true, "Turn on"],
])("remote access on %s, relay %j: the switch works %s", (on, relay, enabled, note) => {
  const offer = switchOffer(on, { relay });
  expect(offer.enabled).toBe(enabled);
  expect(offer.note).toContain(note);
});

describe("waiting on a code", () => {
  const ready: PairingPoll = {
    status: "ready",
    deviceId: "phone",
    fingerprint: otherWords,
    expiresAt: 0,
  };

  function wait(poll: () => Promise<PairingPoll>) {
    const steps: CodeWait<{ rawCode: string }>["step"][] = [];
    const abandoned = new AbortController();
    void waitOnCode(
      { start: async () => ({ rawCode: "CODE" }), poll },
      false,
      abandoned.signal,
      ({ step }) => steps.push(step),
    );
    return { steps, abandon: () => abandoned.abort() };
  }

  test.each([
    ["Could not reach the relay.", ["waiting", "check"]],
    ["The relay returned keys whose id does not match them.", ["waiting", "failed"]],
  ])("after %j goes %j", async (error, expected) => {
    const { steps } = wait(vi.fn().mockRejectedValueOnce(error).mockResolvedValue(ready));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(steps).toEqual(expected);
  });

  test("never polls twice at once, and drops the answer for an abandoned code", async () => {
    let answer!: (poll: PairingPoll) => void;
    const poll = vi.fn(() => new Promise<PairingPoll>((resolve) => (answer = resolve)));
    const { steps, abandon } = wait(poll);
    await vi.advanceTimersByTimeAsync(10_000);
    abandon();
    answer(ready);
    await vi.advanceTimersByTimeAsync(10_000);
    expect([steps, poll.mock.calls.length]).toEqual([["waiting"], 1]);
  });
});

describe("adding a computer by its code", () => {
  test("takes the code however it is typed", () => {
    expect(
      ["ab12cd34", " ab12 - cd34 99", "ab12-", "ab12c"].map((text) => dashedCode(typedCode(text))),
    ).toEqual(["AB12-CD34", "AB12-CD34", "AB12", "AB12-C"]);
  });

  test("refuses a phone and a device without six words", async () => {
    const { account, lookup } = startAccount();
    lookup
      .mockResolvedValueOnce({ ...mini, kind: "phone" })
      .mockResolvedValueOnce({ ...mini, fingerprint: "" });
    await expect(lookUpComputer(account, "CODE")).rejects.toThrow("That code is for a phone.");
    await expect(lookUpComputer(account, "CODE")).rejects.toThrow(wrongWordsText);
  });

  test("approves only into the account it began with, and believes only the device list", async () => {
    const { account, status, admit } = startAccount();
    const approve = vi.spyOn(bridge, "remoteApprovePairing");
    approve.mockResolvedValueOnce({
      ...status,
      devices: [{ ...mini, me: false, fingerprint: otherWords }],
    });
    await expect(approveComputer(account, "CODE", mini)).rejects.toThrow("Couldn’t verify");

    approve.mockImplementation(admit);
    await approveComputer(account, "CODE", mini);
    expect(approve).toHaveBeenLastCalledWith("CODE", mini.fingerprint, "machine", "ours");

    status.accountFingerprint = otherWords;
    await expect(approveComputer(account, "CODE", mini)).rejects.toThrow("account changed");
    expect(approve).toHaveBeenCalledTimes(2);
  });

  test("the installer command carries nothing but well-formed account words", () => {
    expect(
      [accountWords, "a b c d e f'; rm -rf ~"].map((words) =>
        installerCommand("https://example.com/r/", words),
      ),
    ).toEqual([
      `curl -fsSL https://example.com/r/install.sh | PELKO_EXPECT_ACCOUNT='${accountWords}' sh`,
      "curl -fsSL https://example.com/r/install.sh | sh",
    ]);
  });
});

test.each([
  ["", undefined],
  [` ${"🙂".repeat(64)} `, undefined],
  ["x".repeat(65), "Use a visible"],
  ["\u200d\ufe0f", "Use a visible"],
  ["two\nlines", "Use a single line"],
  ["safe\u202egpj", "Use a single line"],
  ["\ud83d", "Use a single line"],
])("the alias %j has the problem %j", (alias, start) => {
  expect(aliasProblem(alias)?.slice(0, start?.length)).toBe(start);
});

test("an update of another computer says what it waits for and how long it takes", () => {
  const update = { current: "1.0.0", version: "1.1.0", state: "ready" } as const;
  const back = "If 1.1.0 won’t start, mini goes back to 1.0.0 by itself.";
  expect([0, 1, 2].map((working) => updateOutlook("mini", { ...update, working }))).toEqual([
    `It restarts Pelko on mini. That takes about a minute. ${back}`,
    `1 agent is working on mini. It waits for them to finish, then restarts Pelko there. That takes about a minute. ${back}`,
    `2 agents are working on mini. It waits for them to finish, then restarts Pelko there. That takes about a minute. ${back}`,
  ]);
});

describe("set-up over SSH", () => {
  const join = (more?: object): SetupEvent => ({
    kind: "join",
    code: "ABCD1234",
    fingerprint: mini.fingerprint,
    expiresAt: Date.now() / 1000 + 60,
    ...more,
  });
  const askAccount: SetupEvent = { kind: "account", fingerprint: accountWords };

  /** `early` events arrive before the start has answered. */
  async function startSetup(...early: SetupEvent[]) {
    const relay = startAccount();
    let seq = 0;
    let post!: (event: SetupEvent) => void;
    vi.spyOn(bridge, "sshStart").mockImplementation(async (_host, _session, _id, onMessage) => {
      post = (event) => onMessage({ seq: ++seq, event });
      early.forEach(post);
      return null;
    });
    const reply = vi.spyOn(bridge, "sshReply").mockResolvedValue(null);
    const setup = new SshSetup("sam@mini", relay.account, () => {});
    const dialogue = {
      ...relay,
      setup,
      reply,
      approve: vi.spyOn(bridge, "sshApprove").mockImplementation(relay.admit),
      cancel: vi.spyOn(bridge, "sshCancel").mockResolvedValue(null),
      replies: () => reply.mock.calls.map(([, seq, value]) => [seq, value]),
      shown: () => setup.step.getState().prompt,
      answer: (value: string) => setup.answer(setup.step.getState().serial, value),
      async say(event: SetupEvent) {
        post(event);
        await settle();
      },
    };
    await setup.start();
    await settle();
    return dialogue;
  }
  type Dialogue = Awaited<ReturnType<typeof startSetup>>;

  test("runs to its end although every question overtakes the result before it", async () => {
    const ssh = await startSetup({ kind: "confirm", label: "Go on?", defaultYes: true });
    ssh.reply.mockImplementationOnce(() => ssh.say(join()).then(() => null));
    await Promise.all([ssh.answer("y"), ssh.answer("y")]);
    expect(ssh.shown()).toMatchObject({ kind: "join", computer: mini });

    ssh.approve.mockImplementationOnce(() => ssh.say(askAccount).then(ssh.admit));
    await ssh.answer("y");
    expect(ssh.approve).toHaveBeenCalledWith(
      expect.stringMatching(/^[\da-f]{32}$/),
      2,
      "ABCD1234",
      mini.fingerprint,
    );
    await ssh.answer("y");
    await ssh.say({ kind: "complete" });
    expect(ssh.replies()).toEqual([
      [1, "y"],
      [3, "y"],
    ]);
    expect(ssh.shown().kind).toBe("complete");
  });

  test("an answer meant for an earlier question goes nowhere", async () => {
    const ssh = await startSetup({ kind: "confirm", label: "Go on?", defaultYes: true });
    const { serial } = ssh.setup.step.getState();
    await ssh.say(join());
    await ssh.setup.answer(serial, "y");
    expect([ssh.replies(), ssh.approve.mock.calls]).toEqual([[], []]);
  });

  const approved = (ssh: Dialogue) => ssh.say(join()).then(() => ssh.answer("y"));
  test.each<[string, (ssh: Dialogue) => Promise<unknown>, string, unknown[]]>([
    [
      "the relay shows another computer",
      (ssh) => ssh.say(join({ fingerprint: otherWords })),
      wrongWordsText,
      [],
    ],
    ["the code has expired", (ssh) => ssh.say(join({ expiresAt: 1 })), "expired or is invalid", []],
    [
      "nothing was approved",
      (ssh) => ssh.say(askAccount),
      "don’t match a verified approval",
      [[1, "n"]],
    ],
    [
      "the account's words differ",
      (ssh) => approved(ssh).then(() => ssh.say({ ...askAccount, fingerprint: otherWords })),
      "don’t match a verified approval",
      [[2, "n"]],
    ],
    [
      "a second computer joins",
      (ssh) => approved(ssh).then(() => ssh.say(join())),
      "already been approved",
      [],
    ],
    [
      "it ends unconfirmed",
      (ssh) => approved(ssh).then(() => ssh.say({ kind: "complete" })),
      "ended before you confirmed",
      [],
    ],
    [
      "the computer was removed meanwhile",
      async (ssh) => {
        await approved(ssh);
        await ssh.say(askAccount);
        ssh.status.devices = [];
        await ssh.answer("y");
      },
      "Couldn’t verify",
      [],
    ],
    [
      "the account changed",
      async (ssh) => {
        await ssh.say(join());
        ssh.status.accountId = "theirs";
        await ssh.answer("y");
      },
      "account changed",
      [],
    ],
  ])("stops when %s", async (_, play, message, replies) => {
    const ssh = await startSetup();
    await play(ssh);
    await ssh.say({ kind: "progress", label: "Still here" });
    expect(ssh.shown()).toEqual({ kind: "failure", message: expect.stringContaining(message) });
    expect(ssh.replies()).toEqual(replies);
    expect(ssh.cancel).toHaveBeenCalledOnce();
  });

  test("waits out a lost connection, in the look-up and before the approval", async () => {
    const ssh = await startSetup();
    ssh.status.state = "reconnecting";
    ssh.lookup.mockRejectedValueOnce("Could not reach the relay.");
    await ssh.say(join());
    await vi.advanceTimersByTimeAsync(5000);
    expect(ssh.shown()).toMatchObject({ label: "Waiting for Pelko to reconnect…" });

    ssh.status.state = "connected";
    await vi.advanceTimersByTimeAsync(1000);
    ssh.status.state = "reconnecting";
    await ssh.answer("y");
    expect(ssh.setup.step.getState()).toMatchObject({ prompt: { kind: "join" }, busy: false });
    expect(ssh.approve).not.toHaveBeenCalled();
  });

  test("a session that starts after the panel closed is cancelled", async () => {
    const setup = new SshSetup("mini", startAccount().account, () => {});
    vi.spyOn(bridge, "sshStart").mockImplementation(async () => (setup.close(), null));
    const cancel = vi.spyOn(bridge, "sshCancel").mockResolvedValue(null);
    await setup.start();
    expect(cancel).toHaveBeenCalledOnce();
  });

  test("addresses and replies cannot carry options or further lines", () => {
    const addresses = [
      "mini",
      "sam@10.0.0.2",
      "-oProxyCommand=x",
      "sam@",
      "a@b@c",
      "ssh mini",
      "mini\n",
    ];
    expect(addresses.filter(isSshAddress)).toEqual(["mini", "sam@10.0.0.2"]);

    const accepted = (prompt: Prompt, values: string[]) =>
      values.filter((value) => !replyProblem(prompt, value));
    expect(
      accepted({ kind: "text", label: "", value: "" }, ["a b", "a\nb", "é".repeat(478)]),
    ).toEqual(["a b"]);
    expect(replyProblem({ kind: "text", label: "", value: "" }, "a\nb")).toBe(
      "Enter a single line of up to 955 bytes.",
    );
    expect(
      accepted({ kind: "login", agent: "claude", url: "" }, ["", "a#b", "a#", "ab", "a #b"]),
    ).toEqual(["", "a#b"]);
  });
});
