import { execFileSync } from "node:child_process";
import { describe, expect, test } from "vitest";
import { Computer, cardFor, caughtUp, pairedComputer } from "../support/remote/computer";
import { ScriptedDevice } from "../support/remote/device";
import { headerOf } from "../support/remote/envelope";
import { Phone } from "../support/remote/phone";
import { TestRelay, refusal } from "../support/remote/relay";

const removed = { state: "revoked", error: "This computer was removed from the account." } as const;

/** Joins the account of a scripted member, up to the user's confirmation. */
async function askToJoin(computer: Computer, member: ScriptedDevice): Promise<string> {
  const { rawCode, fingerprint } = await computer.call("remote_join_start");
  expect(await member.approve(rawCode)).toBe(fingerprint);
  return rawCode;
}

describe("switching remote access on", () => {
  test("founds one account, through a failing relay, and keeps it while off", async () => {
    const relay = await TestRelay.start();
    const computer = await Computer.start(relay);
    expect(await computer.status()).toEqual({
      enabled: false,
      relay: relay.url,
      state: "off",
      devices: [],
    });
    expect(await computer.refusal("remote_start_pairing")).toBe(
      "Remote sync is off. Turn it on first.",
    );

    relay.intercept(/POST \/v1\/accounts$/, refusal(503, "busy", "later"), 2);
    await computer.switchRemote(true);
    const status = await computer.statusWhere({ state: "connected" });
    expect(status).toMatchObject({
      accountId: relay.account().log.account,
      devices: [{ deviceId: status.deviceId, name: "Studio", me: true, featureLevel: 6 }],
    });
    expect(status.error).toBeUndefined();
    expect(computer.pelko.payloads("remote_changed")).toContainEqual(
      expect.objectContaining({ state: "reconnecting", error: "relay refused (503, busy): later" }),
    );

    await computer.switchRemote(false);
    expect(await computer.status()).toEqual({ ...status, enabled: false, state: "off" });
    await expect.poll(() => relay.account().sockets()).toEqual([]);
    await computer.switchRemote(true);
    await computer.restart();
    await computer.statusWhere({ state: "connected", accountId: status.accountId });
    expect(relay.api.accounts.size).toBe(1);
  });

  test("is on disk, on or off, as soon as the switch returns", async () => {
    const computer = await Computer.start(await TestRelay.start());
    await computer.switchRemote(true);
    await computer.restart(undefined, "SIGKILL");
    await computer.statusWhere({ state: "connected", enabled: true });

    await computer.pairPhone();
    await computer.switchRemote(false);
    await computer.restart(undefined, "SIGKILL");
    expect(await computer.status()).toMatchObject({ enabled: false, state: "off" });
  });

  test("two changes made to one copy of the settings keep the switch", async () => {
    const computer = await Computer.start(await TestRelay.start());
    const { settings } = await computer.pelko.state();
    const change = (changes: object) =>
      computer.call("set_settings", { settings: { ...settings, ...changes }, base: settings });
    await change({ remoteEnabled: true });
    await change({ notifications: false });
    expect((await computer.pelko.state()).settings).toMatchObject({
      remoteEnabled: true,
      notifications: false,
    });
    await computer.statusWhere({ state: "connected", enabled: true });
  });

  test("refuses an account that the relay names wrongly", async () => {
    const computer = await Computer.start(await TestRelay.start());
    computer.relay.intercept(/accounts$/, { status: 200, body: { accountId: "0".repeat(32) } });
    await computer.switchRemote(true);
    await computer.statusWhere({ state: "error", error: "The relay named the account wrongly." });
    expect(computer.home.exists(".pelko/remote/state.json")).toBe(false);
  });

  test("does not count an account as founded when it cannot be written down", async () => {
    const computer = await Computer.start(await TestRelay.start());
    // A file size limit turns every write into a failure, as a full disk does.
    const limit = (size: string) =>
      execFileSync("prlimit", [`--pid=${computer.pelko.pid}`, `--fsize=${size}`]);
    limit("0:unlimited");
    await computer.switchRemote(true);
    const status = await computer.statusWhere({ state: "error" });
    expect(status.error).toMatch(/too large/i);
    expect(status.accountId).toBeUndefined();
    expect(computer.home.exists(".pelko/remote/state.json")).toBe(false);

    limit("unlimited");
    await computer.switchRemote(false);
    await computer.switchRemote(true);
    const founded = await computer.statusWhere({ state: "connected" });
    expect(computer.saved.accountId).toBe(founded.accountId);
  });

  test("gives no account up for an unreadable state file or a missing relay", async () => {
    const computer = await Computer.connected();
    const { home, relay, saved } = computer;
    await computer.restart(() => home.write(".pelko/remote/state.json", "{broken"));
    await computer.statusWhere(
      ({ state, error }) =>
        state === "error" && /^state\.json is not valid: key must be a string/.test(error ?? ""),
    );
    expect(home.read(".pelko/remote/state.json")).toBe("{broken");

    home.write(".pelko/remote/state.json", saved);
    await computer.restart(() => delete home.env.PELKO_RELAY_URL);
    expect((await computer.statusWhere({ state: "error" })).error).toMatch(/^No relay is set/);

    await computer.restart(() => (home.env.PELKO_RELAY_URL = relay.url));
    await computer.statusWhere({ state: "connected", accountId: saved.accountId });
  });

  test("at another relay waits for the user, and then founds a new account", async () => {
    const computer = await Computer.connected();
    const before = await computer.status();
    const other = await TestRelay.start();
    await computer.restart(() => Object.assign(computer.home.env, other.environment));
    expect(await computer.status()).toMatchObject({ enabled: false, state: "off" });
    expect((await computer.pelko.state()).settings.remoteEnabled).toBe(false);

    await computer.switchRemote(true);
    const after = await computer.statusWhere({ state: "connected" });
    expect(after.accountId).toBe(other.account().log.account);
    expect(after.deviceId).not.toBe(before.deviceId);
  });
});

