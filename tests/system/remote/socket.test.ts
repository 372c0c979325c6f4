import { expect, test } from "vitest";
import { encode, randomHex } from "../support/remote/crypto";
import { type Tampering, headerOf } from "../support/remote/envelope";
import { founded, pairPhone, paired } from "./probe";

const undo = (cardId: string) => ({ type: "undo", machineId: "m", cardId });
const msg = { t: "msg" };

test.each([
  ["plain HTTP", undefined],
  ["TLS", "IP:127.0.0.1"],
])("envelopes travel both ways over %s, unreadable for the relay", async (_, certificateFor) => {
  const { relay, computer, phone, id } = await paired({ certificateFor });
  const secret = `süßes Geheimnis ${"x".repeat(100_000)}`;

  // The wait for a frame is under way while the batch takes its receipt from the same socket.
  const received = computer.call("receive", msg);
  expect(await computer.call("send", { to: phone.id, payloads: [undo(secret)] })).toEqual([]);
  expect((await phone.next("hello")).payload.featureLevel).toBe(6);
  expect(await phone.next("undo")).toMatchObject({ counter: 2, payload: undo(secret) });

  await phone.send(id, undo(secret));
  expect(await received).toMatchObject({ from: phone.id, counter: 1, payload: undo(secret) });
  await expect.poll(() => relay.account().queue).toEqual([]);
  expect(relay.traffic.join()).not.toContain("Geheimnis");

  await computer.call("close");
  await expect
    .poll(() => relay.closes)
    .toEqual([{ deviceId: id, code: 1001, reason: "going away" }]);
});

test("the phone follows a deck, and its answers and requests are understood", async () => {
  const { computer, phone, id } = await paired();
  const send = (...payloads: object[]) => computer.call("send", { to: phone.id, payloads });
  const machine = { id, name: "Desk" };
  const card = (id: string) => ({
    id,
    kind: "question",
    createdAt: "",
    title: "",
    primary: { label: "" },
    allowNote: false,
  });
  const changes = [
    { op: "card_removed", cardId: "c1" },
    { op: "card_added", card: card("c2") },
  ];
  await send(
    { type: "deck_snapshot", machine, sessions: [], deck: [card("c1")], skipped: [] },
    { type: "deck_delta", machine, changes },
  );
  expect((await phone.next("deck_delta")).header.kind).toBe("needs_you");
  expect((await phone.deckWhere()).deck).toMatchObject([{ id: "c2" }]);

  const ack = phone.answer({ cardId: "c2", optionIds: [], action: "primary" }, { revision: "r" });
  const answer = await computer.call("receive", msg);
  expect(answer.payload).toMatchObject({ machineId: id, answer: { cardId: "c2" }, revision: "r" });
  await send({ type: "ack", of: answer.id, applied: true });
  expect((await ack).applied).toBe(true);

  const reply = phone.request({ method: "teleport" });
  const { payload: request } = await computer.call("receive", msg);
  expect(request.body).toEqual({ method: "unsupported", name: "teleport" });
  await send({ type: "reply", id: "1", of: request.id, ok: false, errorCode: "unsupported" });
  expect((await reply).errorCode).toBe("unsupported");
});

test("what was sent while the computer was away arrives in order, past any junk", async () => {
  const { relay, computer, id } = await founded();
  const phone = await pairPhone(relay, computer);
  await phone.send(id, undo("first"));
  await phone.send(id, { type: "hologram", depth: 3 });

  await computer.call("connect");
  for (const junk of ["not JSON", { t: "hello" }, new Uint8Array([1, 2])]) relay.push(id, junk);
  await phone.send(id, undo("last"));

  for (const payload of [undo("first"), { type: "unknown", kind: "hologram" }, undo("last")]) {
    expect((await computer.call("receive", msg)).payload).toEqual(payload);
  }
});

