/** The entries of a conversation. */
import { Check, Circle, CircleDot, Paperclip } from "lucide-react";
import { memo, type ReactNode, useState } from "react";
import { shallow } from "zustand/shallow";
import type { AgentTask, ThreadItem } from "../backend/records";
import { hashOf } from "../lib/data";
import { cx } from "../lib/dom";
import { MessageRenderer } from "../message/MessageRenderer";
import { DisclosureArrow } from "../ui/Disclosure";
import { Meter, StateDot } from "../ui/marks";
import styles from "./items.module.css";

const itemsPerBlock = 32;

/** Items choose the block boundaries by their ids, so that more at either end moves none. */
function blocksOf(items: ThreadItem[]): ThreadItem[][] {
  const blocks: ThreadItem[][] = [];
  for (const item of items) {
    if (blocks.length === 0 || hashOf(item.id) % itemsPerBlock === 0) blocks.push([]);
    blocks.at(-1)!.push(item);
  }
  return blocks;
}

interface ItemsProps extends Pick<ItemProps, "computerName" | "waiting"> {
  items: ThreadItem[];
  /** The task list that the agent is working through. */
  activeList?: ThreadItem;
  /** What stands before an item in place of messages that have not been read. */
  gaps?: Map<ThreadItem | undefined, ReactNode>;
}

/** Drawn in blocks, so that a new item costs what its block does, however long the chat. */
export function Items({ items, activeList, computerName, waiting, gaps }: ItemsProps) {
  return blocksOf(items).map((block) => (
    <Block
      key={block[0]!.id}
      items={block}
      computerName={computerName}
      waiting={waiting}
      activeList={block.find((item) => item === activeList)}
      gaps={block.some((item) => gaps?.has(item)) ? gaps : undefined}
    />
  ));
}

const Block = memo(
  function Block({ items, activeList, computerName, waiting, gaps }: ItemsProps) {
    return (
      <div>
        {items.map((item) => (
          <Item
            key={item.id}
            item={item}
            active={item === activeList}
            computerName={computerName}
            waiting={waiting}
            gap={gaps?.get(item)}
          />
        ))}
      </div>
    );
  },
  ({ items: held, ...before }, { items, ...now }) => shallow(held, items) && shallow(before, now),
);

interface ItemProps {
  item: ThreadItem;
  /** Marks the task list that the agent is working through. */
  active: boolean;
  /** The other computer that holds the item's files. */
  computerName?: string;
  /** The chat waits for the user, and so does whatever of it is under way. */
  waiting?: boolean;
  /** Stands for messages before this one that have not been read. */
  gap?: ReactNode;
}

const Item = memo(function Item({ item, active, computerName, waiting, gap }: ItemProps) {
  const allDone = item.tasks?.every(({ status }) => status === "completed");
  const opensItself = active && !allDone;
  return (
    <div className={styles.item} data-role={item.tasks ? "tasks" : item.role}>
      {gap}
      {item.tasks ? (
        <TaskList key={String(opensItself)} tasks={item.tasks} startsOpen={opensItself} />
      ) : item.role === "activity" ? (
        <Activity item={item} waiting={waiting} />
      ) : (
        <Message item={item} />
      )}
      {computerName &&
        item.files?.map(({ id, name }) => (
          <p key={id} className={styles.activity}>
            <Paperclip />
            <span className="truncate">
              {name} on {computerName}
            </span>
          </p>
        ))}
    </div>
  );
});

function Message({ item: { role, text } }: { item: ThreadItem }) {
  if (role === "agent") return <MessageRenderer text={text} />;
  return (
    <div className={styles.own}>
      <p className={cx(styles.bubble, role === "queued" && styles.queued, "select-text")}>{text}</p>
      {role === "queued" && <small>Queued. It reads this at its next step.</small>}
    </div>
  );
}

function Activity({
  item: { id, text, live, detail = [] },
  waiting,
}: {
  item: ThreadItem;
  waiting?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const line = (
    <>
      {live && <StateDot state={waiting ? "needs_you" : "working"} id={id} />}
      <span className="truncate" title={text}>
        {text}
      </span>
    </>
  );
  if (detail.length <= 1 && (detail[0] ?? text) === text)
    return <p className={styles.activity}>{line}</p>;
  return (
    <>
      <button
        type="button"
        className={styles.activity}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {line}
        <DisclosureArrow />
      </button>
      {open && (
        <ul className={cx(styles.details, "select-text")}>
          {detail.map((step, at) => (
            <li key={at}>{step}</li>
          ))}
        </ul>
      )}
    </>
  );
}

const taskIcons = { completed: Check, in_progress: CircleDot, pending: Circle };

function TaskList({ tasks, startsOpen }: { tasks: AgentTask[]; startsOpen: boolean }) {
  const [open, setOpen] = useState(startsOpen);
  const done = tasks.filter(({ status }) => status === "completed").length;
  return (
    <section className={styles.tasks}>
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        <DisclosureArrow />
        Tasks
        <span className="muted">
          {done} of {tasks.length} done
        </span>
        <Meter
          percent={(100 * done) / Math.max(tasks.length, 1)}
          tone={done === tasks.length ? "finished" : "working"}
        />
      </button>
      {open && (
        <ul tabIndex={0}>
          {tasks.map(({ text, status }, at) => {
            const Icon = taskIcons[status];
            return (
              <li key={at} data-status={status}>
                <Icon />
                <span>{text}</span>
                <span className="sr-only">, {status.replace("_", " ")}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