describe("adding a device", () => {
  test("a phone is paired by its six words, greeted and named", async () => {
    const computer = await Computer.connected();
    const phone = new Phone(computer.relay);
    const { qr, code, expiresAt } = await computer.call("remote_start_pairing");
    const poll = () => computer.call("remote_poll_pairing", { code: code.toLowerCase() });
    const refused = (more = {}) => computer.refusal("remote_approve_pairing", { code, ...more });
    expect(await poll()).toEqual({ status: "waiting", expiresAt });
    expect(await refused({ fingerprint: phone.words })).toBe("No device has used that code yet.");

    await phone.scan(qr);
    const { id: deviceId, words: fingerprint } = phone;
    expect(await poll()).toMatchObject({ status: "ready", deviceId, fingerprint });
    for (const without of [{}, { fingerprint: null }, { fingerprint: " \n" }]) {
      expect(await refused(without)).toBe(
        "Compare the six words on the new device, then approve it with them.",
      );
    }
    expect(computer.relay.account().log.members.size).toBe(1);
    expect(await refused({ fingerprint: "other words " })).toBe(
      `Fingerprint mismatch: the device shows "${fingerprint}", not "other words ".`,
    );
    await computer.call("remote_approve_pairing", { code, fingerprint: ` ${fingerprint}\n` });
    expect(await poll()).toEqual({ status: "expired" });

    await phone.finishJoin();
    await phone.connect();
    // This build's version, in the hello, its stamp and this computer's own row.
    const version = { appVersion: "0.1.10", featureLevel: 6 };
    expect((await phone.next("hello")).payload).toMatchObject({ name: "Studio", ...version });
    await phone.send(phone.machineId, { type: "hello", name: "Pocket" });
    const status = await computer.statusWhere(({ devices }) => devices[1]?.name);
    expect(status.accountFingerprint).toBe(phone.accountWords);
    expect(computer.saved.helloStamp).toBe("0.1.10:6");
    expect(status.devices.find(({ me }) => me)).toMatchObject(version);
    expect(status.devices[1]).toEqual({
      ...{ deviceId, name: "Pocket", kind: "phone", fingerprint, me: false, connected: true },
      ...{ featureLevel: 0, needsUpdate: true },
    });

    const naming = { accountId: status.accountId, deviceId, alias: "  Work phone " };
    expect(await computer.refusal("remote_set_device_alias", naming, { window: "popout" })).toBe(
      "Open Settings in the main window to name a device.",
    );
    expect(await computer.refusal("remote_set_device_alias", { ...naming, accountId: "x" })).toBe(
      "This device is no longer available on this account.",
    );
    await computer.call("remote_set_device_alias", naming);
    await computer.restart();
    const { devices } = await computer.statusWhere({ state: "connected" });
    expect(devices[1]).toMatchObject({ name: "Pocket", alias: "Work phone" });
    await computer.call("remote_set_device_alias", { ...naming, alias: " " });
    expect(computer.saved.deviceAliases).toBeUndefined();
  });

  test("a computer gets in only from the main window, and as what it is", async () => {
    const computer = await Computer.connected();
    const other = new ScriptedDevice(computer.relay, "machine");
    const code = await other.startJoin();
    expect(await computer.call("remote_lookup_join", { code })).toEqual({
      deviceId: other.id,
      kind: "machine",
      fingerprint: other.words,
    });

    const { accountId } = await computer.status();
    const approval = { code, kind: "machine", accountId, fingerprint: other.words };
    const useTheScreen =
      "Use Add a computer on this computer and verify its account and device words.";
    for (const [changes, window, error] of [
      [{}, "popout", useTheScreen],
      [{ fingerprint: null }, "main", useTheScreen],
      [{ kind: "toaster" }, "main", "Unknown device kind: toaster"],
      [{ accountId: "other" }, "main", "Account changed. Open Add a computer again."],
      [
        { kind: null },
        "main",
        "Expected a phone to join, but the relay returned a machine. Refusing to approve it.",
      ],
    ] as const) {
      const args = { ...approval, ...changes };
      expect(await computer.refusal("remote_approve_pairing", args, { window })).toBe(error);
    }
    computer.relay.intercept(/GET .*join-codes/, (_, proceed) => ({
      status: 200,
      body: { ...(proceed().body as object), id: "0".repeat(32) },
    }));
    expect(await computer.refusal("remote_approve_pairing", approval)).toBe(
      "The relay returned keys whose id does not match them.",
    );
    expect(computer.relay.account().log.members.size).toBe(1);

    await computer.call("remote_approve_pairing", approval);
    await other.finishJoin();
    await other.connect();
    await other.next("hello");
  });
});

