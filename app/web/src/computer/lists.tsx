/** Another computer's cards and chats as lists. */
import { History as HistoryIcon, Plus } from "lucide-react";
import { type ComponentProps, type ReactNode, useEffect, useState } from "react";
import type { Card, SessionSummary } from "../backend/records";
import { openChat } from "../chats/ChatRow";
import { chatFolder, chatTitle, onComputer, projectLabel, shownRows } from "../chats/rows";
import { isRequest, isSetup } from "../deck/cards";
import { computerRoute } from "../frame/routes";
import { uniqueBy } from "../lib/data";
import { useLoaded } from "../lib/hooks";
import { shortenHome } from "../lib/paths";
import { navigate } from "../lib/router";
import { capitalised, dotted } from "../lib/words";
import { computerRpc } from "../peers/commands";
import type { Computer } from "../peers/peerDecks";
import { ownSessions } from "../peers/projection";
import { Progress } from "../remote/pieces";
import { prefetchHandlers } from "../thread/prefetch";
import { Button, Buttons } from "../ui/Button";
import { DisclosureArrow } from "../ui/Disclosure";
import { TextField } from "../ui/fields";
import { AgentMark, StateDot, stateMeta, Tag } from "../ui/marks";
import { Hint, Placeholder } from "../ui/notes";
import { Panel, Section } from "../ui/Panel";
import styles from "./computer.module.css";
import { Retryable } from "./ComputerPage";
import type { ComputerState } from "./computerState";

const searchLimit = 40;
const searchAgainMs = 1200;

interface RowProps extends Omit<ComponentProps<"button">, "title"> {
  agent: string | undefined;
  title: string;
  note?: string;
  children?: ReactNode;
}

function Row({ agent, title, note, children, ...button }: RowProps) {
  return (
    <button type="button" className={styles.row} {...button}>
      <AgentMark agent={agent} size={28} />
      <span className={styles.words}>
        <span className="truncate">{title}</span>
        {note && <small className="truncate">{note}</small>}
      </span>
      {children}
    </button>
  );
}

function CardRows({ computer, cards }: { computer: Computer; cards: Card[] }) {
  return (
    <Panel className={styles.rows}>
      {cards.map((card) => (
        <Row
          key={card.id}
          agent={card.agent}
          title={card.title}
          note={card.project}
          onClick={() => navigate(computerRoute(computer, "card", card.id))}
        >
          <Tag tone={isRequest(card) ? "needs_you" : "idle"}>{capitalised(card.kind)}</Tag>
        </Row>
      ))}
    </Panel>
  );
}

function ChatRows({
  computer,
  chats,
  noteOf,
}: {
  computer: Computer;
  chats: SessionSummary[];
  noteOf: (chat: SessionSummary) => string;
}) {
  return (
    <Panel className={styles.rows}>
      {chats.map((chat) => {
        const row = onComputer(chat, computer);
        return (
          <Row
            key={row.id}
            agent={row.agent}
            title={chatTitle(row)}
            note={noteOf(row)}
            {...prefetchHandlers(row)}
            onClick={() => openChat(row)}
          >
            <span className="sr-only">{stateMeta[row.state].label}</span>
            <span className={styles.state}>
              {row.state !== "idle" && <StateDot state={row.state} id={row.id} />}
            </span>
          </Row>
        );
      })}
    </Panel>
  );
}

export function Overview({
  state: { computer, deck, error, controllable },
}: {
  state: ComputerState;
}) {
  const cards = deck?.deck.filter((card) => !isSetup(card)) ?? [];
  const chats = deck ? shownRows(ownSessions(computer, deck), deck) : [];
  return (
    <>
      <Buttons>
        <Button
          icon={HistoryIcon}
          disabled={!deck}
          onClick={() => navigate(computerRoute(computer, "history"))}
        >
          All chats
        </Button>
        <Button
          icon={Plus}
          variant="primary"
          disabled={!controllable}
          onClick={() => navigate(computerRoute(computer, "start"))}
        >
          New chat
        </Button>
      </Buttons>
      {!deck && !error && (
        <Placeholder>
          {computer.online ? (
            <Progress>Checking…</Progress>
          ) : (
            `Cards and chats appear here when ${computer.name} can be reached.`
          )}
        </Placeholder>
      )}
      {deck && (
        <>
          <Section title={`Deck · ${cards.length}`}>
            {cards.length > 0 ? (
              <CardRows computer={computer} cards={cards} />
            ) : (
              <Placeholder>No cards waiting.</Placeholder>
            )}
            {deck.skipped.length > 0 && (
              <details className={styles.later}>
                <summary>
                  <DisclosureArrow />
                  Later · {deck.skipped.length}
                </summary>
                <CardRows computer={computer} cards={deck.skipped} />
              </details>
            )}
          </Section>
          <Section title="Chats">
            {chats.length > 0 ? (
              <ChatRows computer={computer} chats={chats} noteOf={projectLabel} />
            ) : (
              <Placeholder>No chats yet</Placeholder>
            )}
            {deck.truncated && (
              <Hint>{deck.truncatedNote || "Some chats were too large to show."}</Hint>
            )}
          </Section>
        </>
      )}
    </>
  );
}

interface Search {
  query: string;
  before?: string;
  /** What the pages before this one found. */
  newer: SessionSummary[];
}

async function search(computer: Computer, { query, before, newer }: Search) {
  const page = await computerRpc(computer, {
    method: "search_sessions",
    query,
    limit: searchLimit,
    before,
  });
  return { ...page, query, sessions: uniqueBy([...newer, ...page.sessions], ({ id }) => id) };
}

export function History({ computer }: { computer: Computer }) {
  const [typed, setTyped] = useState("");
  const [asked, setAsked] = useState<Search>({ query: "", newer: [] });
  const { data, error, loading, reload } = useLoaded(
    computer.online ? () => search(computer, asked) : null,
    [asked],
  );
  // The computer is still reading its past chats, so this page may yet grow.
  useEffect(() => {
    if (!data?.loading || loading || error) return;
    const timer = setTimeout(() => void reload(), searchAgainMs);
    return () => clearTimeout(timer);
  }, [data, loading, error, computer.online]);

  const checking = computer.online && !error && (data ? data.loading : loading);
  return (
    <div className={styles.stack}>
      <form
        className={styles.search}
        role="search"
        onSubmit={(event) => {
          event.preventDefault();
          setAsked({ query: typed.trim(), newer: [] });
        }}
      >
        <TextField
          autoFocus
          aria-label="Search chats"
          placeholder="Find a chat…"
          value={typed}
          onChange={({ target }) => setTyped(target.value)}
        />
        <Button type="submit" disabled={!computer.online}>
          Search
        </Button>
      </form>
      <Retryable error={error} onRetry={reload} />
      {checking && <Progress>Checking past chats…</Progress>}
      {data?.sessions.length === 0 && !checking && !error && (
        <Placeholder>No chats found.</Placeholder>
      )}
      {data && data.sessions.length > 0 && (
        <ChatRows
          computer={computer}
          chats={data.sessions}
          noteOf={(chat) =>
            dotted(projectLabel(chat), chat.snippet || shortenHome(chatFolder(chat)))
          }
        />
      )}
      {data?.before && (
        <Button
          variant="quiet"
          disabled={loading || !computer.online}
          onClick={() => setAsked({ query: data.query, before: data.before, newer: data.sessions })}
        >
          Older chats
        </Button>
      )}
    </div>
  );
}
