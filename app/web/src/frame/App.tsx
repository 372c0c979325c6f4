import { MotionConfig } from "motion/react";
import { useEffect } from "react";
import { debugLog, reportWindowReady } from "../backend/windows";
import { init } from "../deck/snapshots";
import { sleep } from "../lib/async";
import { useShellEvent } from "../lib/hooks";
import { isMainRoute, navigate, useRoute } from "../lib/router";
import { EdgeTab } from "../panels/EdgeTab";
import { Popout } from "../panels/Popout";
import { usePeerWatch } from "../peers/polling";
import { useApp } from "./appStore";
import { MainWindow } from "./MainWindow";
import { closePictures, ViewStore } from "./viewStore";

const firstPaintWaitMs = 60;

/** The shell keeps a window hidden until this tells it that there is something to see. */
function useReadyHandshake(): void {
  const hasSnapshot = useApp(({ app }) => app !== null);
  useEffect(() => {
    if (!hasSnapshot) return;
    let wanted = true;
    // A hidden window may be given no frames at all.
    const painted = new Promise((resolve) =>
      requestAnimationFrame(() => requestAnimationFrame(resolve)),
    );
    void Promise.race([painted, sleep(firstPaintWaitMs)]).then(() => wanted && reportWindowReady());
    return () => void (wanted = false);
  }, [hasSnapshot]);
}

export function App() {
  const route = useRoute();
  useEffect(init, []);
  useEffect(
    () =>
      debugLog(
        `${location.hash || "#/"} wheel direction flag: ${"webkitDirectionInvertedFromDevice" in WheelEvent.prototype}`,
      ),
    [],
  );
  const reduce = ViewStore(({ reduce }) => reduce);
  useReadyHandshake();
  usePeerWatch();
  useShellEvent("navigate", (to) => {
    closePictures();
    navigate(to);
  });
  return (
    <MotionConfig reducedMotion={reduce ? "always" : "user"}>
      {isMainRoute(route) ? (
        <MainWindow route={route} />
      ) : route.startsWith("/edge") ? (
        <EdgeTab />
      ) : (
        <Popout />
      )}
    </MotionConfig>
  );
}
