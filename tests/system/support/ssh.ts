// Another computer over SSH on loopback: an SSH server of the test's own, and a release server
// that offers this build of Pelko as its newest release, signed with a key of the test's own.
import { spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import type { AddressInfo } from "node:net";
import os from "node:os";
import path from "node:path";
import { onTestFinished } from "vitest";
import type { Environment } from "./home";
import { buildTree, repositoryRoot, testProgram } from "./programs";
import { runProgram, spawnProgram } from "./run";

// The server comes unpacked into the build tree, not installed, so that no SSH server becomes a
// service of the computer. It runs as a user without privileges, who needs neither sshd's
// privilege-separation user nor /run/sshd, which only root's sshd asks for.
const sshd = testProgram("sshd");
const tools = ["/usr/bin/ssh", "/usr/bin/ssh-keygen"];
const releaseTools = ["/usr/bin/minisign", "/usr/bin/openssl", "/usr/bin/patchelf"];
const nssWrapper = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"]
  .map((folder) => path.join(folder, "libnss_wrapper.so"))
  .find((file) => fs.existsSync(file));

/** Why releases cannot be made and served here, or undefined when they can. */
export function missingForReleases(): string | undefined {
  const missing = releaseTools.find((tool) => !fs.existsSync(tool));
  return missing && `${missing} is not installed`;
}

/** Why SSH set-up cannot be tried here, or undefined when it can. */
export function missingForSsh(): string | undefined {
  if (!sshd) return "sshd is neither unpacked nor installed";
  const missing = tools.find((tool) => !fs.existsSync(tool));
  if (missing) return `${missing} is not installed`;
  if (!nssWrapper) return "libnss_wrapper is not installed";
  return missingForReleases();
}

// The installer refuses root, so under root the other computer's user is nobody.
const asRoot = process.getuid?.() === 0;
const user = asRoot ? { name: "nobody", uid: 65534, gid: 65534 } : currentUser();

function currentUser() {
  const { uid, gid } = os.userInfo();
  return { name: `user${uid}`, uid, gid };
}

function run(file: string, args: string[], cwd?: string): string {
  return runProgram(file, args, { cwd, encoding: "utf8", stdio: "pipe" });
}

/** A folder for one test that the other computer's user may read. */
function openFolder(prefix: string): string {
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  fs.chmodSync(folder, 0o755);
  onTestFinished(() => fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 }));
  return folder;
}

function handOver(...files: string[]): void {
  if (!asRoot) return;
  for (const file of files) {
    fs.chownSync(file, user.uid, user.gid);
    if (fs.statSync(file).isDirectory()) {
      handOver(...fs.readdirSync(file).map((name) => path.join(file, name)));
    }
  }
}

/** Runs as the other computer's user, in an environment of nothing else. */
function asOtherUser(env: Environment, file: string, args: string[]) {
  const variables = Object.entries(env).map(([name, value]) => `${name}=${value}`);
  const command = ["env", "-i", ...variables, file, ...args];
  const drop = ["--reuid", `${user.uid}`, "--regid", `${user.gid}`, "--clear-groups"];
  return asRoot
    ? { file: "setpriv", args: [...drop, ...command] }
    : { file: command[0]!, args: command.slice(1) };
}

/**
 * An SSH server on loopback with a host key of its own, which lets one user in by key: a scratch
 * home, whose account exists only for the server. Its session gets `env` and nothing of ours.
 */
export class LoopbackSsh {
  readonly home: string;
  readonly #folder: string;

