import { useState } from "react";
import { bridge } from "../backend/bridge";
import { errorText } from "../backend/errors";
import type { Settings } from "../backend/records";
import { can } from "../backend/shell";
import { useClaudeAuthWatch } from "../claude/ClaudeSignIn";
import { DevicesSection } from "../devices/DevicesSection";
import { Page } from "../frame/AppBar";
import { useApp } from "../frame/appStore";
import { useLoaded } from "../lib/hooks";
import { TextLink } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { PageTitle, Panel, Section, SwitchRow } from "../ui/Panel";
import { AgentsSection } from "./AgentsSection";
import { SummariesRow } from "./ClaudeAccounts";
import { LidPanel } from "./LidPanel";
import styles from "./settings.module.css";
import { ShortcutRow } from "./ShortcutRow";

type Toggle = "crossHelp" | "launchAtLogin" | "edgeTab" | "notifications";

/** The shell gives the page a notifier only where the desktop ran a notification service. */
const noNotifierText =
  "This desktop has no notification service, so none come now. Pelko uses one that runs when it starts.";

export function SettingsScreen() {
  const settings = useApp(({ app }) => app?.settings);
  return (
    <Page>
      <PageTitle title="Settings" />
      {settings && <Sections settings={settings} />}
    </Page>
  );
}

function Sections({ settings }: { settings: Settings }) {
  const auth = useClaudeAuthWatch();
  const version = useLoaded(bridge.appVersion).data;
  const [failure, setFailure] = useState<{ name: keyof Settings; text: string }>();

  // A switch moves only with the next snapshot, so it never shows what was not saved.
  const save = <Name extends keyof Settings>(name: Name, value: Settings[Name]) => {
    setFailure(undefined);
    bridge
      .changeSettings(settings, { [name]: value })
      .catch((error) => setFailure({ name, text: errorText(error) }));
  };
  const failureOf = (name: keyof Settings) => (
    <ErrorLine>{failure?.name === name && failure.text}</ErrorLine>
  );
  const toggle = (name: Toggle, title: string, note: string) => (
    <SwitchRow title={title} note={note} on={settings[name]} onChange={(on) => save(name, on)}>
      {failureOf(name)}
    </SwitchRow>
  );

  return (
    <>
      <AgentsSection auth={auth} />
      <DevicesSection settings={settings} />
      <Section title="Suggestions">
        <Panel>
          <SummariesRow auth={auth} />
          {toggle(
            "crossHelp",
            "Let another connected agent help when the card's own cannot",
            "Pelko asks the card's own agent for a short summary and suggested replies, leaving no chat behind. With this on, another connected agent answers when that one cannot.",
          )}
        </Panel>
      </Section>
      <Section title="Keep Pelko running">
        {can("lid") && <LidPanel />}
        <Panel>
          {toggle(
            "launchAtLogin",
            "Open Pelko when I log in",
            can("tray")
              ? "It starts in the tray, with no window."
              : "It starts with its window open.",
          )}
          {can("edgeTab") &&
            toggle(
              "edgeTab",
              "Show the tab on the screen edge",
              "A small tab on the right edge shows who needs you; a click opens the card.",
            )}
          {toggle(
            "notifications",
            "Notify me when an agent needs you",
            can("notifications")
              ? "Only for a permission or a question, and not while you're in that agent's window."
              : noNotifierText,
          )}
          {can("shortcut") && (
            <ShortcutRow
              shortcut={settings.shortcut}
              onChange={(shortcut) => save("shortcut", shortcut)}
            />
          )}
        </Panel>
        {failureOf("shortcut")}
        <Hint>
          Looking for the morning brief? It is a routine now:{" "}
          <TextLink to="/routines">Routines</TextLink>.
        </Hint>
      </Section>
      <p className={`${styles.version} select-text`}>{version}</p>
    </>
  );
}