describe("taking a device off", () => {
  test("a revoked phone gets nothing more, and is not listened to", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    const other = await computer.pairPhone();
    await phone.enableNotices();
    await caughtUp(phone);
    computer.ask("make before");
    const { id: cardId } = await cardFor(phone, "make before");
    const answer = { cardId, action: "primary" };
    const late = phone.seal(id, { type: "answer", machineId: id, answer });

    const tooShort = phone.id.slice(0, 5);
    expect(await computer.refusal("remote_revoke_device", { deviceId: tooShort })).toBe(
      `No device ${tooShort} in this account.`,
    );
    const { devices } = await computer.call("remote_revoke_device", {
      deviceId: phone.id.slice(0, 12),
    });
    expect(devices.map(({ deviceId }: any) => deviceId)).toEqual([id, other.id]);
    expect(computer.saved.pushSettings).toEqual({});

    await caughtUp(other);
    const seen = relay.frames.length;
    relay.deliver(late);
    computer.ask("make after", "chat-2");
    await cardFor(other, "make after");
    await caughtUp(other);
    const sent = relay.frames.slice(seen).flatMap(({ frame }) => frame.messages ?? []);
    expect(sent.map((envelope) => headerOf(envelope).to)).not.toContain(phone.id);
    expect((await computer.pelko.state()).deck).toHaveLength(2);
  });

  test("a computer that was revoked stops, and stays out after a restart", async () => {
    const { computer, id } = await pairedComputer();
    const other = await computer.addComputer();
    await computer.finishTurn("Done.");
    expect((await computer.pelko.card()).machine).toEqual({ id, name: "Studio" });

    await other.revoke(id);
    await computer.statusWhere(removed);
    expect((await computer.pelko.card()).machine).toBeUndefined();
    await computer.restart();
    await computer.statusWhere(removed);
    expect(await computer.call("remote_leave_account")).toEqual({
      signedOff: false,
      status: expect.objectContaining({ state: "off" }),
    });
  });

  test("a computer can revoke itself", async () => {
    const { computer, phone, id } = await pairedComputer();
    expect(await computer.call("remote_revoke_device", { deviceId: id })).toMatchObject({
      ...removed,
      devices: [{ deviceId: phone.id }],
    });
    expect(computer.home.exists(".pelko/remote/device.json")).toBe(true);
  });

  test("a copy of the settings from before leaving turns remote access on again neither as it leaves nor after", async () => {
    const { computer } = await pairedComputer();
    const { settings } = await computer.pelko.state();
    expect(settings.remoteEnabled).toBe(true);
    const change = (changes: object) =>
      computer.call("set_settings", { settings: { ...settings, ...changes }, base: settings });
    await Promise.all([computer.call("remote_leave_account"), change({ notifications: false })]);
    await change({ edgeTab: false });

    expect((await computer.pelko.state()).settings).toMatchObject({
      remoteEnabled: false,
      notifications: false,
      edgeTab: false,
    });
    expect(await computer.status()).toMatchObject({ enabled: false, state: "off" });
    expect(computer.home.readJson(".pelko/settings.json").remoteEnabled).toBe(false);
  });

  test("leaving succeeds with a warning when the relay cannot be told", async () => {
    const { computer, relay } = await pairedComputer();
    relay.intercept(/revocations/, refusal(409, "stale_head"), 2);
    expect(await computer.call("remote_leave_account")).toMatchObject({
      signedOff: false,
      warning: expect.stringContaining(
        "(the device list kept changing). A computer still on the account can remove it in " +
          "Settings › Phones and computers.",
      ),
    });
    expect(computer.home.exists(".pelko/remote")).toBe(false);
  });
});

