import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { expect, test } from "vitest";
import { VirtualDesktop } from "../support/desktop";
import { ScratchHome } from "../support/home";
import { writeLargeDeck } from "../support/large_deck";
import { Orphan } from "../support/orphan";
import { program } from "../support/programs";
import { Stranger, strangerMissing } from "../support/stranger";
import { until } from "../support/wait";
import { AppWindow, skipFirstRun } from "../support/window";

const pelko = program("pelko");
const missing = strangerMissing();

/** Waits for the dialog that says why Pelko could not start, closes it, and gives the status. */
async function refusedWithDialog(desktop: VirtualDesktop, launched: Orphan) {
  let status: number | null | undefined;
  void launched.exited.then((exited) => (status = exited));
  // A dialog that has only just appeared may not take its close yet, so it is asked again.
  let askedAt = 0;
  let shown = false;
  await until("the dialog to be closed", () => {
    const dialog = desktop.findWindow("Pelko couldn.*t start");
    shown ||= dialog !== undefined;
    if (dialog && Date.now() - askedAt > 1000) {
      askedAt = Date.now();
      try {
        desktop.close(dialog);
      } catch {
        // It went while it was being closed.
      }
    }
    return status !== undefined;
  });
  expect(shown, "the dialog").toBe(true);
  // Closed by its window's close button, the dialog is torn down once.
  expect(launched.stderr).not.toContain("CRITICAL");
  return status;
}

test("without a display the application says so, and the terminal modes need none", async () => {
  const env = new ScratchHome().env;
  const application = new Orphan(pelko, [], { env });
  expect(await application.finished).toBe(1);
  expect(application.stderr).toContain("There is no display");

  // Without a running application the chat list has nothing to show; the version needs nothing.
  const terminalModes: [string[], number][] = [
    [["chats"], 1],
    [["--host-cli", "version"], 0],
  ];
  for (const [mode, status] of terminalModes) {
    const terminal = new Orphan(pelko, mode, { env });
    expect(await terminal.finished).toBe(status);
    expect(terminal.stderr).not.toContain("display");
  }
});

test("a second start brings the first one's window back, and closing the window quits", async () => {
  const home = new ScratchHome();
  const desktop = await VirtualDesktop.start(home);
  const first = desktop.launch(pelko);
  const window = await until("the window", () => desktop.findWindow("Pelko"));

  desktop.xdotool("windowminimize", "--sync", window);
  expect(await desktop.launch(pelko).exited).toBe(0);
  await until("the window again", () => desktop.findWindow("Pelko"));

  // The window has only just been mapped again, which may lose the keys of a first close.
  await desktop.closeUntilHidden(window, "Pelko");
  expect(await first.exited).toBe(0);
  expect(home.exists(".pelko/pelko.sock")).toBe(false);
});

test("a second copy on the same data folder is refused, quietly at login", async () => {
  const home = new ScratchHome();
  home.env.PELKO_HOME = home.data;
  const desktop = await VirtualDesktop.start(home);
  desktop.launch(pelko);
  await until("the first copy", () => home.exists(".pelko/pelko.sock"));

  const atLogin = desktop.launch(pelko, ["--login"]);
  expect(await atLogin.finished).toBe(1);
  expect(atLogin.stderr).toContain("Pelko: Another Pelko process is using this account.");

  expect(await refusedWithDialog(desktop, desktop.launch(pelko))).toBe(1);
});

test.each(["SIGTERM", "SIGINT", "SIGHUP"] as const)(
  "the dialog that says why Pelko could not start ends on %s, as the application does",
  async (name) => {
    const home = new ScratchHome();
    home.env.PELKO_HOME = home.data;
    const desktop = await VirtualDesktop.start(home);
    desktop.launch(pelko);
    await until("the first copy", () => home.exists(".pelko/pelko.sock"));

    const refused = desktop.launch(pelko);
    await until("the dialog", () => desktop.findWindow("Pelko couldn.*t start"));
    refused.signal(name);
    expect(await refused.finished).toBe(1);
    expect(refused.stderr).not.toContain("CRITICAL");
  },
);

test("a stop signal during a long start ends the application within a second, losing no card", async () => {
  const home = new ScratchHome();
  const ids = writeLargeDeck(home, 20_000);
  const desktop = await VirtualDesktop.start(home);
  // From the moment it holds the account to the windows' opening.
  for (const delay of [0, 300, 700]) {
    fs.rmSync(home.path(".pelko/core.lock"), { force: true });
    const application = desktop.launch(pelko);
    await until("the account lock", () => home.exists(".pelko/core.lock"));
    await sleep(delay);
    const signalled = performance.now();
    application.signal("SIGTERM");
    expect(await application.exited).toBe(0);
    expect(performance.now() - signalled).toBeLessThan(1000);
    expect(home.readJson(".pelko/state.json").deck.map(({ id }: { id: string }) => id)).toEqual(
      ids,
    );
  }
});

