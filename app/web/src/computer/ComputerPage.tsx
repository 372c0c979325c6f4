/** What every view of another computer has around it. */
import { LayoutList, Monitor } from "lucide-react";
import type { ReactNode } from "react";
import { ScreenHeader } from "../chats/SidebarLayout";
import { Column, Screen } from "../frame/AppBar";
import { computerRoute } from "../frame/routes";
import { ToastSlot } from "../frame/ToastSlot";
import { navigate } from "../lib/router";
import { dotted } from "../lib/words";
import type { Computer } from "../peers/peerDecks";
import { refreshPeer } from "../peers/polling";
import { useUndoKey } from "../thread/ThreadScreen";
import { Button, TextButton } from "../ui/Button";
import { IconMark, StateDot } from "../ui/marks";
import { ErrorLine } from "../ui/notes";
import styles from "./computer.module.css";
import { type ComputerState, computerStatus } from "./computerState";

interface HeaderProps {
  mark: ReactNode;
  title: string;
  note: ReactNode;
  /** The computer whose overview the header leads back to. */
  backTo?: Computer;
  children?: ReactNode;
}

export function ComputerHeader({ mark, title, note, backTo, children }: HeaderProps) {
  const label = "Computer overview";
  return (
    <ScreenHeader>
      <div className={styles.name}>
        {mark}
        <div>
          <h1 className="truncate">{title}</h1>
          <small role="status">{note}</small>
        </div>
      </div>
      {children}
      {backTo && (
        <Button
          className={styles.overview}
          variant="quiet"
          icon={LayoutList}
          aria-label={label}
          title={label}
          onClick={() => navigate(computerRoute(backTo))}
        >
          <span>{label}</span>
        </Button>
      )}
    </ScreenHeader>
  );
}

export function Retryable({
  error,
  onRetry,
}: {
  error: string | undefined;
  onRetry: () => unknown;
}) {
  return (
    error && (
      <ErrorLine>
        {error} <TextButton onClick={() => onRetry()}>Retry</TextButton>
      </ErrorLine>
    )
  );
}

export function DeckProblem({ state: { computer, error } }: { state: ComputerState }) {
  return <Retryable error={error} onRetry={() => refreshPeer(computer.id)} />;
}

interface PageProps {
  state: ComputerState;
  /** Absent on the overview, which goes by the computer's name. */
  title?: string;
  centred?: boolean;
  children: ReactNode;
}

export function ComputerPage({ state, title, centred, children }: PageProps) {
  const { computer } = state;
  const [status, tone] = computerStatus(state);
  useUndoKey();
  return (
    <Screen
      bar={
        <ComputerHeader
          mark={<IconMark icon={Monitor} size={28} />}
          title={title ?? computer.name}
          backTo={title ? computer : undefined}
          note={
            <>
              <StateDot state={tone} size={tone === "working" ? 10 : 6} />
              <span className="truncate" title={status}>
                {dotted(title && computer.name, status)}
              </span>
            </>
          }
        />
      }
    >
      <ToastSlot placement="chat" />
      <Column centred={centred} wide>
        <DeckProblem state={state} />
        {children}
      </Column>
    </Screen>
  );
}
