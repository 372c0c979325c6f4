/** What a permission or a question shows, on its card and inside its chat alike. */
import { Fragment, useState } from "react";
import type { Card, CardOption, FileEdit } from "../../backend/records";
import { cx } from "../../lib/dom";
import { FoldButton } from "../../message/MessageRenderer";
import { Kbd } from "../../ui/Button";
import { DisclosureArrow } from "../../ui/Disclosure";
import { ChoiceGroup, ChoiceRow, Segmented } from "../../ui/fields";
import { AgentMark, isAgentId, Tag } from "../../ui/marks";
import { isOmitField } from "../cards";
import styles from "./requestParts.module.css";

const foldedDiffLines = 14;
const digitKeys = 9;

const lineKinds: Record<string, { sign: string; style?: string }> = {
  "+": { sign: "+", style: styles.added },
  "-": { sign: "−", style: styles.removed },
  "@": { sign: "…", style: "muted" },
};

function Diff({ lines }: { lines: FileEdit["lines"] }) {
  const [unfolded, setUnfolded] = useState(false);
  if (!lines?.length)
    return <p className={styles.noDiff}>{lines ? "No line changes" : "Too large to show here"}</p>;
  return (
    <>
      <div className={cx(styles.diff, "select-text")}>
        {(unfolded ? lines : lines.slice(0, foldedDiffLines)).map((line, at) => {
          const kind = lineKinds[line.charAt(0)];
          return (
            <div key={at} className={kind?.style}>
              <span>{kind?.sign}</span>
              <span>
                {line.startsWith("@") ? "" : line.slice(kind || line.startsWith(" ") ? 1 : 0)}
              </span>
            </div>
          );
        })}
      </div>
      {lines.length > foldedDiffLines && (
        <FoldButton unfolded={unfolded} onToggle={setUnfolded}>
          {unfolded ? "Show fewer changes" : "Show all changes"}
        </FoldButton>
      )}
    </>
  );
}

function EditList({ edits }: { edits: FileEdit[] }) {
  return (
    <div className={styles.box}>
      {edits.map(({ path, added, removed, lines }, at) => (
        <details key={at} className={styles.edit} open={at === 0}>
          <summary title={path}>
            <DisclosureArrow />
            <span className={cx(styles.path, "truncate")}>
              <bdi>{path}</bdi>
            </span>
            {Boolean(added) && <span data-tone="finished">+{added}</span>}
            {Boolean(removed) && <span data-tone="danger">−{removed}</span>}
          </summary>
          <Diff lines={lines} />
        </details>
      ))}
    </div>
  );
}

const planChoices = [
  { value: false, label: "Ask before each change" },
  { value: true, label: "Edit files without asking" },
];

interface PermissionProps {
  card: Card;
  planEdits: boolean;
  disabled?: boolean;
  onPlan: (edits: boolean) => void;
}

export function PermissionParts({
  card: { edits, detail, planApproval },
  planEdits,
  disabled,
  onPlan,
}: PermissionProps) {
  return (
    <>
      {edits?.length ? (
        <EditList edits={edits} />
      ) : (
        detail && (
          <div
            className={cx(
              styles.box,
              styles.detail,
              detail.mono && styles.mono,
              planApproval && styles.plan,
              "select-text",
            )}
            role="group"
            aria-label={detail.label}
          >
            {detail.text}
          </div>
        )
      )}
      {planApproval && (
        <div className={styles.planChoice}>
          <span className="muted" aria-hidden>
            While it works
          </span>
          <Segmented
            label="While it works"
            value={planEdits}
            choices={planChoices}
            disabled={disabled}
            onChange={onPlan}
          />
        </div>
      )}
    </>
  );
}

/** The digit that picks the row at `index`. */
export function RowKey({ index }: { index: number }) {
  return index < digitKeys && <Kbd>{index + 1}</Kbd>;
}

interface OptionListProps {
  card: Card;
  picked: string[];
  lastChoice?: string;
  note?: string;
  /** Shows the digit keys. */
  keyed?: boolean;
  disabled?: boolean;
  limit?: number;
  onPick: (id: string) => void;
}

export function OptionList({
  card,
  picked,
  lastChoice,
  note = "",
  keyed,
  disabled,
  limit,
  onPick,
}: OptionListProps) {
  if (!card.options?.length) return null;
  const previewed = lastChoice ?? picked.at(-1);
  const noteOf = (option: CardOption) =>
    (option.note || option.path) && (
      <>
        {option.note}
        {option.path && <code className={styles.optionPath}>{option.path}</code>}
      </>
    );
  return (
    <ChoiceGroup label={card.multi ? "Pick any" : "Pick one"} multi={card.multi}>
      {card.options.slice(0, limit).map((option, at) => (
        <Fragment key={option.id}>
          <ChoiceRow
            data-fit-row
            label={option.label}
            note={noteOf(option)}
            multi={card.multi}
            picked={picked.includes(option.id)}
            lead={isAgentId(option.id) && <AgentMark agent={option.id} />}
            aside={
              <>
                {option.suggested && card.kind !== "setup" && <Tag>suggested</Tag>}
                {keyed && !option.disabled && <RowKey index={at} />}
              </>
            }
            disabled={
              disabled || option.disabled || (isOmitField(card, option.id) && note.trim() !== "")
            }
            onMouseDown={(event) => keyed && event.preventDefault()}
            onClick={() => onPick(option.id)}
          />
          {option.id === previewed && option.preview && (
            <div
              className={cx(styles.box, styles.preview)}
              role="group"
              aria-label={`Preview for ${option.label}`}
            >
              <span className="muted">Preview</span>
              <pre className="select-text" tabIndex={0}>
                {option.preview}
              </pre>
            </div>
          )}
        </Fragment>
      ))}
    </ChoiceGroup>
  );
}
