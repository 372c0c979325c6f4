import fs from "node:fs";
import path from "node:path";
import type { Environment, ScratchHome } from "./home";

export const repositoryRoot = path.resolve(import.meta.dirname, "../../..");

/** Where the release tree puts its programs: beside the trees, not inside its own. */
const releaseBinDir = path.join(repositoryRoot, "build/bin");

const binDir = path.resolve(repositoryRoot, process.env.PELKO_BIN_DIR ?? releaseBinDir);

/**
 * The build tree that made the programs: the release one for its own programs, else the tree
 * whose bin folder PELKO_BIN_DIR names.
 */
export const buildTree =
  binDir === releaseBinDir ? path.join(repositoryRoot, "build/release") : path.dirname(binDir);

/**
 * How many times longer work that is all computing (parsing, copying, hashing) takes in the
 * sanitized trees' programs than in the release ones. ThreadSanitizer checks every access to
 * memory, and AddressSanitizer most of them, besides tracing every allocation through frames
 * without a frame pointer in the system tests (home.ts), which makes it as slow where the work
 * allocates much, as a start that reads a large deck does.
 */
const sanitizedSlowness: Record<string, number> = { asan: 4, tsan: 4 };

/** Whether the tree's programs run under a sanitizer. */
export const sanitizedTree = path.basename(buildTree) in sanitizedSlowness;

/** How many times longer computing takes in the tree's programs: a limit on it is multiplied by this. */
export const treeSlowness = sanitizedSlowness[path.basename(buildTree)] ?? 1;

/** The path of one of our built programs. */
export function program(name: string): string {
  return path.join(binDir, name);
}

/** The path of an agent's program, as installed from package.json. */
export function agentProgram(name: "claude" | "codex"): string {
  return path.join(repositoryRoot, "node_modules/.bin", name);
}

/**
 * The folder into which the programs that only the tests run, and that come with a desktop or a
 * service of their own (compositors, portals, an SSH server), are unpacked instead of being
 * installed, so that they never become a running part of the computer.
 */
export const testProgramsRoot = path.join(repositoryRoot, "build/test-programs");

/**
 * How to run a program that only the tests run: its path, the arguments it needs before the
 * caller's, and what its environment needs.
 */
export interface TestProgram {
  command: string;
  /** To put before the caller's arguments: where mutter's plugin lies, when it is unpacked. */
  args: string[];
  /** To add to the environment of the program, and of the programs it starts. */
  env: Environment;
}

/** Debian's name for this processor's library folders. */
const multiarch = `${{ arm64: "aarch64", x64: "x86_64" }[process.arch as string] ?? process.arch}-linux-gnu`;

const programFolders = ["usr/bin", "usr/sbin", "usr/libexec", `usr/lib/${multiarch}/libexec`];

/**
 * A test program from the unpacked folder where it is there, else the computer's own, by its name
 * as a command or its path on the computer (`/usr/libexec/xdg-desktop-portal`). Undefined where
 * neither has it. The C++ tests find theirs the same way (tests/support/test_programs.h).
 */
export function testProgram(name: string): TestProgram | undefined {
  const relative = name.startsWith("/")
    ? [name.slice(1)]
    : programFolders.map((folder) => path.join(folder, name));
  const unpacked = relative.map((file) => path.join(testProgramsRoot, file)).find(isProgram);
  if (unpacked)
    return { command: unpacked, args: unpackedArguments(unpacked), env: unpackedEnvironment() };
  const own = name.startsWith("/")
    ? [name]
    : [...programFolders, "bin", "sbin"].map((folder) => path.join("/", folder, name));
  const installed = own.find(isProgram);
  return installed ? { command: installed, args: [], env: {} } : undefined;
}

/** Like `testProgram`, for a program that the test cannot do without: throws where it is missing. */
export function requiredTestProgram(name: string): TestProgram {
  const found = testProgram(name);
  if (!found) throw new Error(`${name} is neither unpacked into ${testProgramsRoot} nor installed`);
  return found;
}

/**
 * How to start python3-dbusmock with these arguments. It is unpacked rather than installed, since
 * the package brings dbus-x11, whose start-up scripts change every X session of the computer; the
 * computer's python3 then finds it there.
 */
