import { ChevronDown, CornerDownRight, Ellipsis, Flag, Pencil, Trash2, Zap } from "lucide-react";
import type { AgentKind, FollowUp, FollowUps, FollowUpTiming } from "../backend/records";
import { Button, IconButton } from "../ui/Button";
import { agentMeta } from "../ui/marks";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import { timingChoices } from "./sending";

export const timings = {
  next_step: { icon: CornerDownRight, label: "Next step", note: "Read it without stopping" },
  when_finished: { icon: Flag, label: "When it’s finished", note: "Finish this job first" },
  right_now: { icon: Zap, label: "Right now", note: "Stop this and do mine instead" },
};

export const shortAgentName = (agent: AgentKind) =>
  agent === "claude" ? "Claude" : agentMeta(agent).name;

const question = (agent: AgentKind) => `When should ${shortAgentName(agent)} read this?`;
const placement = { width: 290, side: "above", align: "right" } as const;

interface TimingProps {
  agent: AgentKind;
  queue: FollowUps;
  selected: FollowUpTiming;
  disabled: boolean;
  onChoose: (timing: FollowUpTiming) => void;
}

function Timings({ agent, queue, selected, onChoose }: TimingProps) {
  return (
    <MenuGroup heading={question(agent)}>
      {timingChoices(queue).map((timing) => {
        const isNow = timing === "right_now";
        const checked = !isNow && timing === selected;
        const note =
          isNow && queue.interruptAtTool
            ? "Replace the next tool call with this message"
            : timings[timing].note;
        return (
          <MenuItem
            key={timing}
            {...timings[timing]}
            note={note}
            checked={checked}
            onSelect={() => checked || onChoose(timing)}
          />
        );
      })}
    </MenuGroup>
  );
}

/** Chooses when the message being written is read. */
export function SendTiming(props: TimingProps) {
  const { label } = timings[props.selected];
  return (
    <PopoverMenu
      label={`${question(props.agent)} ${label}`}
      {...placement}
      trigger={(trigger) => (
        <Button
          variant="quiet"
          title={question(props.agent)}
          disabled={props.disabled}
          {...trigger}
        >
          {label}
          <ChevronDown />
        </Button>
      )}
    >
      <Timings {...props} />
    </PopoverMenu>
  );
}

/** Retimes, edits or removes a waiting follow-up. */
export function FollowUpOptions({
  item,
  text,
  onEdit,
  onRemove,
  ...timing
}: Omit<TimingProps, "selected"> & {
  item: FollowUp;
  text: string;
  onEdit: () => void;
  onRemove: () => void;
}) {
  const unconfirmed = item.status === "unconfirmed";
  return (
    <PopoverMenu
      label={`Options for ${text}`}
      {...placement}
      trigger={(trigger) => (
        <IconButton
          size="small"
          icon={Ellipsis}
          label="Follow-up options"
          disabled={timing.disabled}
          {...trigger}
        />
      )}
    >
      {!unconfirmed && <Timings selected={item.timing} {...timing} />}
      <MenuGroup heading={unconfirmed ? "Removal won’t undo a delivered message." : undefined}>
        {!unconfirmed && !item.truncated && (
          <MenuItem icon={Pencil} label="Edit" onSelect={onEdit} />
        )}
        <MenuItem icon={Trash2} label="Remove" onSelect={onRemove} />
      </MenuGroup>
    </PopoverMenu>
  );
}
