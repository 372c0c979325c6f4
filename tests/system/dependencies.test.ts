// What `make run` and `make test` install on a bare Debian 12, tried as dry runs of apt against the
// minimal root of the tests: a real installation would download and unpack more than a gigabyte
// each time, and the tests run without the network. What a real installation would start or enable
// the packages' descriptions tell, and the maintainer scripts and files of those that this machine
// has installed (an installation into a chroot would not show it, as nothing starts there). And
// that what `make run` installs builds the programs without what only the tests need.
import { type ExecFileOptions, execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { expect, test } from "vitest";
import { ScratchHome } from "./support/home";
import { minimalRoot, missingMinimalRoot } from "./support/minimal_root";
import { repositoryRoot } from "./support/programs";

const missing = missingMinimalRoot();

async function execute(file: string, args: string[], options: ExecFileOptions = {}) {
  const run = promisify(execFile);
  const { stdout } = await run(file, args, { maxBuffer: 1 << 28, ...options, encoding: "utf8" });
  return stdout;
}

/** The packages of the tests' list: those installed, and those unpacked into the build tree. */
function testPackages(): { installed: string[]; unpacked: string[] } {
  const list = fs.readFileSync(path.join(repositoryRoot, "packaging/debian-test-packages.txt"));
  const lines = list
    .toString()
    .split("\n")
    .map((line) => line.replace(/#.*/, "").trim().split(/\s+/))
    .filter(([name]) => name);
  const names = (unpacked: boolean) =>
    lines.filter(([, kind]) => (kind === "unpacked") === unpacked).map(([name]) => name!);
  return { installed: names(false), unpacked: names(true) };
}

/** The packages that the minimal root has installed. */
const inMinimalRoot = new Set(
  missing
    ? []
    : fs
        .readFileSync(path.join(minimalRoot, "var/lib/dpkg/status"), "utf8")
        .split("\n\n")
        .filter((entry) => /^Status: .* installed$/m.test(entry))
        .map((entry) => entry.match(/^Package: (.*)$/m)![1]!),
);

/** What an installation says it does: each line's words before the colon, and the names after. */
interface Said {
  lines: string[];
  /** Named as installed, or as what apt would install with them. */
  installed: string[];
  /** Named as unpacked, or as what would be unpacked with them. */
  unpacked: string[];
  /** Of `installed`, those that only the tests' list brings. */
  installedForTests: string[];
}

/**
 * What the installations of a make target say, run as dry runs on the minimal root: each
 * `scripts/install-dependencies` command that `make -n` lists for the target, with `--dry-run`.
 */
async function dryRunOf(target: "run" | "test"): Promise<Said> {
  const home = new ScratchHome();
  const apt = home.write("apt.conf", `Dir::State::status "${minimalRoot}/var/lib/dpkg/status";\n`);
  const env = {
    ...home.env,
    PATH: process.env.PATH!,
    APT_CONFIG: apt,
    DPKG_ADMINDIR: path.join(minimalRoot, "var/lib/dpkg"),
  };
  const run = (file: string, args: string[]) => execute(file, args, { cwd: repositoryRoot, env });
  const installations = (await run("make", ["-n", target]))
    .split("\n")
    .filter((line) => line.startsWith("scripts/install-dependencies"));
  expect(installations).not.toEqual([]);
  const lines: string[] = [];
  for (const installation of installations) {
    const [file, ...args] = installation.trim().split(/\s+/);
    lines.push(...(await run(file!, [...args, "--dry-run"])).trim().split("\n"));
  }
  const said: Said = { lines, installed: [], unpacked: [], installedForTests: [] };
  let forTests = false;
  for (const line of lines) {
    const [head, names = ""] = line.split(/: (.*)/);
    if (head!.startsWith("Installing ")) forTests = head!.includes("for the tests");
    const unpacked = /\bunpack/i.test(head!);
    const named = names.split(/\s+/).filter(Boolean);
    (unpacked ? said.unpacked : said.installed).push(...named);
    if (forTests && !unpacked) said.installedForTests.push(...named);
  }
  return said;
}

/**
 * The packages among these that provide an SSH server, or, as far as this machine has them
 * installed and can tell, ship a service or a start-up script of one.
 */
async function sshServers(packages: string[]): Promise<string[]> {
  const shown = await execute("apt-cache", ["show", "--no-all-versions", ...packages]);
  const providing = shown
    .split("\n\n")
    .filter((entry) => /^Provides:.*\bssh-server\b/m.test(entry))
    .map((entry) => entry.match(/^Package: (.*)$/m)![1]!);
  const patterns = ["*/systemd/system/ssh*", "*/systemd/system/dropbear*", "/etc/init.d/ssh*"];
  const shipping = await execute("dpkg-query", ["--search", ...patterns]).catch(
    // It fails when one of the patterns matches nothing.
    (error: { stdout: string }) => error.stdout,
  );
  const services = shipping.split("\n").map((line) => line.split(":")[0]!);
  return [...providing, ...packages.filter((name) => services.includes(name))];
}

/** What a package provides that is a server or a piece of a desktop once it is installed. */
const serversAndDesktops = [
  "ssh-server",
  "x-display-manager",
  "x-session-manager",
  "x-window-manager",
  "xdg-desktop-portal-backend",
];

/** Among these packages, those that provide one of `serversAndDesktops`, as "package: what". */
async function providers(packages: string[]): Promise<string[]> {
  const names = [...new Set(packages)];
  const shown = await execute("apt-cache", ["show", "--no-all-versions", ...names]);
  return shown.split("\n\n").flatMap((entry) => {
    const name = entry.match(/^Package: (.*)$/m)?.[1];
    const provided = (entry.match(/^Provides: (.*)$/m)?.[1] ?? "")
      .split(",")
      .map((one) => one.trim().split(" ")[0]!);
    return provided
      .filter((one) => serversAndDesktops.includes(one))
      .map((one) => `${name}: ${one}`);
  });
}

/** A maintainer script's line that enables a service or starts one. */
const startsAService = new RegExp(
  [
    "deb-systemd-helper (?:--user )?enable",
    "deb-systemd-invoke (?:--user )?(?:start|restart|\\$\\w+)",
    "update-rc\\.d \\S+ (?:defaults|enable)",
    "invoke-rc\\.d (?:--skip-systemd-native )?\\S+ (?:start|restart|\\$\\w+)",
  ]
    .map((command) => `^.*\\b${command}\\b.*$`)
    .join("|"),
  "m",
);

/** Where every boot or every session of a user starts what a unit's folder of wants holds. */
const startingTargets =
  "default|multi-user|graphical|graphical-session|basic|sysinit|sockets|timers|paths";

/**
 * A package's file that changes the computer's start or the user's desktop session: a session for
 * the login screen, a program that every session starts, a portal's description or preference, a
 * start-up script of X sessions, a service's start-up script, or a unit that the package itself
 * puts where every boot or every session reaches it.
 */
const changesTheDesktop = new RegExp(
  [
    "^/usr/share/(?:xsessions|wayland-sessions|xdg-desktop-portal)/.",
    "^/etc/xdg/autostart/.",
    "^/etc/X11/Xsession\\.d/.",
    "^/etc/init\\.d/.",
    "^/etc/systemd/(?:system|user)/[^/]+\\.wants/.",
    `^(?:/usr)?/lib/systemd/(?:system|user)/(?:${startingTargets})\\.target\\.wants/.`,
  ].join("|"),
);

/**
 * Of these packages, as far as this machine has them installed, what an installation would make a
 * running part of the computer or of the user's desktop session, as "package: what": a maintainer
 * script's line that enables or starts a service, or a file of `changesTheDesktop`.
 */
async function startedByInstalling(packages: string[]): Promise<string[]> {
  const status = await execute("dpkg-query", [
    "--show",
    "--showformat=${db:Status-Status} ${Package}\n",
    ...new Set(packages),
  ]).catch(
    // It fails when one of the packages is not known here.
    (error: { stdout: string }) => error.stdout,
  );
  const installed = status
    .split("\n")
    .filter((line) => line.startsWith("installed "))
    .map((line) => line.split(" ")[1]!);
  // Read from dpkg's own records at once: a query for each of some hundreds of packages takes
  // minutes on a busy machine.
  const records = installedRecords();
  const found: string[] = [];
  for (const name of installed) {
    const script = records.get(`${name}.postinst`);
    const started = script && fs.readFileSync(script, "utf8").match(startsAService);
    if (started) found.push(`${name}: ${started[0].trim()}`);
    const list = records.get(`${name}.list`);
    const files = list ? fs.readFileSync(list, "utf8").split("\n") : [];
    found.push(
      ...files.filter((file) => changesTheDesktop.test(file)).map((file) => `${name}: ${file}`),
    );
  }
  return found;
}

/**
 * Where this machine's dpkg keeps each installed package's list of files and its postinst script,
 * by "package.list" and "package.postinst", whether dpkg names the file with the package's
 * architecture or without.
 */
function installedRecords(): Map<string, string> {
  const folder = "/var/lib/dpkg/info";
  const records = new Map<string, string>();
  for (const file of fs.readdirSync(folder)) {
    const named = file.match(/^(.+?)(?::[a-z0-9]+)?\.(list|postinst)$/);
    if (named) records.set(`${named[1]}.${named[2]}`, path.join(folder, file));
  }
  return records;
}

/**
 * What an installation says of the npm packages: nothing where node_modules holds what it installed
 * last from package-lock.json, else that it installs them (as after an `npm ci` of one's own).
 */
function npmInstallation(): string[] {
  const read = (file: string) => {
    try {
      return fs.readFileSync(path.join(repositoryRoot, file));
    } catch {
      return undefined;
    }
  };
  const installed = read("node_modules/.installed-lock.json");
  return installed?.equals(read("package-lock.json")!)
    ? []
    : ["Installing the npm packages of package-lock.json"];
}

test.skipIf(missing)(
  "make run installs on a bare Debian 12 nothing of the tests' own, and says what and why first",
  async () => {
    const { lines, installed, unpacked } = await dryRunOf("run");
    const tests = testPackages();

    expect(lines[0]).toMatch(/^Installing to build, package and run Pelko: \S/);
    expect(installed).toContain("libgtk-3-dev");
    expect(
      installed.filter((name) => [...tests.installed, ...tests.unpacked].includes(name)),
    ).toEqual([]);
    expect(unpacked).toEqual([]);
    expect(await sshServers(installed)).toEqual([]);
    expect(await providers(installed)).toEqual([]);
  },
);

test.skipIf(missing)(
  "make test adds the tests' packages, unpacks their servers and desktops, and installs nothing that would start with the computer or the desktop",
  async () => {
    const { lines, installed, unpacked, installedForTests } = await dryRunOf("test");
    const tests = testPackages();

    expect(lines.filter((line) => line.startsWith("Installing "))).toEqual([
      expect.stringMatching(/^Installing to build, package and run Pelko: \S/),
      expect.stringMatching(/^Installing for the tests, benchmarks and checks only: \S/),
      ...npmInstallation(),
    ]);
    expect(installed).toEqual(
      expect.arrayContaining(tests.installed.filter((name) => !inMinimalRoot.has(name))),
    );
    expect(unpacked).toEqual(expect.arrayContaining([...tests.unpacked, "openssh-server"]));
    expect(installed.filter((name) => unpacked.includes(name))).toEqual([]);
    expect(await sshServers(installed)).toEqual([]);
    expect(await sshServers(unpacked)).toContain("openssh-server");
    expect(installedForTests).toEqual(expect.arrayContaining(["xvfb"]));
    expect(await providers(installed)).toEqual([]);
    // Only what the tests' list brings: on a bare root, `make run`'s brings the base of every Debian
    // desktop too (systemd, man-db's timer, the user's bus), which a desktop has before Pelko.
    expect(await startedByInstalling(installedForTests)).toEqual([]);
  },
);

test("make run's tree builds Pelko's programs where GoogleTest, which only the tests need, is missing", async () => {
  const home = new ScratchHome();
  const tree = home.path("tree");
  const env = { ...home.env, PATH: process.env.PATH! };
  const configure = ["-S", repositoryRoot, "-B", tree, "-G", "Ninja", "--log-level=WARNING"];
  configure.push("-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
  await execute("cmake", configure, { env });
  const targets = (await execute("ninja", ["-C", tree, "-t", "targets", "all"], { env }))
    .split("\n")
    .map((line) => line.split(":")[0]!);

  expect(targets).toEqual(
    expect.arrayContaining(["bin/pelko", "bin/pelko-hook", "bin/pelko-lid", "programs"]),
  );
  expect(targets.filter((target) => target.startsWith("tests/tests_"))).toEqual([]);
});

/** A copy of the repository's installer in the home, whose npm packages are installed. */
function copyOfInstaller(home: ScratchHome): string {
  const repository = home.path("repository");
  for (const file of ["scripts/install-dependencies", "package-lock.json"])
    fs.cpSync(path.join(repositoryRoot, file), path.join(repository, file));
  fs.cpSync(
    path.join(repository, "package-lock.json"),
    path.join(repository, "node_modules/.installed-lock.json"),
  );
  return repository;
}

/**
 * `make test` run again in a copy of the repository that unpacked openssh-server before, with the
 * minimal root as the computer's packages. apt may only tell what it would install: anything else
 * fails, as unpacking anew would download.
 */
async function unpackAgain(unpackedWith: string[], state = "changed since") {
  const home = new ScratchHome();
  const repository = copyOfInstaller(home);
  home.write("repository/packaging/debian-packages.txt", "");
  home.write("repository/packaging/debian-test-packages.txt", "openssh-server unpacked\n");
  const tree = path.join(repository, "build/test-programs");
  home.write(`${tree}/.unpacked`, "openssh-server\n");
  home.write(`${tree}/.programs`, "openssh-server /usr/sbin/sshd\n");
  home.write(`${tree}/.packages`, unpackedWith.map((name) => `${name}\n`).join(""));
  home.write(`${tree}/.packages-state`, `${state}\n`);
  const asked = home.path("asked");
  home.write(
    "bin/apt-get",
    `#!/bin/bash\necho "$*" >>${asked}\n[[ " $* " == *" --simulate "* ]] && exec /usr/bin/apt-get "$@"\nexit 100\n`,
    0o755,
  );
  const apt = home.write("apt.conf", `Dir::State::status "${minimalRoot}/var/lib/dpkg/status";\n`);
  const env = {
    ...home.env,
    APT_CONFIG: apt,
    DPKG_ADMINDIR: path.join(minimalRoot, "var/lib/dpkg"),
  };
  const script = path.join(repository, "scripts/install-dependencies");
  const outcome = await promisify(execFile)(script, ["--tests"], { env, encoding: "utf8" }).then(
    ({ stdout }) => ({ code: 0, stdout }),
    (error: { code: number; stdout: string }) => ({ code: error.code, stdout: error.stdout }),
  );
  const read = (file: string) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");
  return { ...outcome, asked: read(asked), state: read(`${tree}/.packages-state`).trim(), tree };
}

test.skipIf(missing)(
  "make test unpacks the test programs again when the computer no longer has what they took from it, and only then",
  async () => {
    const needed = (
      await execute(
        "apt-get",
        ["install", "--simulate", "--no-install-recommends", "-qq", "openssh-server"],
        {
          env: {
            PATH: process.env.PATH!,
            APT_CONFIG: new ScratchHome().write(
              "apt.conf",
              `Dir::State::status "${minimalRoot}/var/lib/dpkg/status";\n`,
            ),
          },
        },
      )
    )
      .split("\n")
      .filter((line) => line.startsWith("Inst "))
      .map((line) => line.split(" ")[1]!);
    expect(needed).toContain("openssh-client");

    // Unpacked where the computer had openssh-client, which it has no longer: unpacked anew.
    const lacking = await unpackAgain(["openssh-server"]);
    expect(lacking.stdout).toMatch(
      /^The computer no longer has packages that the unpacked test programs use: .*\bopenssh-client\b/m,
    );
    expect(lacking.stdout).toMatch(/^Unpacking into build\/test-programs/m);
    expect(lacking.code).not.toBe(0);
    expect(lacking.asked).toMatch(/^update\b/m);

    // Unpacked with all that the computer lacks now: kept, and not asked about again.
    const whole = await unpackAgain(needed);
    expect(whole).toMatchObject({ code: 0, stdout: "" });
    expect(whole.asked).toMatch(/--simulate/);
    expect(whole.state).toMatch(/^\d+\.\d+$/);
    const unchanged = await unpackAgain(["openssh-server"], whole.state);
    expect(unchanged).toMatchObject({ code: 0, stdout: "", asked: "" });
  },
);

/**
 * What `make run` says on a computer whose node program comes from the package `nodejs`, providing
 * what it says, and that lacks git: run as a dry run in a copy of the repository, with dpkg and
 * apt stand-ins that tell only that.
 */
async function dryRunBeside(provides: string): Promise<string> {
  const home = new ScratchHome();
  const repository = copyOfInstaller(home);
  home.write("repository/packaging/debian-packages.txt", "git\n");
  home.write(
    "bin/dpkg-query",
    `#!/bin/bash
    case "$*" in
    --search*) echo "nodejs: \${@: -1}" ;;
    *'\${Provides}'*nodejs) echo "${provides}" ;;
    *) exit 1 ;;
    esac`,
    0o755,
  );
  home.write("bin/apt-get", "#!/bin/sh\necho 'Inst git (1 Debian)'\n", 0o755);
  const script = path.join(repository, "scripts/install-dependencies");
  return (await execute(script, ["--dry-run"], { env: home.env })).trim();
}

test("make run says that nodejs and npm need no installing beside a Node.js that brings its own npm, and only there", async () => {
  const said = await dryRunBeside("nodejs-dev, nodejs-doc, nodejs-legacy, npm");
  expect(said.split("\n")).toEqual([
    "Installing to build, package and run Pelko: git",
    expect.stringMatching(
      /^Node\.js v\d+\.\S+ from its makers' packages is installed here, with its own npm\. Apt will not install Debian's npm beside it, and the README's lines that install nodejs and npm are not needed where Node\.js 20 or newer is installed\.$/,
    ),
    "With what they need, apt would install: git",
  ]);

  // Debian's own Node.js provides no npm: the README's lines are the way there.
  const debian = await dryRunBeside("node-types-node (= 18.18.14~18.20.4+dfsg-1~deb12u3)");
  expect(debian.split("\n")).toEqual([
    "Installing to build, package and run Pelko: git",
    "With what they need, apt would install: git",
  ]);
});
