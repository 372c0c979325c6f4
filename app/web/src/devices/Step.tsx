/** The shapes shared by the questions and steps that open inside the devices card. */
import { type ReactNode, useEffect, useRef } from "react";
import type { JoinLookup } from "../backend/records";
import { SixWords } from "../remote/pieces";
import { Button, Buttons } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import styles from "./devices.module.css";

export interface StepAction {
  label: string;
  disabled?: boolean;
  danger?: boolean;
  run: () => unknown;
}

interface StepProps {
  title?: string;
  note?: ReactNode;
  children?: ReactNode;
  error?: ReactNode;
  /** Also what Enter in a field does. */
  main?: StepAction | false;
  others?: (StepAction | false | undefined)[];
  onEscape?: () => void;
}

/** Takes the focus as it appears, since it replaces the control that was just pressed. */
export function Step({ title, note, children, error, main, others = [], onEscape }: StepProps) {
  const form = useRef<HTMLFormElement>(null);
  useEffect(() => {
    if (document.activeElement === document.body) form.current?.focus({ preventScroll: true });
    form.current?.scrollIntoView({ block: "nearest" });
  }, [title]);
  return (
    <form
      ref={form}
      className={styles.step}
      aria-label={title}
      tabIndex={-1}
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        if (main && !main.disabled) main.run();
      }}
      onKeyDown={(event) => {
        if (event.key !== "Escape" || event.nativeEvent.isComposing || !onEscape) return;
        event.preventDefault();
        onEscape();
      }}
    >
      {(title || note) && (
        <div className={styles.lead}>
          {title && <h4>{title}</h4>}
          {note && <Hint>{note}</Hint>}
        </div>
      )}
      {children}
      <ErrorLine>{error}</ErrorLine>
      <Buttons className={styles.actions}>
        {main && (
          <Button
            type="submit"
            variant={main.danger ? "danger" : "primary"}
            disabled={main.disabled}
          >
            {main.label}
          </Button>
        )}
        {others.map(
          (action, at) =>
            action && (
              <Button key={at} disabled={action.disabled} onClick={() => action.run()}>
                {action.label}
              </Button>
            ),
        )}
      </Buttons>
    </form>
  );
}

interface TrustProps extends Pick<StepProps, "error" | "others" | "onEscape"> {
  computer: JoinLookup;
  /** How the six words come to be believed. */
  check: string;
  busy: boolean;
  onApprove: () => void;
}

export function TrustStep({ computer, check, busy, onApprove, ...step }: TrustProps) {
  return (
    <Step
      title={`Trust ${computer.name || "this computer"}?`}
      note="This computer can read your chats, start agents, approve commands and remove other devices. Approve only a computer you trust."
      main={{ label: busy ? "Approving…" : "Approve computer", disabled: busy, run: onApprove }}
      {...step}
    >
      <SixWords words={computer.fingerprint} />
      <Hint>{check}</Hint>
    </Step>
  );
}
