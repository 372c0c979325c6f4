/** Under a live conversation: that the agent is working, and what waits for it. */
import { Play } from "lucide-react";
import { type ReactNode, useState } from "react";
import type { AgentKind, FollowUp, FollowUpAction, FollowUps, Session } from "../backend/records";
import { chatWaitText } from "../chats/outsideWaits";
import { joinAttachments, splitAttachments } from "../input/attachments";
import { InputBox } from "../input/ComposerFrame";
import { GrowingText } from "../input/MessageInput";
import { useClockNow } from "../lib/hooks";
import { elapsedText } from "../lib/time";
import { counted, dotted } from "../lib/words";
import { Button, Buttons } from "../ui/Button";
import { AgentMark, agentMeta, StateDot } from "../ui/marks";
import { ErrorLine, Hint } from "../ui/notes";
import { useOverlay } from "../ui/overlays";
import styles from "./composer.module.css";
import { isQueueBusy, isStopping, timed } from "./sending";
import { FollowUpOptions, shortAgentName, timings } from "./SendTiming";

/** Resolves to whether the action succeeded. */
type OnAction = (action: FollowUpAction) => Promise<boolean>;

function StatusLine({
  agent,
  spinning,
  children,
}: {
  agent: AgentKind;
  spinning: boolean;
  children: ReactNode;
}) {
  return (
    <p className={styles.statusLine}>
      <AgentMark agent={agent} size={20} />
      <span>{children}</span>
      {spinning && <StateDot state="working" />}
    </p>
  );
}

export function WorkingLine({ agent, since }: { agent: AgentKind; since: string }) {
  const now = useClockNow();
  return (
    <StatusLine agent={agent} spinning>
      {agentMeta(agent).name} is working, {elapsedText(since, now)}
    </StatusLine>
  );
}

function waitText(item: FollowUp, queue: FollowUps, agent: AgentKind): string | undefined {
  if (item.status === "stopping")
    return queue.interruptAtTool
      ? "Waiting for the next tool or turn end"
      : `Sends when ${shortAgentName(agent)} stops`;
  if (item.status === "sending") return "Sending…";
  if (item.status === "unconfirmed") return "Delivery unconfirmed. Check the chat before removing.";
  if (item.paused ?? queue.paused) return "Paused";
  return item.timing === "when_finished" ? "Waiting until it’s finished" : undefined;
}

export function WorkingStatus({
  session,
  disabled,
  onAction,
}: {
  session: Session;
  disabled: boolean;
  onAction: OnAction;
}) {
  const { agent, followUps: queue } = session;
  const [editing, setEditing] = useState<FollowUp>();
  const working = session.state === "working";
  const items = queue?.items ?? [];
  const waits = chatWaitText(session);
  if (!working && !waits && items.length === 0 && !editing) return null;

  const busy = disabled || isQueueBusy(queue);
  const stopping = isStopping(queue);
  const canResume = queue?.paused && items.length > 0 && items.every(({ status }) => !status);
  return (
    <section className={styles.working}>
      {waits ? (
        <StatusLine agent={agent} spinning={false}>
          {waits}
        </StatusLine>
      ) : working && !stopping ? (
        <WorkingLine agent={agent} since={session.since} />
      ) : (
        <StatusLine agent={agent} spinning={stopping}>
          {stopping ? `Stopping ${agentMeta(agent).name}` : "Follow-ups"}
        </StatusLine>
      )}
      {queue && items.length > 0 && (
        <ol className={styles.queue} aria-label="Follow-ups">
          {items.map((item) => (
            <Waiting
              key={item.id}
              item={item}
              queue={queue}
              session={session}
              disabled={busy || editing !== undefined}
              onAction={onAction}
              onEdit={() => setEditing(item)}
            />
          ))}
        </ol>
      )}
      {editing && (
        <EditForm
          original={editing}
          session={session}
          busy={busy}
          onAction={onAction}
          onClose={() => setEditing(undefined)}
        />
      )}
      {canResume && (
        <Button
          className={styles.resume}
          size="small"
          icon={Play}
          disabled={busy || editing !== undefined || session.state === "needs_you"}
          onClick={() => onAction({ kind: "resume" })}
        >
          Resume queue
        </Button>
      )}
    </section>
  );
}

interface WaitingProps {
  item: FollowUp;
  queue: FollowUps;
  session: Session;
  disabled: boolean;
  onAction: OnAction;
  onEdit: () => void;
}

function Waiting({ item, queue, session, disabled, onAction, onEdit }: WaitingProps) {
  const { id, revision, status } = item;
  const split = splitAttachments(item.text, session.id);
  const text =
    dotted(split.text.trim(), split.count > 0 && counted(split.count, "attachment")) || "Follow-up";
  const remove = () => void onAction({ kind: "remove", id, revision });
  const { icon: Icon } = timings[item.timing];
  return (
    <li>
      <Icon className="muted" />
      <div>
        <p className={`${styles.followUp} select-text`}>{text}</p>
        <small>{waitText(item, queue, session.agent)}</small>
        {item.truncated && (
          <small>Preview only. Open this chat on its computer to edit the full message.</small>
        )}
      </div>
      {status === "stopping" && queue.interruptAtTool && (
        <Button
          size="small"
          variant="quiet"
          aria-label={`Remove waiting follow-up: ${text}`}
          disabled={disabled}
          onClick={remove}
        >
          Remove
        </Button>
      )}
      {(!status || status === "unconfirmed") && (
        <FollowUpOptions
          item={item}
          text={text}
          agent={session.agent}
          queue={queue}
          disabled={disabled}
          onEdit={onEdit}
          onRemove={remove}
          onChoose={(timing) => onAction({ kind: "retime", id, revision, ...timed(queue, timing) })}
        />
      )}
    </li>
  );
}

function EditForm({
  original: { id, revision, text: message },
  session,
  busy,
  onAction,
  onClose,
}: {
  original: FollowUp;
  session: Session;
  busy: boolean;
  onAction: OnAction;
  onClose: () => void;
}) {
  const { text: originalText, block, count } = splitAttachments(message, session.id);
  const [text, setText] = useState(originalText);
  const isCurrent = session.followUps?.items.some(
    (item) => item.id === id && item.revision === revision && !item.status && !item.truncated,
  );
  const edited = joinAttachments(text, block);
  const save = async () =>
    (await onAction({ kind: "edit", id, revision, text: edited })) && onClose();
  useOverlay(onClose);
  return (
    <form
      className={styles.edit}
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <InputBox>
        <GrowingText
          autoFocus
          aria-label="Edit follow-up"
          value={text}
          onChange={setText}
          onFocus={({ target }) => target.setSelectionRange(text.length, text.length)}
        />
      </InputBox>
      {count > 0 && <Hint>{counted(count, "attachment")}</Hint>}
      <ErrorLine>
        {!isCurrent &&
          !busy &&
          "This message changed or left the queue. Copy your edit before closing."}
      </ErrorLine>
      <Buttons align="end">
        <Button variant="quiet" onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" variant="primary" disabled={busy || !edited || !isCurrent}>
          Save
        </Button>
      </Buttons>
    </form>
  );
}
