import { ChevronDown, ShieldCheck } from "lucide-react";
import { useState } from "react";
import {
  type AgentChoice,
  type AgentKind,
  agentKinds,
  type DetectedAgent,
} from "../backend/records";
import { dotted } from "../lib/words";
import { Button } from "../ui/Button";
import { AgentMark, agentMeta } from "../ui/marks";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import { resolveChoice, type Selection, startProblem } from "./choices";
import styles from "./launcher.module.css";

export interface AgentPickerProps {
  agent: AgentKind;
  /** Absent while the agents are being detected. */
  detected?: DetectedAgent[];
  selection: Selection;
  disabled: boolean;
  onAgent: (agent: AgentKind) => void;
  /** `field` is what the user changed; `choice` is the whole result. */
  onChoice: (field: keyof AgentChoice, choice: AgentChoice) => void;
}

export function AgentPicker(props: AgentPickerProps) {
  const {
    agent,
    selection: { choice, model },
    disabled,
  } = props;
  const { name } = agentMeta(agent);
  const summary = dotted(
    model?.label ?? choice.model,
    model?.efforts.find(({ effort }) => effort === choice.effort)?.label,
  );
  return (
    <>
      <PopoverMenu
        label={["Agent, model and effort", name, summary].filter(Boolean).join(", ")}
        width={500}
        trigger={(trigger) => (
          <Button variant="quiet" className={styles.agent} disabled={disabled} {...trigger}>
            <AgentMark agent={agent} size={20} />
            <b>{name}</b>
            {summary && <span className="truncate">{summary}</span>}
            <ChevronDown />
          </Button>
        )}
      >
        <Columns {...props} />
      </PopoverMenu>
      <PermissionMenu {...props} />
    </>
  );
}

function Columns({
  agent,
  detected,
  selection: { choice, model },
  onAgent,
  onChoice,
}: AgentPickerProps) {
  const options = detected?.find((each) => each.agent === agent)?.options;
  const newer = options?.models.filter((each) => !each.older) ?? [];
  const older = options?.models.filter((each) => each.older) ?? [];
  const [unfolded, setUnfolded] = useState(false);
  const showsOlder = unfolded || model?.older || newer.length === 0;
  const models = showsOlder ? [...newer, ...older] : newer;
  return (
    <div className={styles.columns}>
      <MenuGroup heading="Agent">
        {agentKinds.map((each) => {
          const problem = detected && startProblem(each, detected);
          return (
            <MenuItem
              key={each}
              lead={<AgentMark agent={each} size={20} />}
              label={agentMeta(each).name}
              note={problem?.blocksStart && problem.message}
              disabled={problem?.blocksStart}
              checked={each === agent}
              onSelect={() => onAgent(each)}
            />
          );
        })}
      </MenuGroup>
      {models.length > 0 && (
        <MenuGroup heading="Model">
          {models.map(({ id, label, note, efforts }) => (
            <MenuItem
              key={id}
              label={label}
              title={note}
              checked={id === model?.id}
              staysOpen={efforts.length > 0}
              onSelect={() =>
                onChoice("model", resolveChoice(options, { ...choice, model: id }).choice)
              }
            />
          ))}
          {newer.length > 0 && older.length > 0 && !model?.older && (
            <MenuItem
              className={styles.older}
              label="Older versions"
              aria-expanded={unfolded}
              staysOpen
              onSelect={() => setUnfolded(!unfolded)}
            />
          )}
        </MenuGroup>
      )}
      {model && model.efforts.length > 0 && (
        <MenuGroup heading="Reasoning effort">
          {model.efforts.map(({ effort, label, note }) => (
            <MenuItem
              key={effort}
              label={label}
              title={note}
              checked={effort === choice.effort}
              onSelect={() => onChoice("effort", { ...choice, effort })}
            />
          ))}
        </MenuGroup>
      )}
    </div>
  );
}

function PermissionMenu({
  selection: { choice, permissions },
  disabled,
  onChoice,
}: AgentPickerProps) {
  const current = permissions.find(({ id }) => id === choice.permission);
  if (!current) return null;
  if (permissions.length === 1)
    return (
      <span className={styles.fixed} title={current.note}>
        <ShieldCheck />
        {current.label}
      </span>
    );
  return (
    <PopoverMenu
      label={`Permissions, ${current.label}`}
      width={310}
      trigger={(trigger) => (
        <Button variant="quiet" icon={ShieldCheck} disabled={disabled} {...trigger}>
          {current.label}
          <ChevronDown />
        </Button>
      )}
    >
      <MenuGroup heading="Permissions">
        {permissions.map(({ id, label, note }) => (
          <MenuItem
            key={id}
            label={label}
            note={note}
            checked={id === current.id}
            onSelect={() => onChoice("permission", { ...choice, permission: id })}
          />
        ))}
      </MenuGroup>
    </PopoverMenu>
  );
}