  private constructor(readonly env: Environment) {
    this.#folder = openFolder("pelko-ssh-");
    this.home = this.#path("home");
    fs.mkdirSync(this.#path("home/.ssh"), { recursive: true });
    fs.mkdirSync(this.#path("client"));
    for (const key of ["host_key", "client/id"]) {
      run("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", this.#path(key)]);
    }
    fs.copyFileSync(this.#path("client/id.pub"), this.#path("home/.ssh/authorized_keys"));
    const passwd = `${user.name}:x:${user.uid}:${user.gid}::${this.home}:/bin/sh\n`;
    fs.writeFileSync(this.#path("passwd"), passwd);
    fs.writeFileSync(this.#path("group"), `users:x:${user.gid}:\n`);
    handOver(this.home, this.#path("host_key"));
  }

  static async start(env: Environment): Promise<LoopbackSsh> {
    const server = new LoopbackSsh(env);
    await server.#listen();
    return server;
  }

  /** The address to give set-up. */
  get host(): string {
    return `${user.name}@127.0.0.1`;
  }

  /** `ssh` with this server's settings in place of the user's own. */
  get client(): string {
    const script = this.#path("client/ssh");
    const config = this.#path("client/config");
    fs.writeFileSync(script, `#!/bin/sh\nexec /usr/bin/ssh -F '${config}' "$@"\n`, { mode: 0o755 });
    return script;
  }

  /** Runs a program on the other computer as its user, with the environment of its sessions. */
  run(file: string, ...args: string[]): string {
    const command = asOtherUser({ ...this.env, HOME: this.home }, file, args);
    return runProgram(command.file, command.args, { encoding: "utf8", stdio: "pipe" });
  }

  #path(...parts: string[]): string {
    return path.join(this.#folder, ...parts);
  }

  async #listen(): Promise<void> {
    const [kind, key] = fs.readFileSync(this.#path("host_key.pub"), "utf8").split(" ");
    for (let attempt = 0; attempt < 20; attempt += 1) {
      const port = 20_000 + Math.floor(Math.random() * 40_000);
      fs.writeFileSync(this.#path("client/known_hosts"), `[127.0.0.1]:${port} ${kind} ${key}\n`);
      fs.writeFileSync(
        this.#path("client/config"),
        [
          `Port ${port}`,
          `UserKnownHostsFile ${this.#path("client/known_hosts")}`,
          "GlobalKnownHostsFile /dev/null",
          `IdentityFile ${this.#path("client/id")}`,
          "IdentitiesOnly yes",
          "",
        ].join("\n"),
      );
      const setEnv = Object.entries(this.env).map(([name, value]) => `${name}=${value}`);
      fs.writeFileSync(
        this.#path("sshd_config"),
        [
          `ListenAddress 127.0.0.1:${port}`,
          `HostKey ${this.#path("host_key")}`,
          "PidFile none",
          `AuthorizedKeysFile ${this.#path("home/.ssh/authorized_keys")}`,
          "PasswordAuthentication no",
          "KbdInteractiveAuthentication no",
          "UsePAM no",
          "StrictModes no",
          `SetEnv ${setEnv.join(" ")}`,
          "",
        ].join("\n"),
      );
      const command = asOtherUser(
        {
          PATH: "/usr/bin:/bin",
          ...sshd!.env,
          LD_PRELOAD: nssWrapper!,
          NSS_WRAPPER_PASSWD: this.#path("passwd"),
          NSS_WRAPPER_GROUP: this.#path("group"),
        },
        sshd!.command,
        ["-D", "-e", "-f", this.#path("sshd_config")],
      );
      const child = spawn(command.file, command.args, { stdio: ["ignore", "ignore", "pipe"] });
      const exited = new Promise((resolve) => child.on("close", resolve));
      const listening = await new Promise<boolean>((resolve) => {
        let errors = "";
        child.stderr!.setEncoding("utf8").on("data", (chunk) => {
          errors += chunk;
          if (errors.includes("Server listening")) resolve(true);
        });
        void exited.then(() => resolve(false));
      });
      if (listening) {
        onTestFinished(async () => {
          child.kill("SIGTERM");
          await exited;
        });
        return;
      }
    }
    throw new Error("sshd did not start");
  }
}

/** The text of this build's installer, with the address, key and processor that a build sets. */
export function installerFor(address: string, key: string): string {
  const text = fs.readFileSync(path.join(repositoryRoot, "app/shell/pelko-install.sh"), "utf8");
  return text
    .replace("@PELKO_RELEASE_URL@", address)
    .replace("@PELKO_UPDATE_KEY@", key)
    .replace("@PELKO_MACHINE@", machine());
}

function machine(): string {
  return os.machine();
}

/** Releases as the release address serves them, over HTTPS on loopback. */
export class ReleaseServer {
  readonly #folder = openFolder("pelko-releases-");
  readonly #server: https.Server;
  readonly publicKey: string;

  private constructor() {
    run("minisign", ["-G", "-W", "-p", this.#path("release.pub"), "-s", this.#path("release.key")]);
    this.publicKey = fs.readFileSync(this.#path("release.pub"), "utf8").split("\n")[1]!;
    run("openssl", [
      ..."req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=releases".split(
        " ",
      ),
      ...["-addext", "subjectAltName=IP:127.0.0.1", "-days", "2"],
      ...["-keyout", this.#path("key.pem"), "-out", this.certificate],
    ]);
    fs.chmodSync(this.certificate, 0o644);
    fs.mkdirSync(this.#releases(), { recursive: true });
    const options = {
      key: fs.readFileSync(this.#path("key.pem")),
      cert: fs.readFileSync(this.certificate),
    };
    this.#server = https.createServer(options, (request, response) => {
      const file = this.#path(
        "www",
        path.posix.normalize(new URL(request.url!, "https://x").pathname),
      );
      if (
        !file.startsWith(this.#path("www") + path.sep) ||
        !fs.statSync(file, { throwIfNoEntry: false })?.isFile()
      ) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200).end(fs.readFileSync(file));
    });
  }

  static async start(): Promise<ReleaseServer> {
    const server = new ReleaseServer();
    await new Promise<void>((resolve) => server.#server.listen(0, "127.0.0.1", resolve));
    onTestFinished(() => new Promise<void>((resolve) => server.#server.close(() => resolve())));
    return server;
  }

  get certificate(): string {
    return this.#path("certificate.pem");
  }

  get address(): string {
    return `https://127.0.0.1:${(this.#server.address() as AddressInfo).port}`;
  }

  /** The installer that a build made for this release address would carry. */
  get installer(): string {
    return installerFor(this.address, this.publicKey);
  }

  /** The same installer in a file. */
  get installerFile(): string {
    const file = this.#path("pelko-install.sh");
    fs.writeFileSync(file, this.installer);
    return file;
  }

  /**
   * Offers this build's programs as the newest release, made as `make release` makes it, under
   * the version that they state.
   */
  publishThisBuild(): string {
    const made = this.makeRelease();
    if (made.status !== 0) throw new Error(`make-release failed: ${made.stderr}`);
    return JSON.parse(this.manifest()!).version;
  }

  /**
   * Runs the script of `make release` on this build, by default as `publishThisBuild` does: with
   * this server's installer, signing key and address. What it makes, this server offers.
   */
  makeRelease({
    installer = this.installer,
    key = this.#path("release.key"),
    url = this.address,
  } = {}): { status: number | null; stderr: string } {
    const file = this.#path("make-release-installer.sh");
    fs.writeFileSync(file, installer);
    const made = spawnProgram(
      path.join(repositoryRoot, "scripts/make-release"),
      [
        ...["--build", buildTree, "--key", key, "--url", url, "--installer", file],
        ...["--output", this.#path("www")],
      ],
      // It copies and signs the whole build, which a busy machine makes slow.
      { encoding: "utf8", timeout: 180_000 },
    );
    return { status: made.status, stderr: made.stderr };
  }

  /** The manifest that this server offers, if it offers a release. */
  manifest(): string | undefined {
    const file = path.join(this.#releases(), "latest.json");
    return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : undefined;
  }

  /** Offers no release any more: whatever asks for one from now on gets nothing. */
  withdraw(): void {
    fs.rmSync(this.#releases(), { recursive: true, force: true });
  }

  #path(...parts: string[]): string {
    return path.join(this.#folder, ...parts);
  }

  #releases(): string {
    return this.#path("www/releases/linux", machine());
  }
}

/**
 * The other computer of an SSH set-up: a loopback SSH server whose sessions get nothing of this
 * machine's agents or buses, and reach the relay and the release server. Gives the server and the
 * `pelko` launcher that the installer puts there, whose host is stopped when the test finishes.
 */
export async function otherComputerOverSsh(
  relay: { environment: Environment },
  releases: ReleaseServer,
): Promise<{ ssh: LoopbackSsh; launcher: string }> {
  const ssh = await LoopbackSsh.start({
    ...relay.environment,
    CURL_CA_BUNDLE: releases.certificate,
    LANG: "C.UTF-8",
    PELKO_MACHINE_NAME: "Attic",
    PELKO_HELPER: "0",
    PELKO_SHELL_PATH: "/usr/bin:/bin",
    PELKO_CLAUDE_BIN: "/nonexistent/claude",
    PELKO_CODEX_BIN: "/nonexistent/codex",
    PELKO_AGY_BIN: "/nonexistent/agy",
    DBUS_SYSTEM_BUS_ADDRESS: "unix:path=/nonexistent/bus",
  });
  const launcher = path.join(ssh.home, ".local/bin/pelko");
  // The host that set-up starts there outlives the SSH session.
  onTestFinished(() => {
    if (!fs.existsSync(launcher)) return;
    try {
      ssh.run(launcher, "stop");
    } catch {
      // A set-up that failed early started none.
    }
  });
  return { ssh, launcher };
}
