import type { User } from "./drive";
import type { Environment, ScratchHome } from "./home";
import { Orphan } from "./orphan";
import { program } from "./programs";

export interface HookResult {
  exitCode: number | null;
  /** What the hook printed, read as JSON; null when it printed nothing. */
  output: any;
  stderr: string;
}

export interface HookOptions {
  agent?: "claude" | "codex" | "antigravity";
  /** Runs the hook in wait mode, as the second Stop handler does. */
  wait?: boolean;
  env?: Environment;
  /** The user that the agent runs as, when not the test's own. */
  user?: User;
}

/** What an agent gets from a hook that has nothing to say. */
export const noDecision: HookResult = { exitCode: 0, output: null, stderr: "" };

/** A running `pelko-hook`, started as an agent would start it. */
export class Hook {
  readonly result: Promise<HookResult>;
  private readonly process: Orphan;

  /** `event` goes as JSON, or as the bytes given, which need not be UTF-8. */
  constructor(
    home: ScratchHome,
    event: object | Buffer,
    { agent = "claude", wait, env, user }: HookOptions = {},
  ) {
    const hook = new Orphan(program("pelko-hook"), wait ? [agent, "wait"] : [agent], {
      env: { ...home.env, ...env },
      ...user,
    });
    hook.stdin.end(Buffer.isBuffer(event) ? event : JSON.stringify(event));
    this.process = hook;
    this.result = hook.finished.then((exitCode) => ({
      exitCode,
      output: hook.stdout.trim() ? JSON.parse(hook.stdout) : null,
      stderr: hook.stderr,
    }));
  }

  /** Ends the hook, as an agent does when the user answers in the agent's own window. */
  kill(): Promise<void> {
    return this.process.kill();
  }

  /** Stops the hook where it is, as it stops with its agent, so that it reads nothing more. */
  pause(): void {
    this.process.pause();
  }
}

/** The hook side of one agent session: sends its events, each with the session's id and folder. */
export class HookSession {
  constructor(
    private readonly home: ScratchHome,
    readonly id = "chat-1",
    private readonly options: HookOptions = {},
  ) {}

  /** Starts the hook of an event whose answer Pelko may hold. */
  start(name: string, members: object = {}, options: HookOptions = {}): Hook {
    const event = { session_id: this.id, cwd: this.home.project, hook_event_name: name };
    return new Hook(this.home, { ...event, ...members }, { ...this.options, ...options });
  }

  /** Sends an event and waits for the hook to end. */
  send(name: string, members: object = {}, options: HookOptions = {}): Promise<HookResult> {
    return this.start(name, members, options).result;
  }

  /** Asks for permission to use a tool. */
  request(tool: string, input: object, members: object = {}): Hook {
    return this.start("PermissionRequest", { tool_name: tool, tool_input: input, ...members });
  }
}
