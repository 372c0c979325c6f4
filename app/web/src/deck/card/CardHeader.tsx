import { ArrowUpRight, Clock, Info, Sunrise } from "lucide-react";
import { openCardLink } from "./opening";
import type { Card, Link } from "../../backend/records";
import { chatTitle } from "../../chats/rows";
import { AppStore, useSession } from "../../frame/appStore";
import { sessionRoute } from "../../frame/routes";
import { dotted } from "../../lib/words";
import { IconButton } from "../../ui/Button";
import { AgentMark, agentMeta, IconMark, Tag, type Tone } from "../../ui/marks";
import { asksSomething } from "../cards";
import { useDeckLayout } from "../layout";
import styles from "./card.module.css";
import { CardHead } from "./pieces";

/** Says why a link to an agent's application does not land on the chat, where it does not. */
export function agentLinkCaveat({ label }: Link): string | undefined {
  if (label === "Open Antigravity")
    return "Antigravity has no link to one conversation, so this brings the app forward. The conversation is in its Agent Manager.";
  const app = /^Open (Claude|Codex)$/.exec(label)?.[1];
  return app && `${app} could not be told which chat this is, so this brings the app forward.`;
}

function stateOf(card: Card): [label: string, tone: Tone] {
  if (card.primary.risky) return ["Risky command", "danger"];
  if (card.routine) return card.routine.failed ? ["Failed", "needs_you"] : ["Routine", "finished"];
  if (card.nonBlocking) return ["Asking while working", "working"];
  if (asksSomething(card)) return ["Needs you", "needs_you"];
  if (card.kind === "finished") return ["Finished", "finished"];
  return [card.kind === "permission" ? "Permission" : "Needs your answer", "needs_you"];
}

export function CardHeader({ card }: { card: Card }) {
  const { openRoute } = useDeckLayout();
  const { sessionId, routine } = card;
  const session = useSession(sessionId);
  const computer =
    card.computerLabel ?? session?.computerLabel ?? (card.origin && "Remote computer");

  if (card.kind === "brief") {
    const date = new Date(card.createdAt).toLocaleDateString("en-GB", {
      weekday: "long",
      day: "numeric",
      month: "long",
    });
    // A brief that no routine wrote and that sums up no chats is Pelko's own word, such as a save
    // that failed.
    const own = !routine && !card.rows?.length;
    return (
      <CardHead
        mark={<IconMark icon={routine ? Clock : own ? Info : Sunrise} />}
        name={routine?.name ?? (own ? "Pelko" : "Morning brief")}
        note={dotted(computer, routine && "Routine", date)}
      />
    );
  }
  if (routine && !sessionId) {
    return (
      <CardHead mark={<IconMark icon={Clock} />} name="Routine" note={computer}>
        <Tag tone="needs_you" dot>
          {routine.name}
        </Tag>
      </CardHead>
    );
  }

  const [state, tone] = stateOf(card);
  const progress = session?.taskProgress;
  const agent = card.agent ?? session?.agent;
  const startedBy = card.startedBy ?? session?.startedBy;
  // The chat's own title, which its row and thread show; the card's is for a chat not listed here.
  const title = routine?.name || chatTitle(session ?? { title: card.sessionTitle });
  const link = card.links?.find(({ id }) => id === "agent");
  return (
    <CardHead
      mark={<AgentMark agent={agent} size={32} />}
      name={
        sessionId ? (
          <button
            type="button"
            title={title}
            onClick={() => openRoute(sessionRoute(sessionId, AppStore.getState().app, card.id))}
          >
            {title}
          </button>
        ) : (
          title
        )
      }
      note={dotted(
        session?.project || card.project,
        computer,
        agentMeta(agent).name,
        startedBy && `Started by ${agentMeta(startedBy).name}`,
      )}
    >
      <span className={styles.state}>
        <Tag tone={tone} dot>
          {dotted(state, progress && `${progress.done} of ${progress.total}`)}
        </Tag>
      </span>
      {link && (
        <IconButton
          className={styles.agentLink}
          size="small"
          icon={ArrowUpRight}
          label={link.label}
          title={[link.label, agentLinkCaveat(link)].filter(Boolean).join(". ")}
          onClick={() => void openCardLink(card.id, link.id)}
        />
      )}
    </CardHead>
  );
}
