import type { ScratchHome } from "./home";
import type { ScriptedModel, Step } from "./model";
import { Orphan } from "./orphan";
import { agentProgram } from "./programs";

/** Installs the real Codex in a home and points it at a scripted model. */
export function installCodex(home: ScratchHome, model: ScriptedModel): void {
  home.install("codex", agentProgram("codex"));
  home.write(
    ".codex/config.toml",
    `model = "scripted"
model_provider = "scripted"

[model_providers.scripted]
name = "Scripted"
base_url = "${model.url}/v1"
wire_api = "responses"
`,
  );
}

/** Starts `codex exec` as a user would, outside Pelko. Needs `installCodex`. */
export function codexExec(home: ScratchHome, prompt: string, args: string[] = []): Orphan {
  const run = new Orphan(
    home.path("bin/codex"),
    ["exec", "--skip-git-repo-check", ...args, prompt],
    {
      env: home.env,
      cwd: home.project,
    },
  );
  run.stdin.end();
  return run;
}

/** A command that Codex runs only once the user has approved it. */
export function needsApproval(cmd: string): Step {
  const input = { cmd, sandbox_permissions: "require_escalated", justification: "It has to." };
  return { tool: "exec_command", input };
}

/** Everything that Codex told the model in its latest request. */
export function conversation(model: ScriptedModel): string {
  return JSON.stringify(model.requests.at(-1)?.input);
}