test("forged, altered, misaddressed and revoked senders' envelopes are refused", async () => {
  const { relay, computer, phone, id } = await paired();
  const other = await pairPhone(relay, computer);
  const tampered = (tampering: Tampering) => phone.seal(id, undo("c"), tampering);
  const honest = tampered({});
  const cases = [
    [{ ...honest, env: honest.env + " " }, "BadSignature"],
    [other.seal(id, undo("c"), { header: { from: phone.id } }), "BadSignature"],
    [{ ...honest, sig: phone.identity.sign("request", honest.env) }, "BadSignature"],
    [other.seal(phone.id, undo("c")), "NotForUs"],
    [tampered({ header: { account: randomHex(16) } }), "NotForUs"],
    [other.seal(phone.id, undo("c"), { header: { to: id } }), "Undecryptable"],
    [tampered({ header: { nonce: encode(new Uint8Array(24)) } }), "Undecryptable"],
    [tampered({ header: { box: "AAAA" } }), "Undecryptable"],
    [tampered({ header: { v: 2, nonce: undefined } }), "UnsupportedVersion"],
    [tampered({ inner: { v: 2 } }), "UnsupportedVersion"],
    [tampered({ header: { v: -1 } }), "Malformed"],
    [tampered({ header: { nonce: undefined } }), "Malformed"],
    [tampered({ inner: { payload: { type: "undo" } } }), "Malformed"],
    [tampered({ inner: { id: headerOf(honest).id } }), "Mismatch"],
    [tampered({ inner: { from: other.id } }), "Mismatch"],
    [tampered({ inner: { to: other.id } }), "Mismatch"],
    [tampered({ header: { ["newer" as string]: true } }), "(no error)"],
  ] as const;
  for (const [index, [envelope, error]] of cases.entries()) {
    relay.deliver(envelope, id);
    expect(await computer.failure("receive", msg), `case ${index}`).toBe(error);
  }

  await computer.call("revoke", { target: phone.id });
  relay.deliver(honest);
  expect(await computer.failure("receive", msg)).toBe("UnknownSender");
  expect(await phone.until("the socket to close", () => phone.closeCode)).toBe(4403);
});

test("envelopes go out in batches that the relay takes, and rejections are reported", async () => {
  const { relay, computer, phone } = await paired();
  await computer.call("send");
  const batchSizes = async (payloads: object[], rejections: string[]) => {
    relay.frames.length = 0;
    expect(await computer.call("send", { to: phone.id, payloads })).toEqual(rejections);
    return relay.frames.flatMap(({ frame }) => (frame.t === "send" ? frame.messages.length : []));
  };

  let seen = 0;
  relay.faults.reject = () => (++seen === 33 ? "queue_full" : undefined);
  expect(await batchSizes(Array(34).fill(undo("c")), ["queue_full"])).toEqual([32, 2]);

  const [large, tooLarge] = [undo("x".repeat(187_000)), undo("x".repeat(200_000))];
  expect(await batchSizes([large, tooLarge, large, large, large], ["too large"])).toEqual([3, 1]);
});

test("each peer is greeted until the relay has accepted its hello, and again by a new version", async () => {
  const { relay, computer, phone } = await paired();
  const other = await pairPhone(relay, computer);
  const greeted = async () => {
    relay.envelopes.length = 0;
    expect(await computer.call("send")).toEqual([]);
    return relay.envelopes.map((envelope) => headerOf(envelope).to);
  };

  relay.faults.reject = ({ to }) => (to === other.id ? "queue_full" : undefined);
  expect(await greeted()).toEqual([phone.id]);
  relay.heal();
  expect(await greeted()).toEqual([other.id]);
  expect(await greeted()).toEqual([]);
  expect(computer.state.sendCounter).toBe(2);

  computer.home.write(".pelko/remote/state.json", { ...computer.state, helloStamp: "0.0.1:1" });
  expect(await greeted()).toEqual([phone.id, other.id].sort());
});

