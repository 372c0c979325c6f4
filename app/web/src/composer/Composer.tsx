import { ArrowUp, ArrowUpRight, ChevronDown } from "lucide-react";
import { type RefObject, useId, useLayoutEffect, useRef, useState } from "react";
import { bridge } from "../backend/bridge";
import type {
  AgentKind,
  Card,
  FollowUpTiming,
  Link,
  SendMode,
  Session,
  SessionSummary,
} from "../backend/records";
import { agentLinkCaveat } from "../deck/card/CardHeader";
import { ComposerFrame } from "../input/ComposerFrame";
import { MessageInput } from "../input/MessageInput";
import { withTranscript } from "../input/tokens";
import { signedOutText } from "../launcher/choices";
import { useLoaded } from "../lib/hooks";
import type { Computer } from "../peers/peerDecks";
import { Button, IconButton } from "../ui/Button";
import { agentMeta } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import styles from "./composer.module.css";
import { editDraft, hasContent, useDraft } from "./drafts";
import { type Delivery, draftKey, isQueueBusy, sendDraft, takesMessages } from "./sending";
import { SendTiming } from "./SendTiming";
import { ThreadRequest } from "./ThreadRequest";

const modeLabels: Record<SendMode, string> = {
  next_step: "Send at its next step",
  interrupt: "Stop it and send now",
};

/**
 * A request that arrives under the user's typing takes the focus, so that the rest of the sentence
 * answers nothing. `giveBack` returns focus and caret once the request has been answered.
 */
function useFocusKeeper(
  field: RefObject<HTMLTextAreaElement | null>,
  panel: RefObject<HTMLElement | null>,
  key: string,
) {
  const caret = useRef<[start: number, end: number]>(undefined);
  const interrupted = useRef(false);

  const leaving = (input: HTMLTextAreaElement) => {
    interrupted.current = document.activeElement === input;
    if (interrupted.current) caret.current ??= [input.selectionStart, input.selectionEnd];
  };
  useLayoutEffect(() => {
    if (interrupted.current) panel.current?.focus();
    interrupted.current = false;
  }, [panel, key]);

  const giveBack = () =>
    requestAnimationFrame(() => {
      if (panel.current || !field.current || document.activeElement !== document.body) return;
      field.current.focus();
      if (caret.current) field.current.setSelectionRange(...caret.current);
      caret.current = undefined;
    });
  return { leaving, giveBack };
}

/** Reports its input just before it leaves the document, while it still has focus and caret. */
function KeptInput({
  onLeave,
  ...input
}: Parameters<typeof MessageInput>[0] & { onLeave: (input: HTMLTextAreaElement) => void }) {
  useLayoutEffect(() => {
    const element = input.ref.current!;
    return () => onLeave(element);
  }, []);
  return <MessageInput {...input} />;
}

/**
 * What the box of a Codex chat of this computer says while Codex was signed out at the last check,
 * as New chat says it, so that the first message is not the one that finds out.
 */
function useSignedOutText(agent: AgentKind, remote: boolean): string | undefined {
  const asks = agent === "codex" && !remote;
  const { data } = useLoaded(asks ? bridge.detectAgents : null, [agent]);
  return asks
    ? signedOutText(
        agent,
        data?.find((each) => each.agent === agent),
        "send",
      )
    : undefined;
}

interface ComposerProps {
  row: SessionSummary;
  /** Absent for a past chat. */
  session?: Session;
  /** Absent for a chat of this computer. */
  computer?: Computer;
  request?: Card;
  /** Unset when the request is shown elsewhere; a message answers it all the same. */
  showsRequest?: boolean;
  agentLink?: Link;
  actionRunning: boolean;
  onOpenLink?: (link: Link) => void;
  onSent: () => void;
}

