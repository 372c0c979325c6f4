import { useEffect, useState } from "react";
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import { type AgentChoice, type AppState, type Routine } from "../backend/records";
import { ScreenHeader } from "../chats/SidebarLayout";
import { useProjectSnapshots } from "../chats/useChatLists";
import { editDraft, emptyDraft, readDraft, useDraft } from "../composer/drafts";
import { Column, Screen } from "../frame/AppBar";
import { showNotice, useApp } from "../frame/appStore";
import { uniqueBy } from "../lib/data";
import { useLoaded, useShellEvent } from "../lib/hooks";
import { lastName } from "../lib/paths";
import { currentRoute, navigate, routeQuery } from "../lib/router";
import { StartOnButton } from "../peers/ComputerMenu";
import { PeerDecks } from "../peers/peerDecks";
import { TextButton } from "../ui/Button";
import { ErrorLine } from "../ui/notes";
import { useScreenEscape } from "../ui/overlays";
import {
  readAgentChoices,
  readLastStart,
  readyAgent,
  resolveChoice,
  startProblem,
  storeAgentChoices,
  storeChosenAgent,
} from "./choices";
import { FolderChooser } from "./FolderChooser";
import {
  formOfQuery,
  formOfRoutine,
  launch,
  launchDraftKey,
  type LaunchForm,
  launchTitles,
  useLaunchKind,
} from "./launch";
import styles from "./launcher.module.css";
import { LauncherForm } from "./LauncherForm";
import { RoutinePanel, TimingMenu } from "./RoutineFields";

const thisComputer = [undefined];

async function findRoutine(id: string): Promise<Routine> {
  const routine = (await bridge.listRoutines()).find((each) => each.id === id);
  if (!routine) throw new Error("That routine is gone.");
  return routine;
}

/** Starts a chat, or saves a routine. Mount it anew for each route. */
export function NewChatScreen({ route }: { route: string }) {
  const app = useApp((state) => state.app);
  const query = routeQuery(route);
  const editedId = query.get("edit");
  const edited = useLoaded(editedId === null ? null : () => findRoutine(editedId));
  const kind = useLaunchKind(route);
  useScreenEscape(() => navigate(editedId !== null || query.has("when") ? "/routines" : "/"));
  return (
    <Screen
      bar={
        <ScreenHeader back={false}>
          <span className={styles.title}>{launchTitles[kind]}</span>
        </ScreenHeader>
      }
    >
      <Column centred wide>
        <ErrorLine>{edited.error}</ErrorLine>
        {app && (editedId === null || edited.data) && (
          <NewChat app={app} route={route} edited={edited.data} />
        )}
      </Column>
    </Screen>
  );
}

/** The form's values. They outlive the screen while a message is typed, unless the route gave it. */
export function useLaunchDraft(route: string, edited: Routine | undefined) {
  const key = launchDraftKey(route);
  const query = routeQuery(route);
  const outlivesScreen = !edited && !query.has("prompt");
  const draft = useDraft(key);
  useEffect(
    () => () => {
      if (!outlivesScreen || !readDraft(key).launch?.message?.trim()) editDraft(key, emptyDraft);
    },
    [key, outlivesScreen],
  );

  const form: LaunchForm = {
    ...(edited ? formOfRoutine(edited) : formOfQuery(query)),
    ...draft.launch,
  };
  const change = (changes: Partial<LaunchForm>) =>
    editDraft(key, { launch: { ...readDraft(key).launch, ...changes }, error: "" });

  const submit = async (work: () => Promise<string>) => {
    const isHere = () => currentRoute() === route;
    editDraft(key, { sending: true, error: "" });
    try {
      const next = await work();
      editDraft(key, emptyDraft);
      if (isHere()) navigate(next);
    } catch (error) {
      editDraft(key, { sending: false, error: isHere() || outlivesScreen ? errorText(error) : "" });
      if (!isHere()) showNotice(errorText(error));
    }
  };
  return { form, change, submit, busy: draft.sending, error: draft.error };
}

