/** The new chat form, with another computer's agents and folders. */
import { useMemo, useState } from "react";
import { type AgentChoice, agentKinds, type AppState, type Rpcs } from "../backend/records";
import { useProjectSnapshots } from "../chats/useChatLists";
import { useApp } from "../frame/appStore";
import { computerRoute } from "../frame/routes";
import {
  readAgentChoices,
  resolveChoice,
  startProblem,
  storeAgentChoices,
} from "../launcher/choices";
import { FolderChooser } from "../launcher/FolderChooser";
import { LauncherForm } from "../launcher/LauncherForm";
import { useLaunchDraft } from "../launcher/NewChatScreen";
import { useLoaded } from "../lib/hooks";
import { computerRpc, isUnconfirmed } from "../peers/commands";
import { StartOnButton } from "../peers/ComputerMenu";
import { refreshPeer } from "../peers/polling";
import { Progress } from "../remote/pieces";
import { Placeholder } from "../ui/notes";
import { Retryable } from "./ComputerPage";
import type { ComputerState } from "./computerState";

interface StartProps {
  state: ComputerState;
  route: string;
}

export function StartChat({ state, route }: StartProps) {
  const { computer } = state;
  const app = useApp((store) => store.app);
  const { data, error, reload } = useLoaded(
    computer.online
      ? () => computerRpc(computer, { method: "machine_info", versionedModels: true })
      : null,
  );
  return (
    <>
      <Retryable error={error} onRetry={reload} />
      {app && data && <Form {...{ app, state, route }} machine={data} />}
      {!data && !error && (
        <Placeholder>
          {computer.online ? (
            <Progress>Checking agents…</Progress>
          ) : (
            "Reconnect to this computer before continuing."
          )}
        </Placeholder>
      )}
    </>
  );
}

function Form({
  app,
  state: { computer, controllable },
  route,
  machine: { agents, recentFolders },
}: StartProps & { app: AppState; machine: Rpcs["machine_info"][1] }) {
  const { form, change, submit, busy, error } = useLaunchDraft(route, undefined);
  const [choices, setChoices] = useState(() => readAgentChoices(computer));
  const [source] = useProjectSnapshots(
    app,
    useMemo(() => [computer], [computer]),
    undefined,
    0,
  );

  const agent = form.agent ?? agentKinds.find((each) => !startProblem(each, agents)) ?? "claude";
  const own = agents.find((each) => each.agent === agent);
  const problem = startProblem(agent, agents);
  const selection = resolveChoice(own?.options, choices[agent] ?? {});
  const folder = form.folder ?? "";

  const choose = (choice: AgentChoice) => {
    const next = { ...choices, [agent]: choice };
    setChoices(next);
    storeAgentChoices(next, computer);
  };
  const start = async () => {
    const { sessionId } = await computerRpc(computer, {
      method: "new_agent",
      agent,
      ...selection.choice,
      folder: folder.trim(),
      prompt: form.message.trim(),
    });
    void refreshPeer(computer.id);
    return computerRoute(computer, "thread", sessionId);
  };
  return (
    <LauncherForm
      message={form.message}
      computerName={computer.name}
      busy={busy}
      blocked={
        !controllable ||
        selection.unavailable ||
        Boolean(problem?.blocksStart) ||
        isUnconfirmed(error)
      }
      error={error || problem?.message}
      picker={{
        agent,
        detected: agents,
        selection,
        disabled: busy,
        onAgent: (chosen) => change({ agent: chosen }),
        onChoice: (_, choice) => choose(choice),
      }}
      controls={
        <>
          <FolderChooser
            folder={folder}
            recent={recentFolders}
            source={source}
            computer={computer}
            startsAtHome={agent !== "antigravity" || own?.signedIn !== undefined}
            disabled={busy}
            onFolder={(chosen) => change({ folder: chosen })}
          />
          <StartOnButton name={computer.name} />
        </>
      }
      onMessage={(message) => change({ message })}
      onSubmit={() => void submit(start)}
    />
  );
}
