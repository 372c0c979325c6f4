/** Picks the main window's screen from its route. */
import { type ComponentType, useEffect } from "react";
import { Sidebar } from "../chats/Sidebar";
import { SidebarLayout } from "../chats/SidebarLayout";
import { Switcher } from "../chats/Switcher";
import { SummariesScreen } from "../claude/SummariesScreen";
import { ComputerScreen } from "../computer/ComputerScreen";
import { DeckScreen } from "../deck/DeckScreen";
import { JoinScreen } from "../devices/JoinScreen";
import { NewChatScreen } from "../launcher/NewChatScreen";
import { routePath, routeQuery } from "../lib/router";
import { PictureViewer } from "../message/pictures";
import { RoutinesScreen } from "../routines/RoutinesScreen";
import { SettingsScreen } from "../settings/SettingsScreen";
import { FirstRun, firstRunStep } from "../setup/FirstRun";
import { closePhonePairing } from "../setup/pairing";
import { useBackgroundPrefetch } from "../thread/prefetch";
import { ThreadScreen } from "../thread/ThreadScreen";
import { UsageScreen } from "../usage/UsageScreen";
import { useApp } from "./appStore";
import { useDeckAlone } from "./deckLayout";
import { routedSessionId } from "./routes";
import { closePictures, closeSwitcher } from "./viewStore";

/** The screens that take the whole window, by path. */
const pages: Record<string, ComponentType> = {
  "/join": JoinScreen,
  "/routines": RoutinesScreen,
  "/settings": SettingsScreen,
  "/summaries": SummariesScreen,
  "/usage": UsageScreen,
};

const sidebar = <Sidebar />;

function DeckRoute() {
  return useDeckAlone() ? (
    <DeckScreen />
  ) : (
    <SidebarLayout sidebar={sidebar}>
      <DeckScreen />
    </SidebarLayout>
  );
}

function RoutedScreen({ route }: { route: string }) {
  const firstRun = useApp(firstRunStep);
  const path = routePath(route);
  const sessionId = routedSessionId(route);

  const Page = Object.hasOwn(pages, path) && pages[path];
  if (Page) return <Page />;
  if (sessionId !== undefined)
    return (
      <SidebarLayout sidebar={sidebar}>
        <ThreadScreen
          key={sessionId}
          sessionId={sessionId}
          cardId={routeQuery(route).get("card")}
        />
      </SidebarLayout>
    );
  if (path === "/new")
    return (
      <SidebarLayout sidebar={sidebar}>
        <NewChatScreen key={route} route={route} />
      </SidebarLayout>
    );
  if (path === "/computer")
    return (
      <SidebarLayout sidebar={sidebar}>
        <ComputerScreen route={route} />
      </SidebarLayout>
    );
  if (firstRun) return <FirstRun step={firstRun} />;
  return <DeckRoute />;
}

export function MainWindow({ route }: { route: string }) {
  useBackgroundPrefetch();
  useEffect(() => {
    closeSwitcher();
    if (routePath(route) === "/") return;
    closePictures();
    closePhonePairing();
  }, [route]);
  return (
    <>
      <RoutedScreen route={route} />
      <Switcher />
      <PictureViewer />
    </>
  );
}