function NewChat({ app, route, edited }: { app: AppState; route: string; edited?: Routine }) {
  const { form, change, submit, busy, error } = useLaunchDraft(route, edited);
  const [lastStart] = useState(() => (form.when === "now" ? readLastStart() : undefined));
  const [storedChoices, setStoredChoices] = useState(() => readAgentChoices());
  const { peers, localName } = PeerDecks();
  const [source] = useProjectSnapshots(app, thisComputer, undefined, 0);
  const recent = useLoaded(() => bridge.recentFolders(lastStart?.folder || null));
  const agents = useLoaded(bridge.detectAgents);
  useShellEvent("machine_info_changed", () => void agents.reload());

  const detected = agents.data ?? (agents.error === undefined ? undefined : []);
  const agent = form.agent ?? lastStart?.agent ?? readyAgent(detected) ?? "claude";
  const own = detected?.find((each) => each.agent === agent);
  const problem = detected && startProblem(agent, detected);

  const lastFolder = form.folder === undefined ? lastStart?.folder : undefined;
  const lastFolderIsThere = recent.data?.some(({ path }) => path === lastFolder);
  const folder = form.folder ?? (lastFolderIsThere && lastFolder ? lastFolder : "");
  const lacksLastFolder = Boolean(lastFolder) && !lastFolderIsThere;
  const folders = uniqueBy(
    [...(recent.data ?? []), ...(folder ? [{ name: lastName(folder), path: folder }] : [])],
    ({ path }) => path,
  );

  const routineChoice = edited?.agent === agent ? form.routineChoice : undefined;
  const saved = routineChoice ??
    storedChoices[agent] ?? { effort: lastStart?.agent === agent ? lastStart.effort : undefined };
  const selection = resolveChoice(own?.options, saved);
  const choose = (field: keyof AgentChoice, choice: AgentChoice) => {
    const next = field === "model" ? choice : { ...saved, [field]: choice[field] };
    if (routineChoice)
      return change({
        routineChoice:
          field === "model" ? withModel(routineChoice, choice, agent === "antigravity") : next,
      });
    setStoredChoices({ ...storedChoices, [agent]: next });
    // An edit changes its routine, not what the next chat starts with.
    if (!edited) storeAgentChoices({ ...storedChoices, [agent]: next });
  };

  const lastFolderLine = lacksLastFolder && !recent.loading && (
    <>
      Your last folder is unavailable. Choose another or{" "}
      <TextButton onClick={() => change({ folder: "" })}>start without a folder</TextButton>.
    </>
  );
  const fields = { form, disabled: busy, onChange: change };
  return (
    <LauncherForm
      message={form.message}
      editedName={edited?.name}
      busy={busy}
      blocked={
        !detected || selection.unavailable || Boolean(problem?.blocksStart) || lacksLastFolder
      }
      error={error || recent.error || lastFolderLine || problem?.message}
      picker={{
        agent,
        detected,
        selection,
        disabled: busy,
        onAgent: (chosen) => {
          change({ agent: chosen });
          // A routine's agent, or the one that a routine is edited to, starts no chat.
          if (!edited && form.when === "now") storeChosenAgent(chosen);
        },
        onChoice: choose,
      }}
      controls={
        <>
          <FolderChooser
            folder={folder}
            recent={folders}
            source={source}
            startsAtHome={agent !== "antigravity" || own?.signedIn !== undefined}
            disabled={busy}
            onFolder={(chosen) => change({ folder: chosen })}
          />
          {peers.length > 0 && <StartOnButton name={localName} />}
          <TimingMenu {...fields} />
        </>
      }
      routinePanel={form.when !== "now" && <RoutinePanel {...fields} />}
      onMessage={(message) => change({ message })}
      onSubmit={() => {
        change({ agent, folder });
        void submit(() =>
          launch({ ...form, agent, folder }, routineChoice ?? selection.choice, edited),
        );
      }}
    />
  );
}

/** A routine that left effort or permission to the agent goes on doing so with another model. */
function withModel(held: AgentChoice, next: AgentChoice, needsPermission: boolean): AgentChoice {
  return {
    model: next.model,
    effort: held.effort && next.effort,
    permission: held.permission || needsPermission ? next.permission : undefined,
  };
}