export function dbusmock(args: string[]): TestProgram {
  const modules = path.join(testProgramsRoot, "usr/lib/python3/dist-packages");
  const unpacked = fs.existsSync(path.join(modules, "dbusmock"));
  return {
    command: "/usr/bin/python3",
    args: ["-u", "-m", "dbusmock", ...args],
    env: unpacked ? { PYTHONPATH: modules } : {},
  };
}

/**
 * A template of python3-dbusmock for the tray's watcher, which knows its method from the start, as
 * an item registers as soon as the watcher's name comes. The mock's output names each item that
 * registers.
 */
export function watcherTemplate(home: ScratchHome): string {
  const watcher = "org.kde.StatusNotifierWatcher";
  return home.write(
    "watcher.py",
    [
      `BUS_NAME = "${watcher}"`,
      `MAIN_OBJ = "/StatusNotifierWatcher"`,
      `MAIN_IFACE = "${watcher}"`,
      "SYSTEM_BUS = False",
      "def load(mock, parameters):",
      `    mock.AddMethod(MAIN_IFACE, "RegisterStatusNotifierItem", "s", "", "")`,
      "",
    ].join("\n"),
  );
}

/** Mutter loads its one plugin from a path on the computer, unless told another. */
function unpackedArguments(command: string): string[] {
  if (path.basename(command) !== "mutter") return [];
  const plugins = path.join(testProgramsRoot, "usr/lib", multiarch);
  const plugin = fs
    .readdirSync(plugins, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && /^mutter-\d+$/.test(entry.name))
    .map((entry) => path.join(plugins, entry.name, "plugins/libdefault.so"))
    .find((file) => fs.existsSync(file));
  return plugin ? [`--mutter-plugin=${plugin}`] : [];
}

let unpackedEnvironmentMade: Environment | undefined;

/**
 * What a program from the unpacked folder needs to find, there before the computer's own, the
 * programs it starts, its libraries (private folders too), its data and GSettings schemas (which
 * the unpacking compiled), its settings, its Qt and QML plugins, PipeWire's plugins and settings,
 * the portals' descriptions and the keyboard layouts.
 */
function unpackedEnvironment(): Environment {
  if (unpackedEnvironmentMade) return unpackedEnvironmentMade;
  const at = (...parts: string[]) => path.join(testProgramsRoot, ...parts);
  const libraries = `usr/lib/${multiarch}`;
  const env: Environment = {
    PATH: [at("usr/bin"), at("usr/sbin"), "/usr/local/bin", "/usr/bin", "/bin"].join(":"),
    LD_LIBRARY_PATH: [at(libraries), at("lib", multiarch), ...privateLibraryFolders(at(libraries))]
      .filter((folder) => fs.existsSync(folder))
      .join(":"),
    XDG_DATA_DIRS: `${at("usr/share")}:/usr/local/share:/usr/share`,
    XDG_CONFIG_DIRS: `${at("etc/xdg")}:/etc/xdg`,
  };
  const optional: [string, string, string][] = [
    ["QT_PLUGIN_PATH", at(libraries, "qt5/plugins"), `/usr/lib/${multiarch}/qt5/plugins`],
    ["QML2_IMPORT_PATH", at(libraries, "qt5/qml"), `/usr/lib/${multiarch}/qt5/qml`],
    ["SPA_PLUGIN_DIR", at(libraries, "spa-0.2"), ""],
    ["PIPEWIRE_MODULE_DIR", at(libraries, "pipewire-0.3"), ""],
    ["PIPEWIRE_CONFIG_DIR", at("usr/share/pipewire"), ""],
    ["XDG_DESKTOP_PORTAL_DIR", at("usr/share/xdg-desktop-portal/portals"), ""],
    ["XKB_CONFIG_ROOT", at("usr/share/X11/xkb"), ""],
  ];
  for (const [name, folder, computers] of optional) {
    if (fs.existsSync(folder)) env[name] = computers ? `${folder}:${computers}` : folder;
  }
  unpackedEnvironmentMade = env;
  return env;
}

/**
 * The folders below the library folder that hold versioned shared libraries of a program's own
 * (mutter's clutter and cogl), which its programs find by a path on the computer.
 */
function privateLibraryFolders(libraries: string): string[] {
  if (!fs.existsSync(libraries)) return [];
  return fs
    .readdirSync(libraries, { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => path.join(libraries, entry.name))
    .filter((folder) => fs.readdirSync(folder).some((file) => /^lib.*\.so\.\d/.test(file)));
}

function isProgram(file: string): boolean {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}
