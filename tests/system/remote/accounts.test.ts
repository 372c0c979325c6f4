import { expect, test } from "vitest";
import { ScriptedDevice } from "../support/remote/device";
import { Phone } from "../support/remote/phone";
import { type Interception, TestRelay, joinCodeLifetimeMs, refusal } from "../support/remote/relay";
import { Probe, founded, pairPhone } from "./probe";

test("a phone is paired, and both sides show the same words", async () => {
  const { relay, computer, id, account } = await founded();
  const phone = new Phone(relay);
  const { code, qr } = await computer.call("invite");
  expect(await computer.failure("approve", { code })).toBe("No device has used that code yet.");

  await phone.scan(qr);
  expect(await computer.call("approve", { code: ` ${code.toLowerCase()} ` })).toBe(phone.words);
  await phone.finishJoin();

  expect(phone.accountWords).toBe(account.words);
  expect(await computer.call("refresh")).toEqual([id, phone.id].sort());
  expect(computer.state.head).toEqual(phone.log.head);
  expect(await computer.failure("approve", { code })).toBe("That code was already used.");
});

test("a code that is unknown, expired or answered with nonsense admits nobody", async () => {
  const { relay, computer } = await founded();
  const { code } = await computer.call("invite");
  expect(await computer.failure("approve", { code: "ZZZZ" })).toMatch(/^No device is waiting/);

  relay.intercept(/GET .*join-codes/, { status: 200, body: { id: "x" } });
  expect(await computer.failure("approve", { code })).toBe(
    "relay refused (502, invalid_response): unexpected join-code response: missing field `expiresAt`",
  );

  relay.advanceClock(joinCodeLifetimeMs);
  expect(await computer.failure("approve", { code })).toMatch(/^That code has expired/);
});

test("a computer joins an account that another has founded, until it is revoked", async () => {
  const relay = await TestRelay.start();
  const founder = new ScriptedDevice(relay, "machine");
  await founder.foundAccount();
  const computer = new Probe(relay.environment);
  const { id, words } = await computer.call("create_keys");
  const code = await computer.call("start_join");
  expect(await computer.call("poll_join", { code })).toBeNull();

  expect(await founder.approve(code)).toBe(words);
  expect(await computer.call("poll_join", { code })).toEqual({
    account: founder.log.account,
    words: founder.accountWords,
  });

  await computer.call("connect");
  await founder.revoke(id);
  const removed = "this device was removed from the account";
  expect(await computer.failure("receive", { t: "msg" })).toBe(removed);
  expect(await computer.failure("connect")).toBe(removed);
  expect(await computer.failure("refresh")).toBe(
    "relay refused (403, device_revoked): device revoked",
  );
});

test("a relay that lies about the device list is refused, and the stored head stays", async () => {
  const { relay, computer } = await founded();
  const phone = await pairPhone(relay, computer);
  const fork = phone.log.sign(phone.identity, { kind: "revoke", target: phone.id });
  await pairPhone(relay, computer);
  const stranger = new ScriptedDevice(relay, "machine");
  await stranger.foundAccount();
  const { head } = computer.state;

  const behind = "the relay's device list is behind or differs from what this device saw before";
  const lies: [NonNullable<typeof relay.api.presentLog>, string][] = [
    [(log) => log.slice(0, 2), `${behind} (entry 2): refusing it`],
    [(log) => [...log.slice(0, 2), fork], `${behind} (entry 2): refusing it`],
    [
      () => stranger.log.entries,
      "the device list belongs to another account than this device joined",
    ],
    [() => [], "the relay sent an empty device list"],
  ];
  for (const [lie, error] of lies) {
    relay.api.presentLog = lie;
    expect(await computer.failure("refresh")).toBe(error);
  }
  expect(computer.state.head).toEqual(head);
});

test("a slow refresh does not move the stored head backwards", async () => {
  const { relay, computer } = await founded();
  let release: (() => void) | undefined;
  relay.intercept(/GET .*devices/, (_, proceed) => {
    const oldList = proceed();
    return new Promise((resolve) => (release = () => resolve(oldList)));
  });
  const slow = computer.call("refresh");
  await expect.poll(() => release).toBeDefined();

  await pairPhone(relay, computer);
  release!();
  await slow;
  expect(computer.state.head.seq).toBe(1);
});

test("every way in which a request fails has its text", async () => {
  const { relay, computer } = await founded();
  const [challenge, list] = [/challenges/, /devices/];
  const cases: [RegExp, Interception, RegExp | string][] = [
    [
      challenge,
      refusal(429, "rate_limited", "Slow down."),
      "(429, challenge_rate_limited): Slow down.",
    ],
    [list, refusal(429, "rate_limited", ""), /^relay refused \(429, rate_limited\): $/],
    [list, { status: 502, body: "<html>" }, "relay refused (502): 502 Bad Gateway"],
    [list, { status: 599, body: { reason: "odd" } }, "(599, odd): 599 <unknown status code>"],
    [list, { status: 400, body: { reason: "odd", message: 1 } }, "(400): 400 Bad Request"],
    [list, { status: 200, body: { log: [] } }, /^could not reach the relay: .*missing field/],
    [challenge, { status: 200, body: "" }, /^could not reach the relay: /],
    [challenge, { status: 200, body: { nonce: "a\r\nX: b" } }, "relay: invalid header value"],
  ];
  for (const [request, interception, error] of cases) {
    relay.intercept(request, interception);
    expect(await computer.failure("refresh")).toMatch(error);
  }

  const stopStalling = relay.intercept(list, "stall", Infinity);
  const stalled = computer.failure("refresh");
  await expect.poll(() => relay.requests.at(-1)!.path).toMatch(list);
  await computer.call("skip_time", { seconds: 20 });
  expect(await stalled).toBe("could not reach the relay: timed out");
  stopStalling();

  await relay.stop();
  expect(await computer.failure("refresh")).toMatch(/^could not reach the relay: /);
  await relay.resume();
  expect(await computer.call("refresh")).toHaveLength(1);
});

test("an account id that is not one path segment is never put into a request", async () => {
  const relay = await TestRelay.start();
  const computer = new Probe(relay.environment);
  await computer.call("create_keys");
  relay.intercept(/POST/, { status: 200, body: { accountId: "../join-codes/X?" } });

  expect(await computer.failure("found")).toMatch(/^could not reach the relay: an id is not/);
  expect(await computer.failure("connect")).toMatch(/^connection failed: an id is not/);
  expect(relay.requests).toHaveLength(1);
});

test.each([
  ["is not trusted", "IP:127.0.0.1", false],
  ["names another host", "DNS:relay.example", true],
])("a relay whose certificate %s is told nothing", async (_, certificateFor, trusted) => {
  const relay = await TestRelay.start({ certificateFor });
  const { SSL_CERT_FILE, ...withoutTrust } = relay.environment;
  const computer = new Probe(trusted ? relay.environment : withoutTrust);
  await computer.call("create_keys");
  await computer.call("assume", { account: "a1" });

  expect(await computer.failure("invite")).toMatch(/^could not reach the relay: .*certificate/);
  expect(await computer.failure("connect")).toMatch(
    /^connection failed: certificate verify failed/,
  );
  expect(relay.requests).toEqual([]);
});

test("a relay is reached by the name in its certificate", async () => {
  const relay = await TestRelay.start({ certificateFor: "DNS:localhost" });
  const PELKO_RELAY_URL = relay.url.replace("127.0.0.1", "localhost");
  const computer = new Probe({ ...relay.environment, PELKO_RELAY_URL });
  await computer.call("create_keys");
  await computer.call("found");
  expect(await computer.call("connect")).toBe(0);
});