describe("joining an account", () => {
  test("a computer leaves its account and joins it again", async () => {
    const { computer, phone, relay, id } = await pairedComputer();
    expect(await computer.refusal("remote_join_start")).toEqual({
      code: "already_on_account",
      message: "This computer is already on an account.",
    });
    relay.intercept(/revocations/, refusal(409, "stale_head"));
    expect(await computer.call("remote_leave_account")).toEqual({
      signedOff: true,
      status: { enabled: false, relay: relay.url, state: "off", devices: [] },
    });
    expect(relay.account().log.revoked.has(id)).toBe(true);
    expect(computer.home.readJson(".pelko/settings.json").remoteEnabled).toBe(false);

    const code = await askToJoin(computer, phone);
    const accountFingerprint = phone.accountWords;
    expect(await computer.refusal("remote_join_confirm", { code })).toEqual({
      message: "No device on the account has approved this code yet.",
    });
    expect(await computer.call("remote_join_poll", { code })).toEqual({
      status: "approved",
      accountFingerprint,
    });
    const joined = { status: "joined", accountFingerprint };
    expect(await computer.call("remote_join_confirm", { code })).toEqual(joined);
    await phone.until("the greeting", () =>
      phone.messages.some(({ from, payload }) => from !== id && payload.type === "hello"),
    );
    await computer.call("remote_join_cancel");
    expect(await computer.call("remote_join_confirm", { code })).toEqual(joined);

    await computer.switchRemote(true);
    computer.ask("make again");
    await cardFor(phone, "make again");
  });

  test("a lone account is given up once remote access is off; codes lapse", async () => {
    const computer = await Computer.connected();
    expect(await computer.refusal("remote_join_start")).toEqual({
      code: "phones_on",
      message: "Turn “Use Pelko on other devices” off on this computer first, then join.",
    });
    expect(await computer.status()).toMatchObject({ state: "connected" });

    await computer.switchRemote(false);
    const first = await computer.call("remote_join_start");
    expect((await computer.status()).accountId).toBeUndefined();
    const second = await computer.call("remote_join_start");
    expect(second.fingerprint).not.toBe(first.fingerprint);
    const notJoining = { message: "This computer is not joining an account with that code." };
    expect(await computer.refusal("remote_join_poll", { code: first.code })).toEqual(notJoining);

    const poll = () => computer.call("remote_join_poll", { code: second.code });
    expect(await poll()).toEqual({ status: "waiting", expiresAt: second.expiresAt });
    computer.relay.intercept(/GET \/v1\/join-codes/, refusal(410, "code_expired"));
    expect(await poll()).toEqual({ status: "expired" });
    await computer.call("remote_join_cancel");
    expect(await computer.refusal("remote_join_poll", { code: second.code })).toEqual(notJoining);
  });

  test("an approval that the device list does not bear out is refused", async () => {
    const relay = await TestRelay.start();
    const member = new ScriptedDevice(relay, "machine");
    await member.foundAccount();
    const computer = await Computer.start(relay);
    const code = await askToJoin(computer, member);
    relay.api.presentLog = (log) => log.slice(0, 1);
    expect(await computer.refusal("remote_join_poll", { code })).toEqual({
      message: expect.stringContaining("device list does not include this computer"),
    });
  });
});

test("Phone only waits for the set-up, a current phone and a connected agent", async () => {
  const computer = await Computer.connected();
  const refused = () => computer.refusal("finish_phone_only");
  expect(await refused()).toBe("Finish setting up Pelko first.");
  await computer.changeSettings({ setupDone: true });
  expect(await refused()).toBe("Pair a phone in Settings before closing this window.");
  const phone = await computer.pairPhone();
  expect(await refused()).toBe("Connect an agent in Settings to start receiving cards.");

  computer.home.write(".claude/settings.json", {});
  await computer.call("connect", { agents: ["claude"] });
  const greet = async (featureLevel: number) => {
    await phone.send(phone.machineId, { type: "hello", name: "Pocket", featureLevel });
    await caughtUp(phone);
  };
  await greet(1);
  expect(await refused()).toBe("Update Pelko on your devices before switching to Phone only.");
  await greet(2);
  expect((await computer.call("finish_phone_only")).settings).toMatchObject({
    edgeTab: false,
    notifications: false,
    launchAtLogin: false,
  });
});
