import { Plus } from "lucide-react";
import { useEffect, useRef } from "react";
import type { AppState, Card, FileRef } from "../backend/records";
import { SidebarToggle, takeKeysFromSidebar, useSidebar } from "../chats/SidebarLayout";
import { AppBar, Screen } from "../frame/AppBar";
import { AppStore, useApp } from "../frame/appStore";
import { ToastSlot } from "../frame/ToastSlot";
import { openPictures } from "../frame/viewStore";
import { useResize } from "../lib/hooks";
import { navigate, routeQuery, useRoute } from "../lib/router";
import { picturesOf } from "../message/pictures";
import { ComputerMenu, NewChatButton } from "../peers/ComputerMenu";
import { SetupDoneBanner, SetupHint, SetupIllustration, SetupProgress } from "../setup/SetupCard";
import { openPhonePairing } from "../setup/steps";
import { Button } from "../ui/Button";
import { AnswerBar, NoteField, SecondaryRow } from "./AnswerControls";
import { isSetup } from "./cards";
import { CardStack } from "./CardStack";
import styles from "./deck.module.css";
import { EmptyDeck } from "./EmptyDeck";
import { UnsentNote } from "./UnsentNote";
import { announceCardRoom } from "./layout";
import { useDeckKeys } from "./useDeckKeys";

/** Does what the pop-out asked for in the route's query, then drops the query. */
function useArrivalLinks(): void {
  const route = useRoute();
  useEffect(() => {
    const query = routeQuery(route);
    const cardId = query.get("pictures");
    if (query.get("pair") === "phone") openPhonePairing();
    else if (cardId === null) return;
    else {
      const { deck = [], skipped = [] } = AppStore.getState().app ?? {};
      const card = [...deck, ...skipped].find(({ id }) => id === cardId);
      const [id, version, name] = [
        query.get("file") ?? "",
        query.get("version") ?? "",
        query.get("name") ?? "",
      ];
      const picture: FileRef = { id, version, name, kind: "image", mime: "", size: 0 };
      openPictures(card ? picturesOf(card) : [], picture);
    }
    navigate("/");
  }, [route]);
}

function DeckBar({ top }: { top: Card | undefined }) {
  const sidebar = useSidebar();
  if (top && isSetup(top))
    return (
      <AppBar bare>
        <SetupProgress />
      </AppBar>
    );
  if (!sidebar.open || sidebar.drawer)
    return <AppBar lead={<SidebarToggle />} computerMenu={<ComputerMenu />} />;
  return (
    <header className={styles.bar} data-drag-region>
      <ComputerMenu />
    </header>
  );
}

function Controls({ card }: { card: Card }) {
  const controls = useRef<HTMLDivElement>(null);
  useResize(controls, announceCardRoom);
  return (
    <div ref={controls} className={styles.controls}>
      {card.allowNote && !isSetup(card) && <NoteField key={card.id} card={card} />}
      <AnswerBar card={card} />
      {isSetup(card) ? <SetupHint card={card} /> : <SecondaryRow card={card} />}
    </div>
  );
}

export function DeckScreen() {
  const app = useApp((state) => state.app);
  return app && <Deck app={app} />;
}

function Deck({ app }: { app: AppState }) {
  const sidebar = useSidebar();
  const area = useRef<HTMLElement>(null);
  const top = app.deck[0];
  const inSetup = top !== undefined && isSetup(top);
  useResize(area, announceCardRoom);
  useArrivalLinks();
  useDeckKeys();
  useEffect(takeKeysFromSidebar, []);

  return (
    <Screen bar={<DeckBar top={top} />}>
      <ToastSlot placement="top" />
      <main ref={area} className={styles.area} data-deck>
        <div className={styles.banner}>
          <SetupDoneBanner />
        </div>
        <div className={styles.column}>
          {inSetup && <SetupIllustration card={top} />}
          <CardStack deck={app.deck}>{!top && <EmptyDeck app={app} />}</CardStack>
          {top && <Controls card={top} />}
          <UnsentNote beside={top !== undefined} />
        </div>
        {!inSetup && (!sidebar.open || sidebar.drawer) && (
          <NewChatButton
            trigger={(props) => (
              <Button variant="quiet" icon={Plus} {...props}>
                New chat
              </Button>
            )}
          />
        )}
      </main>
    </Screen>
  );
}
