import "./styles/base.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { can, isNative, standInForShell } from "./backend/shell";
import { App } from "./frame/App";
import { installErrorReports } from "./frame/errorReports";
import { installInputGuards, installWindowDragging } from "./frame/inputGuards";
import { dropStaleTooltips } from "./frame/staleTooltips";
import { sleep } from "./lib/async";
import { currentRoute } from "./lib/router";
import { followTransparency } from "./panels/panelAreas";

const firstFonts = ["400 15px Geist", "500 26px Geist", "600 13px Geist", '400 12px "Geist Mono"'];
const fontWaitMs = 400;

/** A window's role is decided once, by the route that it loads at. */
function markWindowRole(loadRoute: string): void {
  const { dataset } = document.documentElement;
  if (loadRoute === "/edge" || loadRoute === "/popout") {
    dataset.window = loadRoute.slice(1);
    if (isNative) followTransparency();
  } else if (can("titleBarOverlay")) dataset.overlay = "mac";
}

async function start(): Promise<void> {
  const loadRoute = currentRoute();
  installErrorReports(loadRoute);
  if (!isNative) {
    const { SampleBackend } = await import("./sample/SampleBackend");
    standInForShell(new SampleBackend(new URLSearchParams(location.search)));
  }
  markWindowRole(loadRoute);
  installInputGuards();
  installWindowDragging();
  if (isNative) dropStaleTooltips();

  await Promise.race([
    Promise.allSettled(firstFonts.map((font) => document.fonts.load(font))),
    sleep(fontWaitMs),
  ]);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void start();
