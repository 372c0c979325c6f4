import { execFile, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { expect, onTestFinished, test } from "vitest";
import { installerFor, missingForReleases, ReleaseServer } from "../support/ssh";

const missing = missingForReleases();

/** A minisign key pair of its own: the secret key's file, and the public key. */
function otherKey(): { file: string; publicKey: string } {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "pelko-key-"));
  onTestFinished(() => fs.rmSync(folder, { recursive: true, force: true }));
  const [file, pub] = [path.join(folder, "other.key"), path.join(folder, "other.pub")];
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", file], { stdio: "pipe" });
  return { file, publicKey: fs.readFileSync(pub, "utf8").split("\n")[1]! };
}

test("make release refuses what the installer would refuse, and says what to set", async ({
  skip,
}) => {
  skip(missing !== undefined, `Releases are not made here: ${missing}`);
  const releases = await ReleaseServer.start();
  const { address, publicKey } = releases;
  const other = otherKey();
  const refusals: [string, Parameters<ReleaseServer["makeRelease"]>[0], RegExp][] = [
    [
      "a build without a release address or update key",
      { installer: installerFor("", ""), url: "" },
      /no release address or update key, .*: set PELKO_RELEASE_URL and PELKO_UPDATE_KEY/,
    ],
    [
      "a build without an update key",
      { installer: installerFor(address, "") },
      /no release address or update key, .*: set PELKO_RELEASE_URL and PELKO_UPDATE_KEY/,
    ],
    [
      "a key that is not the build's update key",
      { key: other.file },
      /The key .*other\.key is not this build's update key, .*: sign with the secret key of PELKO_UPDATE_KEY, or set PELKO_UPDATE_KEY to the public key of/,
    ],
    [
      "an address that the installer does not fetch from",
      { installer: installerFor("https://elsewhere.example", publicKey) },
      /fetches releases from https:\/\/elsewhere\.example, not https:\/\/127\.0\.0\.1:\d+: set PELKO_RELEASE_URL/,
    ],
  ];
  for (const [what, options, says] of refusals) {
    const made = releases.makeRelease(options);
    expect({ what, status: made.status, says: says.test(made.stderr) }, made.stderr).toEqual({
      what,
      status: 1,
      says: true,
    });
    expect(releases.manifest(), what).toBeUndefined();
  }

  // The other key's own build takes its release, and the release address serves its installer
  // where the command that the window copies fetches it.
  const installer = installerFor(address, other.publicKey);
  expect(releases.makeRelease({ installer, key: other.file })).toMatchObject({ status: 0 });
  expect(JSON.parse(releases.manifest()!)).toMatchObject({ hostCli: 1 });
  // Without blocking: this process is the release address.
  const { stdout: fetched } = await promisify(execFile)("curl", [
    ...["-fsSL", "--cacert", releases.certificate],
    `${address}/install.sh`,
  ]);
  expect(fetched).toBe(installer);
});
