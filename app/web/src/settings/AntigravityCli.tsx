import { useState } from "react";
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import { can } from "../backend/shell";
import { useAction, useLoaded, useWindowEvent } from "../lib/hooks";
import { Button } from "../ui/Button";
import { AgentMark } from "../ui/marks";
import { PanelRow } from "../ui/Panel";

const cliTexts = {
  ready: "Ready for new chats. Existing desktop chats stay in the app.",
  signedOut: "Sign in with Google to start CLI chats.",
  incompatible: "Run agy update in a terminal for ACP support, then check again.",
  unknown: "Check your key ring and run agy login --status in a terminal.",
  missing: "Install Google’s command-line tool and sign in through a terminal.",
};

/** The state of Antigravity's tools, checked again whenever the user comes back to the window. */
export function useAntigravityTools(onRechecked: () => void) {
  const offered = can("antigravityCli");
  const { data, error, reload } = useLoaded(offered ? bridge.antigravityTools : null);
  const [notice, setNotice] = useState("");
  const recheck = async () => {
    setNotice("");
    await reload();
    onRechecked();
  };
  useWindowEvent("focus", () => void recheck(), { enabled: offered });
  const cli = data && (data.cli ?? "missing");
  return {
    offered,
    cli,
    pluginConnected: data?.pluginConnected,
    notice: error ? "Couldn’t check Antigravity CLI. Try again." : notice,
    setNotice,
    recheck,
  };
}

export type AntigravityState = ReturnType<typeof useAntigravityTools>;

export function AntigravityCliRow({
  tools: { offered, cli, notice, setNotice, recheck },
}: {
  tools: AntigravityState;
}) {
  const { busy, run } = useAction();
  if (!offered) return null;
  const setUp = () =>
    run(() =>
      bridge
        .openAntigravitySetup()
        .then(() => "Finish in the terminal, then return here to check the connection.", errorText)
        .then(setNotice),
    );
  const offersSetUp = !notice && (cli === "signedOut" || cli === "missing");
  const label = busy
    ? "Opening…"
    : !offersSetUp
      ? "Check again"
      : cli === "signedOut"
        ? "Sign in"
        : "Set up";
  return (
    <PanelRow
      lead={<AgentMark agent="antigravity" size={32} />}
      title="Antigravity CLI"
      note={notice || cliTexts[cli ?? "missing"]}
      controls={
        cli !== "ready" && (
          <Button disabled={busy} onClick={offersSetUp ? setUp : recheck}>
            {label}
          </Button>
        )
      }
    />
  );
}