test("started by nohup, the application outlives its terminal, and still ends when it is asked to", async () => {
  const home = new ScratchHome();
  const desktop = await VirtualDesktop.start(home);
  const application = desktop.launch("nohup", [pelko]);
  await until("the window", () => desktop.findWindow("Pelko"));

  application.signal("SIGHUP", pelko);
  // A hang-up that ends it does so well within this.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  expect(desktop.findWindow("Pelko")).toBeDefined();
  application.signal("SIGTERM", pelko);
  expect(await application.exited).toBe(0);
});

test("a data folder that another user made is refused, quietly at login", async ({ skip }) => {
  skip(missing !== undefined, missing);
  const home = new ScratchHome();
  const data = Stranger.create().makeDataFolderFor(home);
  const desktop = await VirtualDesktop.start(home);
  const refusal = `Pelko: Pelko's data folder ${data} belongs to another user.`;

  const atLogin = desktop.launch(pelko, ["--login"]);
  expect(await atLogin.finished).toBe(1);
  expect(atLogin.stderr).toContain(refusal);

  const started = desktop.launch(pelko);
  expect(await refusedWithDialog(desktop, started)).toBe(1);
  expect(started.stderr).toContain(refusal);
  expect(fs.readdirSync(data)).toEqual([]);
});

test("a data folder whose socket the system cannot make is refused with the reason", async () => {
  const home = new ScratchHome();
  // Longer than a local socket's address can be.
  home.env.PELKO_HOME = home.path(`${"a".repeat(60)}/${"b".repeat(60)}`);
  const desktop = await VirtualDesktop.start(home);

  const started = desktop.launch(pelko);
  expect(await refusedWithDialog(desktop, started)).toBe(1);
  expect(started.stderr).toContain(
    `Failed to setup app: could not listen on ${home.env.PELKO_HOME}/pelko.sock`,
  );
});

test("the page reaches the commands, and can neither leave nor lend them to a frame", async () => {
  const home = new ScratchHome();
  const window = await AppWindow.open(home);
  expect(await window.invoke("app_version")).toMatch(/^Pelko \d+\.\d+\.\d+/);

  const refusal = await window.run(() =>
    (globalThis as any).pelko
      .invoke("open_main", {}, { body: new Uint8Array(1 << 20) })
      .catch((error: string) => error),
  );
  expect(refusal).toContain("used a bytes payload");

  const frameHasBridge = await window.run(async () => {
    const frame = document.body.appendChild(document.createElement("iframe"));
    frame.src = "/favicon.svg";
    await new Promise((loaded) => (frame.onload = loaded));
    return "pelko" in frame.contentWindow!;
  });
  expect(frameHasBridge).toBe(false);

  const secret = home.write("secret.html", "secret");
  for (const address of ["http://127.0.0.1:8080/", `file://${secret}`, "about:blank"]) {
    await window.run((address) => void (location.href = address), address);
    await window.invoke("get_state");
    expect(await window.run(() => location.origin)).toBe("pelko://localhost");
  }
});

test("the page's commands take a tagged record only as an object that names its kind", async () => {
  const home = new ScratchHome();
  home.write("project/notes.md", "");
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const refusal = (command: string, args: object) =>
    window.run(
      (command, args) =>
        (globalThis as any).pelko.invoke(command, args).then(
          () => "taken",
          (error: string) => error,
        ),
      command,
      args,
    );

  const add = { action: "add", folder: home.project, name: "Zoo" };
  expect(await refusal("edit_project", { edit: { ...add, action: 0 } })).toContain(
    "invalid type: integer `0`, expected variant identifier",
  );
  expect(await refusal("edit_project", { edit: ["add", home.project, "Zoo"] })).toContain(
    "invalid type: sequence, expected internally tagged enum ProjectEdit",
  );
  for (const action of [["resume"], ["add", "hi", "when_finished"]]) {
    expect(await refusal("follow_up", { sessionId: "s", action })).toContain(
      "invalid args `action` for command `follow_up`: invalid type: sequence",
    );
  }
  const { groups } = await window.invoke("project_snapshot", { request: { limit: 5 } });
  expect(groups).not.toContainEqual(expect.objectContaining({ name: "Zoo" }));
  expect(await refusal("edit_project", { edit: add })).toBe("taken");
});

test("the folder chooser opens on the home folder, where a new user has chosen nothing yet", async () => {
  const home = new ScratchHome();
  skipFirstRun(home);
  const window = await AppWindow.open(home);
  const title = "Choose a folder for the project";
  const picked = window.invoke("pick_folder", { title });
  // The toolkit gives its dialog a role of its own.
  const chooser = await until(
    "the folder chooser",
    () =>
      window.desktop.xdotool("search", "--onlyvisible", "--name", `^${title}$`).trim() || undefined,
  );
  window.desktop.xdotool("windowactivate", "--sync", chooser);
  // Selecting with nothing picked in it chooses the folder that it shows.
  window.desktop.press("Return");
  expect(await picked).toBe(home.root);
});
