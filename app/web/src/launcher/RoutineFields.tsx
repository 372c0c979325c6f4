/** The part of the new chat form that turns the chat into a routine. */
import { ChevronDown, Clock } from "lucide-react";
import { days, scheduleText } from "../routines/schedule";
import { Button } from "../ui/Button";
import { Labelled, Segmented, TextField } from "../ui/fields";
import { Panel, SwitchRow } from "../ui/Panel";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import {
  everyHours,
  type LaunchForm,
  offeredTimings,
  routineName,
  scheduleOf,
  timingLabels,
} from "./launch";
import styles from "./launcher.module.css";

interface FieldsProps {
  form: LaunchForm;
  disabled: boolean;
  onChange: (changes: Partial<LaunchForm>) => void;
}

export function TimingMenu({ form, disabled, onChange }: FieldsProps) {
  const schedule = scheduleOf(form);
  const label = !schedule
    ? "Now"
    : schedule.kind === "daily"
      ? `Daily ${schedule.at}`
      : scheduleText(schedule).replace(" at ", " ");
  return (
    <PopoverMenu
      label={`When, ${label}`}
      width={200}
      align="right"
      trigger={(trigger) => (
        <Button
          variant="quiet"
          className={styles.timing}
          icon={Clock}
          disabled={disabled}
          {...trigger}
        >
          {label}
          <ChevronDown />
        </Button>
      )}
    >
      <MenuGroup>
        {offeredTimings.map((when) => (
          <MenuItem
            key={when}
            label={timingLabels[when]}
            checked={when === form.when}
            onSelect={() => onChange({ when })}
          />
        ))}
      </MenuGroup>
    </PopoverMenu>
  );
}

export function RoutinePanel({ form, disabled, onChange }: FieldsProps) {
  const schedule = scheduleOf(form);
  if (!schedule) return null;
  return (
    <Panel>
      <fieldset className={styles.fields} disabled={disabled}>
        {schedule.kind === "weekly" && (
          <div className={styles.days}>
            <Segmented
              label="Day"
              value={form.day}
              choices={days}
              onChange={(day) => onChange({ day })}
            />
          </div>
        )}
        {schedule.kind === "hours" ? (
          <Labelled label="Every">
            <span className={styles.hours}>
              <TextField
                type="number"
                min={everyHours.least}
                max={everyHours.most}
                value={form.hours}
                onChange={({ target }) => onChange({ hours: target.value })}
                onBlur={() => onChange({ hours: String(schedule.every) })}
              />
              hours
            </span>
          </Labelled>
        ) : (
          <Labelled label="At">
            <TextField
              type="time"
              value={form.at}
              onChange={({ target }) => onChange({ at: target.value })}
            />
          </Labelled>
        )}
        <Labelled label="Name">
          <TextField
            placeholder="Nightly test run"
            value={form.name ?? routineName(form.message)}
            onChange={({ target }) => onChange({ name: target.value })}
          />
        </Labelled>
      </fieldset>
      <SwitchRow
        title="Report as a brief card"
        note="A headline, up to five points and what needs you."
        on={form.brief}
        disabled={disabled}
        onChange={(brief) => onChange({ brief })}
      />
    </Panel>
  );
}
