import { expect, test } from "vitest";
import { requiredTestProgram } from "../support/programs";
import { Probe } from "./probe";

const relay = { PELKO_RELAY_URL: "https://relay.example" };

/**
 * A session bus of its own, with an unlocked key ring in the scratch home. The key ring's daemon
 * gets the environment that it needs where it is unpacked; the probe gets none of it.
 */
const withKeyRing = () => {
  const daemon = requiredTestProgram("gnome-keyring-daemon");
  const quoted = (text: string) => `'${text.replaceAll("'", `'\\''`)}'`;
  const run = [
    "env",
    ...Object.entries(daemon.env).map(([name, value]) => quoted(`${name}=${value}`)),
    quoted(daemon.command),
  ].join(" ");
  return [
    ...["dbus-run-session", "--", "sh", "-c"],
    `export XDG_RUNTIME_DIR="$HOME"
   printf password | ${run} --foreground --unlock --components=secrets >/dev/null &
   daemon=$!
   gdbus wait --session --timeout 60 org.freedesktop.secrets && "$0"
   status=$?
   kill $daemon && wait $daemon
   exit $status`,
  ];
};

test("keys are made once, kept in the key ring and not in a file, and can be deleted", async () => {
  const computer = new Probe(relay, withKeyRing());
  const first = await computer.call("create_keys");
  expect(await computer.call("create_keys")).toEqual(first);
  expect(computer.home.exists(".pelko")).toBe(false);

  await computer.call("delete_keys");
  await computer.call("delete_keys");
  expect(await computer.call("create_keys")).not.toEqual(first);
});

test("of two that make keys at the same time, neither replaces the other's", async () => {
  const computer = new Probe(relay, withKeyRing());
  const attempts = await Promise.allSettled([0, 1].map(() => computer.call("create_keys")));
  const stored = await computer.call("create_keys");
  for (const attempt of attempts) {
    if (attempt.status === "fulfilled") expect(attempt.value).toEqual(stored);
    else expect(attempt.reason.message).toMatch(/^the key ring already has a device for /);
  }
});

test("without a key ring the error names the way out", async () => {
  const computer = new Probe(relay);
  expect(await computer.failure("create_keys")).toMatch(
    /^could not save device keys to the key ring: no key ring .*PELKO_KEYSTORE=file/,
  );
});