test("a batch fails on an error frame, on silence, and behind a flood of preview frames", async () => {
  const { relay, computer, phone, id } = await paired();
  const failureAfter = async (provoke: () => unknown) => {
    relay.faults.stalled = true;
    relay.traffic.length = 0;
    const failure = computer.failure("send", { to: phone.id, payloads: [undo("c")] });
    await expect.poll(() => relay.traffic.join()).toContain('"t":"send"');
    await provoke();
    return failure;
  };
  const push =
    (...frames: { t: string; [member: string]: unknown }[]) =>
    () =>
      frames.forEach((frame) => relay.push(id, frame));
  const error = (reason: string) => ({ t: "error", reason });
  const otherReceipt = { t: "sent", ref: "99", ids: [], rejected: [] };
  const preview = {
    t: "preview",
    from: phone.id,
    session: randomHex(16),
    seq: 1,
    box: "b".repeat(28),
  };

  expect(
    await failureAfter(push(otherReceipt, error("preview_refused"), error("overloaded"))),
  ).toBe("the relay refused the sign-in: overloaded");
  expect(await computer.call("receive", { t: "sent" })).toEqual(otherReceipt);
  expect(await computer.call("receive", { t: "error" })).toEqual(error("preview_refused"));

  expect(await failureAfter(push(error("key revoked")))).toMatch(/^this device was removed/);
  expect(await failureAfter(() => computer.call("skip_time", { seconds: 20 }))).toBe(
    "connection failed: timed out",
  );
  expect(await failureAfter(push(...Array(257).fill(preview)))).toMatch(/: preview backlog$/);

  // A full backlog hides no receipt, and the connection has come through all of it.
  relay.heal();
  expect(await computer.call("send", { to: phone.id, payloads: [undo("c")] })).toEqual([]);
  await computer.call("send_frame", { t: "ping" });
  expect(await computer.call("receive", { t: "pong" })).toEqual({ t: "pong" });
});

test("every way in which the socket is refused or ends has its text", async () => {
  const { relay, computer, id } = await founded();
  relay.intercept(/ws$/, { status: 404 });
  expect(await computer.failure("connect")).toBe("the relay refused the sign-in: no such account");
  relay.intercept(/ws$/, { status: 503 });
  expect(await computer.failure("connect")).toBe("connection failed: HTTP 503 Service Unavailable");

  relay.intercept(/ws$/, "stall");
  relay.requests.length = 0;
  const stalled = computer.failure("connect");
  await expect.poll(() => relay.requests).toHaveLength(1);
  await computer.call("skip_time", { seconds: 20 });
  expect(await stalled).toBe("connection failed: timed out");

  const endings = [
    [4401, "expired", "the relay refused the sign-in: expired"],
    [4403, "", "this device was removed from the account"],
    [1001, "restart", "connection failed: closed: restart"],
    [undefined, "", "connection failed: closed"],
  ] as const;
  for (const [code, reason, error] of endings) {
    await computer.call("connect");
    relay.disconnect(id, code, reason);
    expect(await computer.failure("receive", msg)).toBe(error);
    expect(await computer.failure("send_frame", { t: "ping" })).toBe(error);
  }
});

test("frames that come before the sign-in is accepted are kept or dropped by their kind", async () => {
  const { relay, computer } = await founded();
  const members = { t: "members", head: 7 };

  relay.faults.beforeChallenge = [members];
  expect(await computer.failure("connect")).toMatch(
    /: expected a challenge, got Members { head: 7 }$/,
  );

  relay.faults = { beforeReady: [{ t: "error", reason: "device revoked" }] };
  expect(await computer.failure("connect")).toBe("this device was removed from the account");

  relay.faults = { beforeReady: [{ t: "error", reason: "busy" }, members] };
  await computer.call("connect");
  expect(await computer.call("receive", { t: "members" })).toEqual(members);
});
