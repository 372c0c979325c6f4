/** Sketches of what each set-up step turns on. */
import { BatteryFull, Wifi } from "lucide-react";
import { AgentMark, StateDot } from "../ui/marks";
import styles from "./illustrations.module.css";

export function AppIcon({ size }: { size: number }) {
  return <img src="/favicon.svg" width={size} height={size} alt="" draggable={false} />;
}

export function NotificationSketch() {
  return (
    <div className={styles.notification}>
      <AppIcon size={40} />
      <div>
        <b>Claude Code needs you</b>
        <p className="muted truncate">storefront · Run the checkout tests?</p>
      </div>
      <span className="muted">now</span>
    </div>
  );
}

/** The desktop with Pelko in its tray, or, on a desktop without one, in its own window. */
export function DesktopSketch({
  withTray,
  withEdgeTab,
}: {
  withTray: boolean;
  withEdgeTab: boolean;
}) {
  return (
    <div className={styles.desktop} data-tray={withTray}>
      {withTray && (
        <div className={styles.tray}>
          <span className={styles.ours}>
            <AppIcon size={16} />
          </span>
          <Wifi />
          <BatteryFull />
          09:41
        </div>
      )}
      <div className={styles.window}>
        {!withTray && (
          <div className={styles.titleBar}>
            <AppIcon size={12} />
            Pelko
          </div>
        )}
      </div>
      <div className={styles.edgeTab} data-shown={withEdgeTab}>
        <StateDot state="needs_you" />
        <StateDot state="working" size={10} />
        <StateDot state="finished" />
      </div>
    </div>
  );
}

export function PhoneSketch() {
  return (
    <div className={styles.phone}>
      <div className={styles.phoneCard}>
        <div>
          <AgentMark agent="codex" size={16} />
          <span className="muted">storefront</span>
        </div>
        <b>Push to main?</b>
        <div className={styles.phoneButtons}>
          <span>Deny</span>
          <span>Allow</span>
        </div>
      </div>
    </div>
  );
}