export function Composer({
  row,
  session,
  computer,
  request,
  showsRequest = true,
  agentLink,
  actionRunning,
  onOpenLink,
  onSent,
}: ComposerProps) {
  const thread = { sessionId: row.id, computer };
  const key = draftKey(thread, request);
  const draft = useDraft(key);
  const [dictating, setDictating] = useState(false);
  const [mode, setMode] = useState<SendMode>("next_step");
  const [chosenTiming, setChosenTiming] = useState<FollowUpTiming>("next_step");
  const field = useRef<HTMLTextAreaElement>(null);
  const panel = useRef<HTMLElement>(null);
  const focus = useFocusKeeper(field, panel, key);
  const errorId = useId();
  const signedOut = useSignedOutText(row.agent, computer !== undefined);

  const working = row.state === "working";
  const queue = working && !request ? session?.followUps : undefined;
  const interjects = working && !request && !queue && Boolean(session?.canInterject);
  const timing = queue?.canSteer ? chosenTiming : "when_finished";
  const canSend =
    hasContent(draft) && !draft.sending && !dictating && !actionRunning && !isQueueBusy(queue);
  if (!request && !takesMessages(row, session) && !isQueueBusy(queue))
    return (
      <CannotSend
        working={working}
        remote={computer !== undefined}
        link={agentLink}
        onOpenLink={onOpenLink}
      />
    );

  const send = async (when = timing) => {
    const delivery: Delivery = request
      ? { request }
      : queue
        ? { queue, timing: when }
        : { mode: interjects ? mode : "interrupt" };
    if (!canSend || !(await sendDraft(key, thread, delivery))) return;
    setChosenTiming("next_step");
    focus.giveBack();
    onSent();
  };

  const modeControl = queue
    ? hasContent(draft) && (
        <SendTiming
          agent={row.agent}
          queue={queue}
          selected={timing}
          disabled={!canSend}
          onChoose={(when) => (when === "right_now" ? void send(when) : setChosenTiming(when))}
        />
      )
    : interjects && <SendModeMenu mode={mode} onChoose={setMode} />;
  const sendButton = (
    <IconButton
      className={styles.send}
      variant="primary"
      icon={ArrowUp}
      label={request?.kind === "permission" && canSend ? "Deny and send" : "Send"}
      disabled={!canSend}
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => void send()}
    />
  );
  return (
    <>
      {request && showsRequest && (
        <ThreadRequest
          key={`request ${key}`}
          ref={panel}
          card={request}
          disabled={draft.sending || dictating || hasContent(draft)}
          onAnswered={focus.giveBack}
        />
      )}
      {(!request || request.allowNote) && (
        <ComposerFrame
          key={key}
          files={draft.files}
          disabled={draft.sending}
          invalid={draft.error !== ""}
          sendButton={sendButton}
          modeControl={modeControl}
          onFiles={computer ? undefined : (files) => editDraft(key, { files })}
          onTranscript={(text) => editDraft(key, { text: withTranscript(draft.text, text) })}
          onDictating={setDictating}
        >
          <KeptInput
            ref={field}
            sessionId={row.id}
            aria-label={computer ? "Message" : "Message for this agent"}
            aria-describedby={draft.error ? errorId : undefined}
            computer={computer}
            placeholder={placeholderOf({ row, session, computer, request })}
            value={draft.text}
            readOnly={draft.sending || dictating}
            onChange={(text) => editDraft(key, { text })}
            onSend={() => void send()}
            onLeave={focus.leaving}
          />
        </ComposerFrame>
      )}
      {signedOut && !draft.error && <Hint>{signedOut}</Hint>}
      <ErrorLine id={errorId}>{draft.error && `Not sent: ${draft.error}`}</ErrorLine>
    </>
  );
}

function placeholderOf({
  row,
  session,
  computer,
  request,
}: Pick<ComposerProps, "row" | "session" | "computer" | "request">): string {
  const name = computer ? "the agent" : agentMeta(row.agent).name;
  if (request) return `Or tell ${name} what to do instead`;
  if (computer) return `Message on ${computer.name}…`;
  return session ? `Message ${name}` : "Pick it up again: tell it what to do next";
}

function SendModeMenu({ mode, onChoose }: { mode: SendMode; onChoose: (mode: SendMode) => void }) {
  return (
    <PopoverMenu
      label="When to send"
      width={240}
      side="above"
      align="right"
      trigger={(props) => (
        <Button variant="quiet" {...props}>
          {modeLabels[mode]}
          <ChevronDown />
        </Button>
      )}
    >
      <MenuGroup heading="When to send">
        {(["next_step", "interrupt"] as const).map((each) => (
          <MenuItem
            key={each}
            label={modeLabels[each]}
            checked={each === mode}
            onSelect={() => onChoose(each)}
          />
        ))}
      </MenuGroup>
    </PopoverMenu>
  );
}

function CannotSend({
  working,
  remote,
  link,
  onOpenLink,
}: {
  working: boolean;
  remote: boolean;
  link?: Link;
  onOpenLink?: (link: Link) => void;
}) {
  return (
    <div className={styles.cannotSend}>
      <Hint>
        {remote
          ? "This chat can’t take a reply right now."
          : working
            ? "Working. You can reply here once it stops or asks you something."
            : "Pelko cannot send to this session right now."}
        {link && " Or type to it in its own app."}
      </Hint>
      {link && (
        <Button title={agentLinkCaveat(link)} onClick={() => onOpenLink?.(link)}>
          {link.label}
          <ArrowUpRight />
        </Button>
      )}
    </div>
  );
}
