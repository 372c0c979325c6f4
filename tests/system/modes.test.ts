import fs from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";
import { ScratchHome } from "./support/home";
import { program } from "./support/programs";
import { spawnProgram } from "./support/run";

/** The toolkit, the web view, X11 and the tray: what only the window may load. */
const desktopLibrary = /^lib(gtk|gdk|webkit|javascriptcore|X|xcb|ayatana|appindicator)/;

/** Runs pelko to its end, with the names of every library that it loaded, also later on. */
function runLoading(args: string[], home: ScratchHome) {
  const env = { ...home.env, LD_DEBUG: "libs" };
  const run = spawnProgram(program("pelko"), args, { env, encoding: "utf8" });
  const loaded = [...run.stderr.matchAll(/calling init: (\S+)/g)].map((found) =>
    path.basename(found[1]!),
  );
  return { status: run.status, loaded };
}

test("the modes without a window load none of the desktop's libraries", () => {
  const home = new ScratchHome();
  const modes: [string[], number][] = [
    [["chats"], 1],
    [["--help"], 0],
    [["--version"], 0],
    [["--verison"], 2],
    [["--host-cli", "--help"], 0],
    [["--host-cli", "version"], 0],
    [["--host-cli", "status"], 1],
  ];
  for (const [mode, status] of modes) {
    const { status: exited, loaded } = runLoading(mode, home);
    expect({ mode, exited }).toEqual({ mode, exited: status });
    expect(loaded).toContain("libstdc++.so.6");
    expect({ mode, desktop: loaded.filter((file) => desktopLibrary.test(file)) }).toEqual({
      mode,
      desktop: [],
    });
  }
});

test("the window says which file it lacks when its module is missing or broken", () => {
  const home = new ScratchHome();
  const copy = home.path("pelko/bin/pelko");
  const module = home.path("pelko/lib/pelko/pelko-desktop.so");
  fs.mkdirSync(path.dirname(copy), { recursive: true });
  fs.copyFileSync(program("pelko"), copy);

  const cases: [string, string | undefined, string][] = [
    ["missing", undefined, "cannot open shared object file"],
    ["not a library", "not a library", "file too short"],
    [
      "another library",
      fs.readFileSync("/lib/x86_64-linux-gnu/libz.so.1", "latin1"),
      "pelko_desktop_main",
    ],
  ];
  for (const [, contents, reason] of cases) {
    if (contents !== undefined) {
      fs.mkdirSync(path.dirname(module), { recursive: true });
      fs.writeFileSync(module, contents, "latin1");
    }
    const { status, stderr } = spawnProgram(copy, [], { env: home.env, encoding: "utf8" });
    expect(status).toBe(1);
    expect(stderr).toMatch(/^Pelko: the desktop application cannot start: /);
    expect(stderr).toContain(module);
    expect(stderr).toContain(reason);
  }
});

test("pelko --help says what the command line takes, and starts nothing", () => {
  const home = new ScratchHome();
  for (const asked of ["--help", "-h"]) {
    const { status, stdout } = spawnProgram(program("pelko"), [asked], {
      env: home.env,
      encoding: "utf8",
    });
    expect(status).toBe(0);
    for (const mode of ["pelko --popout", "pelko chats", "pelko --host-cli --help"])
      expect(stdout).toContain(mode);
  }
  expect(fs.existsSync(home.path(".pelko"))).toBe(false);
});

test("pelko --version says which Pelko this is, and an option that the window does not take is refused with the usage", () => {
  const home = new ScratchHome();
  const run = (args: string[]) =>
    spawnProgram(program("pelko"), args, { env: home.env, encoding: "utf8" });
  const hostVersion = run(["--host-cli", "version"]).stdout;
  expect(hostVersion).toMatch(/^\d+\.\d+\.\d+/);
  expect(run(["--version"])).toMatchObject({
    status: 0,
    stdout: `Pelko ${hostVersion}`,
    stderr: "",
  });

  const usage = run(["--help"]).stdout;
  for (const [args, option] of [
    [["--verison"], "--verison"],
    [["-v"], "-v"],
    [["--login", "--version"], "--version"],
    [["extra", "--verbose"], "--verbose"],
  ] as const) {
    const { status, stdout, stderr } = run([...args]);
    expect({ args, status, stdout, stderr }).toEqual({
      args,
      status: 2,
      stdout: "",
      stderr: `Pelko: unknown option ${option}\n\n${usage}`,
    });
  }
  expect(fs.existsSync(home.path(".pelko"))).toBe(false);

  // Only the first argument chooses the mode: any other command line reaches the window, which
  // needs a display, as do what the login item and the shortcut's binding start.
  for (const args of [
    ["--login"],
    ["--popout"],
    ["--popout", "--login"],
    ["CHATS"],
    ["extra", "chats"],
    ["--popout", "extra"],
    ["extra", "--host-cli"],
  ]) {
    const { status, stderr } = run(args);
    expect({ args, status, stderr }).toEqual({
      args,
      status: 1,
      stderr: expect.stringMatching(/^Pelko: There is no display to open a window on\./),
    });
  }
  // The chat list reads nothing after its name; with no Pelko running it has none to list.
  const alone = run(["chats"]);
  expect(alone).toMatchObject({ status: 1, stderr: "Open Pelko on this computer first.\n" });
  expect(run(["chats", "extra"])).toMatchObject({ status: 1, stderr: alone.stderr });
});

test("without a display the window says that it needs a graphical session, and how to run without", () => {
  const home = new ScratchHome();
  const { status, stderr } = spawnProgram(program("pelko"), [], {
    env: home.env,
    encoding: "utf8",
  });
  expect(status).toBe(1);
  expect(stderr).toBe(
    "Pelko: There is no display to open a window on. Its window needs a graphical session; on a " +
      "computer without one, Pelko runs as a host: see pelko --host-cli --help.\n",
  );
});

test("an empty or relative HOME, or a relative data folder, is refused by each mode, which makes nothing where it was started", () => {
  const home = new ScratchHome();
  const started = home.project;
  const settingHome = "Set HOME to your home folder and start Pelko again.";
  const refusals: [Record<string, string>, string][] = [
    [{ HOME: "" }, `HOME is set but empty. ${settingHome}`],
    [
      { HOME: "inner" },
      `HOME is set to inner, which is not a full path from the root folder. ${settingHome}`,
    ],
    [
      { PELKO_HOME: "inner" },
      "PELKO_HOME is set to inner, which is not a full path from the root folder. Set " +
        "PELKO_HOME to the full path of Pelko's data folder and start Pelko again.",
    ],
  ];
  for (const [given, sentence] of refusals) {
    for (const [file, args] of [
      [program("pelko"), ["--host-cli", "serve"]],
      [program("pelko"), ["chats"]],
      [program("pelko-drive"), []],
    ] as const) {
      const run = spawnProgram(file, args, {
        env: { ...home.env, ...given },
        cwd: started,
        encoding: "utf8",
        input: "",
      });
      expect({ given, args, status: run.status }).toEqual({ given, args, status: 1 });
      expect(run.stderr).toContain(sentence);
      expect(fs.readdirSync(started)).toEqual([]);
    }
  }
});
